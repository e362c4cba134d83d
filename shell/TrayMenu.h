#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace ostrevane {

class AppState;

// The tray icon and its menu. The menu exists even where no tray host runs, so its actions (Ctrl+Q
// among them) can be added to the control window.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showControlWindow;
        std::function<void()> toggleSession;
        std::function<void()> showDebugMenu;
        std::function<void()> quit;
        std::function<void()> checkForUpdates; // empty: no updater, and no menu entry for it
    };

    TrayMenu(AppState& state, Actions actions, QObject* parent = nullptr);
    ~TrayMenu() override;

    QMenu* menu() const { return m_menu.get(); }
    QAction* quitAction() const { return m_quit; }
    QAction* stealthAction() const { return m_stealth; }
    // Shows the icon when a tray host runs; false (and one log line) when none does.
    bool showIcon();
    // The icon is in a tray now, so the menu can bring the control window back.
    bool isIconShown() const;

private:
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_stealth = nullptr;
};

} // namespace ostrevane
