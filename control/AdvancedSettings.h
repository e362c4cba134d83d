#pragma once

#include "control/TabColors.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace ostrevane {

class AppState;
class PlainLabel;
class SegmentedControl;
class SymbolLabel;

// The advanced section of the settings tab: the transcription engine with the on-device model's status,
// the three language models, and the user's own API keys with their save button.
class AdvancedSettings : public QWidget {
    Q_OBJECT

public:
    explicit AdvancedSettings(AppState& state, QWidget* parent = nullptr);

    // Writes the keys to the key store and reports the store's own answer.
    void saveKeys();

signals:
    // The key store answered a save (tests and the window may wait for it).
    void keysSaveFinished(bool saved);

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshEngine();
    void refreshModelStatus();
    static QCoro::Task<> runSave(QPointer<AdvancedSettings> section, AppState* state);

    AppState& m_state;
    TabColors m_colors;
    SegmentedControl* m_engine = nullptr;
    QLabel* m_engineDescription = nullptr;
    QWidget* m_statusRow = nullptr;
    SymbolLabel* m_statusSymbol = nullptr;
    PlainLabel* m_statusText = nullptr;
    QLabel* m_saveError = nullptr;
};

} // namespace ostrevane
