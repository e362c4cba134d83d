#include "shell/Application.h"

#include "core/AppSettings.h"
#include "core/CueBoard.h"
#include "core/SecretsKeyStore.h"
#include "core/SessionController.h"
#include "shell/ControlWindowPlacement.h"
#include "shell/TrayMenu.h"
#include "engine/PulseCaptures.h"
#include "hud/ScreenPinnedCueWindows.h"
#include "platform/DesktopServices.h"
#include "platform/HotKeyManager.h"
#include "platform/Logging.h"
#include "platform/ScreenCoordinates.h"
#include "platform/SleepWatcher.h"
#include "whisper/WhisperRecognizerFactory.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

// The tray icon lives in this library's resources; a static library must ask for them.
static void initShellResources()
{
    Q_INIT_RESOURCE(shell);
}

namespace ostrevane {

namespace {

const QString kTag = QStringLiteral("Shell");
const QString kControlWindowTitle = QStringLiteral("Ostrevane");

void log(const QString& text)
{
    consoleLine(kTag, text);
}

} // namespace

AppStateServices Application::programServices()
{
    AppStateServices services;
    services.keyStore = std::make_shared<SecretsKeyStore>();
    services.recognizerFactory = std::make_shared<WhisperRecognizerFactory>(0, modelDownloadSettings());
    services.captures = std::make_shared<PulseCaptureFactory>();
    services.resourceFolder = resourceFolder();
    services.pinnedWindows = pinnedCueWindows(DesktopServices::system());
    return services;
}

std::shared_ptr<PinnedCueWindowFactory> Application::pinnedCueWindows(DesktopServices& desktop)
{
    return std::make_shared<ScreenPinnedCueWindows>(desktop, [] {
        // Its whole frame: the title bar and the header under it are what a pinned cue would hide.
        std::vector<QRectF> frames;
        const QWidget* control = findControlWindow();
        if (control && control->isVisible() && !control->isMinimized())
            frames.push_back(designRectFromQt(QRectF(control->frameGeometry()), primaryScreenHeight()));
        return frames;
    });
}

WhisperModelDownloadSettings Application::modelDownloadSettings()
{
    // Where the on-device model comes from when no copy is found is a setting; the file is checked
    // against its SHA-1 before use whatever the source.
    WhisperModelDownloadSettings download;
    const std::unique_ptr<QSettings> settings = AppState::userSettings();
    download.baseUrl = QUrl(settings->value(QStringLiteral("modelDownloadBaseURL"), download.baseUrl.toString()).toString());
    download.fileName = settings->value(QStringLiteral("modelDownloadFileName"), download.fileName).toString();
    download.sha1Hex = settings->value(QStringLiteral("modelDownloadSHA1"), QString::fromLatin1(download.sha1Hex))
                           .toString()
                           .toLatin1();
    return download;
}

QString Application::resourceFolder()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/ostrevane/Resources"));
}

Application::Application(AppStateServices services, Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_state(std::make_unique<AppState>(std::move(services)))
{
    initShellResources();
    // The program lives in the tray: closing its control window does not end it.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    TrayMenu::Actions actions;
    actions.showControlWindow = [this] { showControlWindow(); };
    actions.toggleSession = [this] { toggleSession(); };
    actions.showDebugMenu = [this] { showDebugMenu(); };
    actions.quit = [this] { requestQuit(); };
    actions.checkForUpdates = m_options.checkForUpdates;
    m_tray = std::make_unique<TrayMenu>(*m_state, std::move(actions));

    m_placeAgain.setSingleShot(true);
    connect(&m_placeAgain, &QTimer::timeout, this, &Application::placeControlWindowAgain);
    m_placementSettles.setSingleShot(true);
    m_placementSettles.setInterval(kPlacementSettleMs);
    connect(&m_placementSettles, &QTimer::timeout, this, [this] {
        if (!m_controlWindow)
            return;
        m_settledFrame = m_controlWindow->frameGeometry();
        m_settledInner = m_controlWindow->geometry();
    });
    m_coveredCheck.setSingleShot(true);
    m_coveredCheck.setInterval(100);
    connect(&m_coveredCheck, &QTimer::timeout, this, &Application::placeAgainIfCovered);
    m_rebuildSoon.setSingleShot(true);
    m_rebuildSoon.setInterval(0);
    connect(&m_rebuildSoon, &QTimer::timeout, this, [this] {
        emit systemChanged();
        reapplyStealth();
    });
}

Application::~Application()
{
    // The hot keys call into the state: they go first.
    for (HotKeyManager*& hotKey : m_hotKeys) {
        delete hotKey;
        hotKey = nullptr;
    }
    delete m_controlWindow.data();
}

QAction* Application::quitAction() const
{
    return m_tray->quitAction();
}

void Application::launch()
{
    if (m_launched)
        return;
    m_launched = true;

    // The window the program opens with; closing it leaves the program in the tray.
    showControlWindow();

    if (m_hooks.applyTaskbarPolicy)
        m_hooks.applyTaskbarPolicy(m_state->settings()->stealthMode());
    connect(m_state->settings(), &AppSettings::stealthModeChanged, this, [this] {
        if (m_hooks.applyTaskbarPolicy)
            m_hooks.applyTaskbarPolicy(m_state->settings()->stealthMode());
    }, Qt::QueuedConnection);

    m_state->setTrayIconShown(m_tray->showIcon());
    if (m_hooks.openPanels)
        m_hooks.openPanels();
    placeControlWindow();
    // A window manager puts its title bar round the window only as it maps it, after this placement: the
    // window is placed again, with its whole frame known, once it is first on screen (see eventFilter()).
    if (QWindow* handle = m_controlWindow ? m_controlWindow->windowHandle() : nullptr; handle && m_launchSize) {
        m_placeWhenExposed = handle;
        handle->installEventFilter(this);
    }
    // The end of the first run puts the start button in the window's header, which is then kept clear too.
    connect(m_state->settings(), &AppSettings::onboardingCompletedChanged, this, &Application::panelsChanged);
    registerHotKeys();
    observeSystemEvents();
    m_state->loadModel();
    log(QStringLiteral("launched"));
}

QWidget* Application::findControlWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Panels (the HUDs, pinned cues) are tool windows and never count, whatever their title.
        if (widget->windowType() == Qt::Window && widget->windowTitle() == kControlWindowTitle)
            return widget;
    }
    return nullptr;
}

void Application::showControlWindow()
{
    QWidget* window = findControlWindow();
    if (!window) {
        if (!m_hooks.makeControlWindow)
            return;
        window = m_hooks.makeControlWindow();
        if (!window)
            return;
        window->setWindowTitle(kControlWindowTitle);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(900, 760);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window->size());
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
        m_controlWindow = window;
        window->installEventFilter(this);
    }
    window->show();
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->raise();
    window->activateWindow();
    // Panels may have come or grown over it while it was closed.
    if (m_launched)
        panelsChanged();
}

void Application::placeControlWindow(bool again)
{
    // Only the window made at this launch, and only while the user has not moved or resized it (the callers
    // ask); a window shown again later keeps the frame it had.
    QWidget* window = m_controlWindow;
    if (!window || !m_hooks.panelFrames)
        return;
    const QList<ControlWindowPlacement::Panel> panels = m_hooks.panelFrames();
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const std::optional<QRect> startButton =
        m_hooks.startButtonArea ? m_hooks.startButtonArea(window) : std::optional<QRect>();
    // The frame is what gets placed: the window with the title bar and borders the window manager adds.
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    const QMargins decoration(inner.left() - frame.left(), inner.top() - frame.top(),
                              frame.right() - inner.right(), frame.bottom() - inner.bottom());
    // The size it was made at, not one an earlier placement gave it.
    if (!m_launchSize)
        m_launchSize = inner.size();
    // With no panel to keep clear of, a window wholly on the screen stays where it opened.
    if (panels.isEmpty() && screen->availableGeometry().contains(frame)) {
        m_placed = true;
        m_placementSettles.start();
        return;
    }
    ControlWindowPlacement::Window wanted;
    wanted.size = m_launchSize->grownBy(decoration);
    wanted.minimumSize = window->minimumSize().grownBy(decoration);
    wanted.headerHeightPx = decoration.top() + (startButton ? startButton->bottom() + 1 : 0);
    const ControlWindowPlacement::Placement placement =
        ControlWindowPlacement::place(screen->availableGeometry(), wanted, panels);
    // Placed again with nothing kept clear, it would only jump to the middle under the panels.
    if (again && placement.clearance == ControlWindowPlacement::Clearance::None)
        return;
    m_placed = true;
    // Whatever the window manager makes of this, it is still the program's placement until the window holds
    // still (see eventFilter()).
    m_placementSettles.start();
    if (placement.frame == frame)
        return;
    using Clearance = ControlWindowPlacement::Clearance;
    QString clearOf;
    switch (placement.clearance) {
    case Clearance::WholeAsPanelsGrow: clearOf = QStringLiteral("clear of the panels as they grow"); break;
    case Clearance::HeaderAsPanelsGrow:
        clearOf = QStringLiteral("its title bar and start button clear of the panels as they grow");
        break;
    case Clearance::WholeForNow: clearOf = QStringLiteral("clear of the panels"); break;
    case Clearance::HeaderForNow: clearOf = QStringLiteral("its title bar and start button clear of the panels"); break;
    case Clearance::HeaderPastScreenBottom:
        clearOf = QStringLiteral("its title bar and start button clear of the panels as they grow, its bottom past the "
                                 "screen's edge");
        break;
    case Clearance::None: clearOf = QStringLiteral("on the screen; no place is clear of the panels"); break;
    }
    log(QStringLiteral("control window placed at %1,%2 (%3 x %4), %5")
            .arg(placement.frame.x())
            .arg(placement.frame.y())
            .arg(placement.frame.width())
            .arg(placement.frame.height())
            .arg(clearOf));
    if (placement.frame.size() != frame.size())
        window->resize(placement.frame.size().shrunkBy(decoration));
    window->move(placement.frame.topLeft());
}

void Application::placeControlWindowAgain()
{
    // The launch's placement, now that the window is on screen. Nothing done to the window before this is the
    // user's: it was not on screen for them to move, and what the window manager did as it mapped and framed
    // it must not keep it from its place.
    if (!m_controlWindow || !m_placed)
        return;
    // The window manager may add the frame a moment after the window is first on screen: a window still
    // without one is looked at again shortly, a few times, then placed as it is (some window managers
    // frame nothing).
    const bool framed = m_controlWindow->frameGeometry() != m_controlWindow->geometry();
    if (!framed && m_placeAgainTries > 0) {
        --m_placeAgainTries;
        m_placeAgain.start(50);
        return;
    }
    placeControlWindow();
}

void Application::panelsChanged()
{
    m_coveredCheck.start();
}

void Application::placeAgainIfCovered()
{
    QWidget* window = m_controlWindow;
    if (!window || !window->isVisible() || m_quitting || !m_hooks.panelFrames || !m_placed)
        return;
    // The launch's own placement, once the window manager has framed the window, is still to come.
    if (m_placeWhenExposed || m_placeAgain.isActive())
        return;
    if (controlWindowLeftToUser())
        return;
    const QRect frame = window->frameGeometry();
    const QList<ControlWindowPlacement::Panel> panels = m_hooks.panelFrames();
    const bool covered = std::any_of(panels.cbegin(), panels.cend(), [&](const ControlWindowPlacement::Panel& panel) {
        return panel.present.intersects(frame);
    });
    if (covered)
        placeControlWindow(true);
}

bool Application::controlWindowLeftToUser()
{
    if (m_leftToUser)
        return true;
    // While the window manager is still answering the last placement, the window may stand where an earlier
    // request of the program's left it, or where the window manager itself put it (keeping it on the screen,
    // framing it): none of that is the user's.
    if (!m_controlWindow || !m_settledFrame || !m_settledInner || m_placementSettles.isActive())
        return false;
    // Where it settled after the program's last placement, compared with where it is. A frame the window
    // manager changes round a window that stays is no move, nor a window it shifts inside a frame that stays;
    // the program itself only ever makes the window larger to the least size of what it shows.
    const QRect inner = m_controlWindow->geometry();
    const bool moved = m_controlWindow->frameGeometry().topLeft() != m_settledFrame->topLeft() &&
                       inner.topLeft() != m_settledInner->topLeft();
    const QSize settledSize = m_settledInner->size();
    const bool resized =
        inner.size() != settledSize && inner.size() != settledSize.expandedTo(m_controlWindow->minimumSize());
    if (!moved && !resized)
        return false;
    m_leftToUser = true;
    log(QStringLiteral("control window moved or resized since it was placed: it stays where it is"));
    return true;
}

bool Application::eventFilter(QObject* watched, QEvent* event)
{
    // Each step the window manager takes in answer to a placement puts off the moment it has settled.
    if (watched == m_controlWindow && (event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
        m_placementSettles.isActive())
        m_placementSettles.start();
    if (watched == m_placeWhenExposed && event->type() == QEvent::Expose && m_placeWhenExposed->isExposed()) {
        m_placeWhenExposed->removeEventFilter(this);
        m_placeWhenExposed = nullptr;
        m_placeAgainTries = 10;
        m_placeAgain.start(0);
    }
    if (watched == m_controlWindow && event->type() == QEvent::Close && !m_quitting && !m_tray->isIconShown()) {
        // Without a tray icon nothing else would bring the window back: closing it ends the program, through
        // the same save as the menu's Quit.
        log(QStringLiteral("control window closed with no tray icon to come back through: quitting"));
        requestQuit();
    }
    return QObject::eventFilter(watched, event);
}

void Application::toggleSession()
{
    m_state->toggleSession();
}

void Application::showDebugMenu()
{
    m_state->settings()->setDebugMenuVisible(true); // shows, never hides
    showControlWindow();
}

void Application::reapplyStealth()
{
    if (m_hooks.rebuildPanels)
        m_hooks.rebuildPanels();
    m_state->rebuildPinnedCues();
}

void Application::registerHotKeys()
{
    const Qt::KeyboardModifiers modifiers = Qt::ControlModifier | Qt::ShiftModifier;
    const struct {
        AppState::HotKey name;
        int key;
        std::function<void()> action;
    } bindings[] = {
        {AppState::HotKey::ToggleHUD, Qt::Key_Space, [this] { m_state->setHudVisible(!m_state->hudVisible()); }},
        {AppState::HotKey::DebugMenu, Qt::Key_D,
         [this] { m_state->settings()->setDebugMenuVisible(!m_state->settings()->debugMenuVisible()); }},
        // These two run a loop pass later still, after the key's own dispatch has returned.
        {AppState::HotKey::Rebuild, Qt::Key_R, [this] { QTimer::singleShot(0, this, &Application::reapplyStealth); }},
        {AppState::HotKey::Ask, Qt::Key_Return, [this] { QTimer::singleShot(0, this, &Application::askHotKey); }},
    };
    AppState::HotKeys registered;
    for (std::size_t i = 0; i < m_hotKeys.size(); ++i) {
        m_hotKeys[i] = new HotKeyManager(this);
        if (m_hotKeys[i]->registerKey(bindings[i].key, modifiers, bindings[i].action))
            registered |= bindings[i].name;
    }
    // The views name only the keys that work: none without X11, and not one another program holds.
    m_state->setRegisteredHotKeys(registered);
}

void Application::askHotKey()
{
    // Nothing to ask about: neither the HUD nor the focus changes.
    if (!m_state->cues()->canAsk())
        return;
    m_state->setHudVisible(true);
    m_state->cues()->requestAskFocus();
    if (m_hooks.focusSuggestionHUD)
        m_hooks.focusSuggestionHUD();
}

void Application::observeSystemEvents()
{
    m_sleepWatcher = new SleepWatcher(m_options.sleepBus, this);
    connect(m_sleepWatcher, &SleepWatcher::woke, this, [this] {
        log(QStringLiteral("woke from sleep: rebuilding the panels"));
        m_rebuildSoon.start();
    });
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        m_rebuildSoon.start();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { m_rebuildSoon.start(); });
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_hooks.reassertPanels)
            m_hooks.reassertPanels(m_state->settings()->stealthMode());
    });
}

void Application::watchScreen(QScreen* screen)
{
    connect(screen, &QScreen::geometryChanged, this, [this] { m_rebuildSoon.start(); });
}

void Application::requestQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    const SessionController& session = *m_state->session();
    const bool sessionActive = session.isRunning() || session.isFinalizing();
    log(sessionActive ? QStringLiteral("quitting: saving the session first") : QStringLiteral("quitting"));
    [[maybe_unused]] QCoro::Task<> running = quitAfterSaving(sessionActive);
}

QCoro::Task<> Application::quitAfterSaving(bool sessionActive)
{
    const QPointer<Application> self(this);
    const bool saved = co_await m_state->saveBeforeQuit(m_options.quitBound);
    if (!self)
        co_return;
    // A session's start clears the last saved file, so one there now is this session's.
    if (!sessionActive)
        log(QStringLiteral("no session to save; quitting"));
    else if (!saved)
        log(QStringLiteral("quitting without a saved session: the save failed or did not finish in time"));
    else if (m_state->session()->lastSavedSession())
        log(QStringLiteral("session saved; quitting"));
    else
        log(QStringLiteral("the session held nothing to save; quitting"));
    m_state->writeSettingsNow();
    if (m_hooks.closePanels)
        m_hooks.closePanels();
    emit aboutToQuit(saved);
    if (m_options.quitLoop)
        m_options.quitLoop();
    else
        QCoreApplication::quit();
}

} // namespace ostrevane
