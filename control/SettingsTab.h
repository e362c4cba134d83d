#pragma once

#include "core/AppState.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <utility>

class QComboBox;
class QLabel;
class QCheckBox;

namespace ostrevane {

class AdvancedSettings;
class SegmentedControl;
class ToggleSwitch;

// The settings tab: suggestion pace, meeting and debrief languages, live translation, the keyboard
// shortcuts, and the advanced section while the debug menu is on. Every control is bound to AppState.
class SettingsTab : public QWidget {
    Q_OBJECT

public:
    // Whether the shortcuts listed here work from other applications: they need an X11 session.
    static bool globalHotKeysWork();

    explicit SettingsTab(AppState& state, QWidget* parent = nullptr);

    AdvancedSettings* advancedSettings() const { return m_advanced; }

private:
    void refreshPaceDescription();
    void refreshRunning();
    void refreshAdvanced();
    void refreshHotKeys();

    AppState& m_state;
    QLabel* m_paceDescription = nullptr;
    QComboBox* m_meetingLanguage = nullptr;
    ToggleSwitch* m_translationSwitch = nullptr;
    QWidget* m_translateRow = nullptr;
    QLabel* m_translationNote = nullptr;
    QWidget* m_shortcutsCard = nullptr;
    QPointer<AdvancedSettings> m_advanced;
    // Each global key's row: its "Unavailable here", shown while the shell has not registered the key, and
    // its key cap and description, dimmed meanwhile.
    struct HotKeyRow {
        AppState::HotKey key;
        QLabel* unavailable;
        QWidget* capColumn;
        QWidget* description;
    };
    QList<HotKeyRow> m_hotKeyRows;
};

} // namespace ostrevane
