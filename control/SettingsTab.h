#pragma once

#include "control/TabColors.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QCheckBox;

namespace ostrevane {

class AdvancedSettings;
class AppState;
class SegmentedControl;
class ToggleSwitch;

// The settings tab: suggestion pace, meeting and debrief languages, live translation, the keyboard
// shortcuts, and the advanced section while the debug menu is on. Every control is bound to AppState.
class SettingsTab : public QWidget {
    Q_OBJECT

public:
    // The 25 language names of the pickers, shown and stored as they are.
    static const QStringList& meetingLanguageOptions();
    // The label of the meeting-language entry that stores "Multi".
    static QString multiLanguageLabel() { return QStringLiteral("Multi (auto-detect)"); }
    // Whether the shortcuts listed here work from other applications: they need an X11 session.
    static bool globalHotKeysWork();

    explicit SettingsTab(AppState& state, QWidget* parent = nullptr);

    AdvancedSettings* advancedSettings() const { return m_advanced; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refreshPaceDescription();
    void refreshRunning();
    void refreshAdvanced();

    AppState& m_state;
    TabColors m_colors;
    QLabel* m_paceDescription = nullptr;
    QComboBox* m_meetingLanguage = nullptr;
    ToggleSwitch* m_translationSwitch = nullptr;
    QWidget* m_translateRow = nullptr;
    QLabel* m_translationNote = nullptr;
    QWidget* m_shortcutsCard = nullptr;
    QPointer<AdvancedSettings> m_advanced;
};

} // namespace ostrevane
