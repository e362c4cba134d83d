#include "shell/ProgramWindows.h"

#include "core/AppState.h"
#include "core/SessionController.h"
#include "shell/Application.h"
#include "shell/ButtonLog.h"
#include "control/ControlView.h"
#include "control/ControlWindow.h"
#include "control/RootView.h"
#include "control/StartStopButton.h"
#include "hud/FloatingHUDPanel.h"
#include "hud/HUDStealth.h"
#include "hud/HUDWindowController.h"
#include "hud/TranslationHUDWindowController.h"
#include "platform/Logging.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace ostrevane {

namespace {

const QString kTag = QStringLiteral("Shell");

QString windowIdText(QWidget* window)
{
    return window ? QStringLiteral("0x") + QString::number(window->winId(), 16) : QStringLiteral("none");
}

// Says once when the control window has first been painted (what the launch benchmark waits for),
// and hands its buttons to the debug query. Opaque children may cover the whole window, so the paint
// of any widget in it counts; the filter goes once it has seen one.
class PaintWatcher : public QObject {
public:
    explicit PaintWatcher(QWidget* window) : QObject(window), m_window(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_window) {
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                consoleLine(kTag, QStringLiteral("control window painted (window %1)").arg(windowIdText(m_window)));
                logButtons(m_window);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
};

} // namespace

ProgramWindows::ProgramWindows(Application& application, QObject* parent)
    : QObject(parent), m_application(application), m_state(application.state())
{
    if (buttonLogEnabled()) {
        // The window's buttons change with the session; say where they are once its layout settled.
        const auto logSoon = [this] { QTimer::singleShot(100, this, [this] { logButtons(m_controlWindow); }); };
        connect(m_state.session(), &SessionController::isRunningChanged, this, logSoon);
        connect(m_state.session(), &SessionController::canStartChanged, this, logSoon);
    }
}

ProgramWindows::~ProgramWindows()
{
    closePanels();
}

WindowHooks ProgramWindows::hooks()
{
    WindowHooks hooks;
    hooks.makeControlWindow = [this] { return makeControlWindow(); };
    hooks.openPanels = [this] { openPanels(); };
    hooks.rebuildPanels = [this] { rebuildPanels(); };
    hooks.reassertPanels = [this](bool stealth) { reassertPanels(stealth); };
    hooks.focusSuggestionHUD = [this] { focusSuggestionHUD(); };
    hooks.applyTaskbarPolicy = [this](bool stealth) { applyTaskbarPolicy(stealth); };
    hooks.closePanels = [this] { closePanels(); };
    hooks.panelFrames = [this] { return panelFrames(); };
    hooks.startButtonArea = [](QWidget* window) -> std::optional<QRect> {
        const auto* control = qobject_cast<ControlWindow*>(window);
        const ControlView* view = control ? control->rootView()->controlView() : nullptr;
        QWidget* button = view ? view->startStopButton() : nullptr;
        if (!button || !button->isVisibleTo(window))
            return std::nullopt;
        // Laid out now, though the window has not been on screen yet.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return QRect(button->mapTo(window, QPoint()), button->size());
    };
    return hooks;
}

QWidget* ProgramWindows::makeControlWindow()
{
    auto* window = new ControlWindow(m_state);
    // Ctrl+Q while the window is active.
    window->addAction(m_application.quitAction());
    connect(window, &ControlWindow::reapplyStealthRequested, &m_application, &Application::reapplyStealth);
    connect(window, &ControlWindow::quitRequested, &m_application, [this] { m_application.requestQuit(); });
    new PaintWatcher(window);
    m_controlWindow = window;
    return window;
}

void ProgramWindows::openPanels()
{
    if (!m_hud) {
        m_hud = std::make_unique<HUDWindowController>(m_state, &m_state.settingsStore());
        m_hud->showWindow();
    }
    if (!m_translation) {
        m_translation = std::make_unique<TranslationHUDWindowController>(m_state, &m_state.settingsStore());
        m_translation->showWindow();
    }
    watchPanels();
    logPanelWindows();
}

void ProgramWindows::rebuildPanels()
{
    const std::optional<QRectF> hudFrame =
        m_hud && m_hud->window() ? std::optional<QRectF>(m_hud->window()->frame()) : std::nullopt;
    const std::optional<QRectF> translationFrame =
        m_translation && m_translation->window() ? std::optional<QRectF>(m_translation->window()->frame()) : std::nullopt;
    if (m_hud)
        m_hud->close();
    if (m_translation)
        m_translation->close();
    m_hud.reset();
    m_translation.reset();

    m_hud = std::make_unique<HUDWindowController>(m_state, &m_state.settingsStore());
    m_hud->showWindow();
    m_translation = std::make_unique<TranslationHUDWindowController>(m_state, &m_state.settingsStore());
    m_translation->showWindow();
    // A panel that had no window keeps the frame its new controller gives it.
    if (hudFrame && m_hud->window())
        m_hud->window()->setFrame(*hudFrame);
    if (translationFrame && m_translation->window())
        m_translation->window()->setFrame(*translationFrame);
    watchPanels();
    logPanelWindows();
}

void ProgramWindows::reassertPanels(bool stealth)
{
    // The pinned cues are left as they are.
    if (m_hud && m_hud->window())
        reassert(QStringLiteral("didBecomeActive"), *m_hud->window(), stealth);
    if (m_translation && m_translation->window())
        reassert(QStringLiteral("didBecomeActive"), *m_translation->window(), stealth);
}

void ProgramWindows::focusSuggestionHUD()
{
    // The view moves the keyboard into its ask field on the state's focus request; the window has to
    // take the keyboard first.
    if (m_hud && m_hud->window())
        m_hud->window()->makeKeyAndOrderFront();
}

void ProgramWindows::applyTaskbarPolicy(bool stealth)
{
    QWidget* window = m_controlWindow ? m_controlWindow.data() : Application::findControlWindow();
    if (!window || !X11WindowHints::available())
        return;
    window->winId(); // the hint goes on the native window, made here when it is not yet
    X11WindowHints::setSkipTaskbar(window->windowHandle(), stealth);
}

void ProgramWindows::closePanels()
{
    if (m_hud)
        m_hud->close();
    m_hud.reset();
    if (m_translation)
        m_translation->close();
    m_translation.reset();
}

void ProgramWindows::watchPanels()
{
    // A panel that shows, moves or grows may now lie over the control window.
    for (QWidget* panel : {static_cast<QWidget*>(m_hud ? m_hud->window() : nullptr),
                           static_cast<QWidget*>(m_translation ? m_translation->window() : nullptr)}) {
        if (panel) {
            panel->installEventFilter(this);
            m_application.panelsChanged();
        }
    }
}

bool ProgramWindows::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        if (m_hud && watched == m_hud->window())
            m_application.panelsChanged();
        else if (m_translation && watched == m_translation->window())
            m_application.panelsChanged();
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

QList<ControlWindowPlacement::Panel> ProgramWindows::panelFrames() const
{
    // The cards, not the windows: the room around a card for its shadow passes clicks through.
    const qreal screenHeight = primaryScreenHeight();
    QList<ControlWindowPlacement::Panel> frames;
    for (FloatingHUDPanel* panel : {static_cast<FloatingHUDPanel*>(m_hud ? m_hud->window() : nullptr),
                                    static_cast<FloatingHUDPanel*>(m_translation ? m_translation->window() : nullptr)}) {
        if (panel && panel->isVisible())
            frames.append({qtRectFromDesign(panel->frame(), screenHeight).toAlignedRect(),
                           qtRectFromDesign(panel->largestFrame(), screenHeight).toAlignedRect()});
    }
    return frames;
}

void ProgramWindows::logPanelWindows()
{
    consoleLine(kTag, QStringLiteral("panels: suggestion HUD window %1, translation HUD window %2")
                          .arg(windowIdText(m_hud ? m_hud->window() : nullptr),
                               windowIdText(m_translation ? m_translation->window() : nullptr)));
}

} // namespace ostrevane
