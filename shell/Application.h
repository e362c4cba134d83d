#pragma once

#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "shell/WindowHooks.h"
#include "platform/Clock.h"
#include "whisper/WhisperModelDownloader.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QScreen;
class QWidget;
class QWindow;

namespace ostrevane {

class DesktopServices;
class HotKeyManager;
class SleepWatcher;
class TrayMenu;

struct ApplicationOptions {
    // The longest a quit waits for the session to be saved.
    Milliseconds quitBound{10000};
    // Where logind's sleep signal comes from.
    QDBusConnection sleepBus = QDBusConnection::systemBus();
    // Starts the updater's check; empty (the default: updates come from the package manager)
    // leaves the updater off and the menu without "Check for Updates…".
    std::function<void()> checkForUpdates;
    // Ends the event loop once the session is saved; empty: QCoreApplication::quit().
    std::function<void()> quitLoop;
};

// The composition root: makes the program's services and the one AppState, launches the tray
// menu, the windows (through WindowHooks), the global hot keys and the system-event observers in a
// fixed order, and quits through one bounded save of the session.
class Application : public QObject {
    Q_OBJECT
public:
    using Options = ApplicationOptions;

    // The program's real services: the Secret Service key store, the on-device recognizer, the
    // sound server's captures and the resource folder beside the executable.
    static AppStateServices programServices();
    // The on-device model's download source, from the user's settings (defaults: the published
    // large-v3-turbo file and its checksum).
    static WhisperModelDownloadSettings modelDownloadSettings();
    // <exe>/../share/ostrevane/Resources
    static QString resourceFolder();
    // The pinned cues' windows on the screen, which open clear of the control window as well as of the HUDs.
    static std::shared_ptr<PinnedCueWindowFactory> pinnedCueWindows(DesktopServices& desktop);

    // The window manager answers the program's moves and resizes of the control window in its own time, at
    // times in several steps (an earlier request's answer after a later one was sent, a step of its own to keep
    // the window on the screen, the frame it maps the window in). Until the window has held still this long
    // after the program placed it, what happens to it is taken for the window manager's answer; a move or
    // resize after that is the user's.
    static constexpr int kPlacementSettleMs = 500;

    explicit Application(AppStateServices services, Options options = Options(), QObject* parent = nullptr);
    ~Application() override;

    void setWindowHooks(WindowHooks hooks) { m_hooks = std::move(hooks); }

    // The launch sequence: control window, taskbar policy, tray menu, panels (the control window then
    // moves clear of them), hot keys, system events, then the on-device model.
    void launch();

    AppState& state() { return *m_state; }
    TrayMenu& trayMenu() { return *m_tray; }
    // "Quit Ostrevane" with Ctrl+Q: windows add it so the shortcut works while they are active.
    QAction* quitAction() const;
    // The control window: the first top-level window titled "Ostrevane" that is not a panel.
    static QWidget* findControlWindow();
    bool isQuitting() const { return m_quitting; }

public slots:
    void showControlWindow();
    void toggleSession();
    void showDebugMenu();
    // Rebuilds the HUD panels in their places, then reopens the pinned cues.
    void reapplyStealth();
    // A panel appeared, moved or changed its size. While the user has not moved or resized the control
    // window, it is placed again by the launch's rule once a panel covers it; a window the user put
    // somewhere stays there.
    void panelsChanged();
    // Menu, Ctrl+Q, SIGTERM and SIGINT, and closing the control window where no tray icon shows: saves
    // the session (bounded) with the loop running, writes the settings, then quits. A second request
    // while the first is saving changes nothing.
    void requestQuit();

signals:
    // The system woke, or the screens changed: the panels are about to be rebuilt.
    void systemChanged();
    // The session is saved (or the bound passed) and the loop is about to end.
    void aboutToQuit(bool sessionSaved);

private:
    void registerHotKeys();
    void observeSystemEvents();
    void watchScreen(QScreen* screen);
    void askHotKey();
    // At launch, and `again` when panels came or grew over the window.
    void placeControlWindow(bool again = false);
    void placeControlWindowAgain();
    void placeAgainIfCovered();
    // Whether the user has moved or resized the control window since the program last placed it; once
    // they have, it stays theirs.
    bool controlWindowLeftToUser();
    QCoro::Task<> quitAfterSaving(bool sessionActive);
    bool eventFilter(QObject* watched, QEvent* event) override;

    Options m_options;
    WindowHooks m_hooks;
    std::unique_ptr<AppState> m_state;
    std::unique_ptr<TrayMenu> m_tray;
    std::array<HotKeyManager*, 4> m_hotKeys{};
    SleepWatcher* m_sleepWatcher = nullptr;
    QPointer<QWidget> m_controlWindow; // the one this shell made; kept when closed
    // The size the control window was made at (known once the launch placed it), its native window until that
    // is first on screen, and the placement again once the window manager has framed it.
    std::optional<QSize> m_launchSize;
    bool m_placed = false;
    // Runs from each placement until the window has held still for kPlacementSettleMs; then where it stands (its
    // frame, and the window inside it) is where the placement settled, and only a change from that is the user's.
    QTimer m_placementSettles;
    std::optional<QRect> m_settledFrame;
    std::optional<QRect> m_settledInner;
    bool m_leftToUser = false;
    QTimer m_coveredCheck; // a panel's steps of growth make one check
    QPointer<QWindow> m_placeWhenExposed;
    QTimer m_placeAgain;
    int m_placeAgainTries = 0;
    QTimer m_rebuildSoon;             // several screen signals at once make one rebuild
    bool m_launched = false;
    bool m_quitting = false;
};

} // namespace ostrevane
