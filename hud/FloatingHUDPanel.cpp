#include "hud/FloatingHUDPanel.h"

#include "hud/PanelFit.h"
#include "platform/ScreenCoordinates.h"
#include "platform/X11WindowHints.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace ostrevane {

namespace {

QString settingsKey(const QString& name)
{
    return QStringLiteral("windowFrames/") + name;
}

// "x y width height" in design coordinates, C-locale numbers.
QString frameText(const QRectF& frame)
{
    const QLocale c = QLocale::c();
    return QStringList{c.toString(frame.x(), 'g', 10), c.toString(frame.y(), 'g', 10),
                       c.toString(frame.width(), 'g', 10), c.toString(frame.height(), 'g', 10)}
        .join(QLatin1Char(' '));
}

// No screen has coordinates beyond this (X11 itself counts in 16 bits); a stored frame outside it is
// damaged, and converting it to whole pixels would overflow.
constexpr qreal kMaxFrameCoordinate = 32767;

std::optional<QRectF> frameFromText(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    qreal values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = QLocale::c().toDouble(parts[i], &ok);
        if (!ok || !std::isfinite(values[i]))
            return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    for (const qreal value : {values[0], values[1], values[0] + values[2], values[1] + values[3]}) {
        if (std::abs(value) > kMaxFrameCoordinate)
            return std::nullopt;
    }
    return QRectF(values[0], values[1], values[2], values[3]);
}

QRect toQtGeometry(const QRectF& designFrame)
{
    return qtRectFromDesign(designFrame, primaryScreenHeight()).toRect();
}

// The screen a frame is on: the one holding its centre, else the main screen.
QScreen* screenOf(const QRectF& designFrame)
{
    const QRectF qtFrame = qtRectFromDesign(designFrame, primaryScreenHeight());
    if (QScreen* screen = QGuiApplication::screenAt(qtFrame.center().toPoint()))
        return screen;
    return QGuiApplication::primaryScreen();
}

// How long the echo of a geometry the panel asked for may take to come back from the window system.
constexpr std::chrono::milliseconds kEchoWindow{2000};
// A geometry someone else gave the window is taken once it has held this long: a window manager's move
// comes as a stream of steps, and a window being mapped may be reported at a passing place.
constexpr int kFollowAfterMs = 250;

// How long a larger window asked of the window manager is waited for before the new card is shown anyway.
constexpr std::chrono::milliseconds kAwaitTimeout{400};
// How often the X server is asked whether it has come.
constexpr int kAwaitCheckMs = 3;
// A compositor reads a window's new size from its queue of events and draws the window at the size it last read, with
// whatever the window holds by then: a new card waits this long after the window has come, for it to catch up.
constexpr std::chrono::milliseconds kCompositorCatchUp{200};
// How long a card holds still before its window is cut back to it.
constexpr int kTrimAfterMs = 1000;
// How far past a window a compositor's own shadow of it may reach (xcompmgr's reaches 15 px up and to the left and
// 21 px down and to the right as it comes), and how long the window's frame is watched for the size it is given after
// a show, and how long what lies there is repainted.
constexpr int kCompositorShadowReachPx = 64;
constexpr std::chrono::milliseconds kShownFrameWatch{2000};
constexpr int kShownFrameCheckMs = 10;
constexpr int kRepaintUnderMs = 1500;

// The picture the window showed when a larger window was asked for, over everything the panel paints until that window
// has come: whatever Qt paints meanwhile (the content laid out for its new card) shows that picture instead.
class HeldPicture : public QWidget {
public:
    explicit HeldPicture(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_OpaquePaintEvent);
        hide();
    }

    // `picture` goes at `at`; `beyond` fills the rest (transparent: see-through).
    void setPicture(const QImage& picture, const QPoint& at, const QColor& beyond)
    {
        m_picture = picture;
        m_at = at;
        m_beyond = beyond;
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Replacing, not drawn over: what the content under it painted does not show through its see-through parts.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const QRect pictureArea(m_at, m_picture.deviceIndependentSize().toSize());
        for (const QRect& part : QRegion(rect()) - QRegion(pictureArea))
            painter.fillRect(part, m_beyond);
        painter.drawImage(m_at, m_picture);
    }

private:
    QImage m_picture;
    QPoint m_at;
    QColor m_beyond;
};

bool onSomeScreen(const QRectF& designFrame)
{
    const QRect qtFrame = toQtGeometry(designFrame);
    const auto screens = QGuiApplication::screens();
    return std::any_of(screens.begin(), screens.end(),
                       [&](const QScreen* screen) { return screen->availableGeometry().intersects(qtFrame); });
}

} // namespace

FloatingHUDPanel::FloatingHUDPanel(const QSizeF& size)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_frame(QPointF(0, 0), size)
    , m_heldLeft(0)
    , m_heldWidth(size.width())
{
    // Not WindowDoesNotAcceptFocus: the ask field in a panel must take keys once clicked.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt shows a tooltip only over the active window unless that window asks otherwise, and a panel is
    // rarely active: the user points at it while the meeting's own window keeps the focus. Asked here, on
    // the window, it holds for every widget the panel hosts, whenever it was made.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // A see-through window needs a compositor on X11; without one its clear pixels show black, so the
    // window is cut to its rounded shape instead.
    m_translucent = X11WindowHints::translucentWindowsShown();
    if (m_translucent)
        setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The content's own minimum size must not hold the window: its height follows the content's
    // natural height, and the user may make it narrower.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_followSoon.setSingleShot(true);
    m_followSoon.setInterval(kFollowAfterMs);
    connect(&m_followSoon, &QTimer::timeout, this, &FloatingHUDPanel::followWindowGeometry);
    m_heldPicture = new HeldPicture(this);
    m_awaitCheck.setInterval(kAwaitCheckMs);
    connect(&m_awaitCheck, &QTimer::timeout, this, &FloatingHUDPanel::checkWindowCame);
    m_trimSoon.setSingleShot(true);
    m_trimSoon.setInterval(kTrimAfterMs);
    connect(&m_trimSoon, &QTimer::timeout, this, &FloatingHUDPanel::trimWindow);
    m_shownFrameCheck.setInterval(kShownFrameCheckMs);
    connect(&m_shownFrameCheck, &QTimer::timeout, this, &FloatingHUDPanel::checkShownFrame);
    m_repaintUnderEnd.setSingleShot(true);
    m_repaintUnderEnd.setInterval(kRepaintUnderMs);
    connect(&m_repaintUnderEnd, &QTimer::timeout, this, [this] { m_repaintUnder.reset(); });
    placeWindow();
}

FloatingHUDPanel::~FloatingHUDPanel()
{
    saveFrame();
}

void FloatingHUDPanel::setContent(QWidget* content)
{
    if (m_content == content)
        return;
    if (m_content) {
        layout()->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    m_content = content;
    if (m_content) {
        layout()->addWidget(m_content);
        // Its least width can change without its height (a notice going, a header item leaving).
        m_content->installEventFilter(this);
    }
}

void FloatingHUDPanel::setFrame(const QRectF& frame)
{
    applyFrame(frame, FrameChange::Other);
}

void FloatingHUDPanel::contentHeightChanged(qreal height)
{
    // Content reports only real heights; anything else would end as an undefined window size.
    if (!std::isfinite(height) || height <= 0)
        return;
    m_wantedContentHeight = height;
    if (!m_trackingTop) {
        m_trackingTop = true;
        m_preferredTop = m_frame.y() + m_frame.height();
    }
    if (!m_liveResize)
        fitToContent();
}

QSizeF FloatingHUDPanel::minimumFrameSize() const
{
    qreal width = kMinimumPanelHeight;
    if (m_content)
        width = std::max<qreal>(width, m_content->minimumSizeHint().width());
    return {width, kMinimumPanelHeight};
}

void FloatingHUDPanel::fitToContent()
{
    if (!m_wantedContentHeight)
        return;
    // Content that needs more room than the panel was given (a fuller header) widens it, its left edge kept
    // unless that would take its right edge off the screen: a window manager pushing it back would read as the
    // user's move and be remembered. Once the content needs less again, the panel goes back to the width and
    // place it was given.
    QRectF current = m_frame;
    const qreal leastWidth = minimumFrameSize().width();
    std::optional<QRectF> visibleFrame;
    if (const QScreen* screen = screenOf(current))
        visibleFrame = designRectFromQt(QRectF(screen->availableGeometry()), primaryScreenHeight());
    const qreal width = std::max(m_heldWidth, leastWidth);
    if (width != current.width()) {
        current = QRectF(m_heldLeft, current.y(), width, current.height());
        if (width > m_heldWidth && visibleFrame && current.right() > visibleFrame->right())
            current.moveLeft(std::max(visibleFrame->left(), visibleFrame->right() - current.width()));
    }
    const bool resized = current != m_frame;
    // The content is laid out for its new size before the window takes it: a window that grows ahead of its
    // content shows the new area unpainted for a frame.
    settleContentLayout();
    if (const auto fitted = fittedPanelFrame(current, *m_wantedContentHeight, m_preferredTop, visibleFrame))
        applyFrame(*fitted, FrameChange::Fit);
    else if (resized)
        applyFrame(current, FrameChange::Fit);
}

void FloatingHUDPanel::settleContentLayout()
{
    if (!m_content)
        return;
    // Children before their parents: a child's new size hint reaches its parent's layout first, and each
    // layout then places its children at sizes already laid out within.
    QList<QWidget*> widgets = m_content->findChildren<QWidget*>();
    widgets.prepend(m_content);
    for (auto it = widgets.crbegin(); it != widgets.crend(); ++it)
        QCoreApplication::sendPostedEvents(*it, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(this, QEvent::LayoutRequest);
}

void FloatingHUDPanel::holdFrame(const QRectF& previous, const QRectF& frame)
{
    // A new width (the user's resize, a restored or given frame) is the width the panel keeps; a move carries
    // the kept place along, widened or not.
    if (frame.width() != previous.width()) {
        m_heldLeft = frame.left();
        m_heldWidth = frame.width();
    } else {
        m_heldLeft += frame.left() - previous.left();
    }
}

QRectF FloatingHUDPanel::largestFrame() const
{
    std::optional<QRectF> visibleFrame;
    if (const QScreen* screen = screenOf(m_frame))
        visibleFrame = designRectFromQt(QRectF(screen->availableGeometry()), primaryScreenHeight());
    QRectF current = m_frame;
    current.setWidth(std::max(current.width(), m_largestContentSize.width()));
    if (visibleFrame && current.right() > visibleFrame->right())
        current.moveLeft(std::max(visibleFrame->left(), visibleFrame->right() - current.width()));
    const qreal height = std::max(current.height(), m_largestContentSize.height());
    return fittedPanelFrame(current, height, m_preferredTop, visibleFrame).value_or(current);
}

void FloatingHUDPanel::applyFrame(const QRectF& frame, FrameChange change)
{
    if (frame == m_frame) {
        placeWindow();
        return;
    }
    const bool originMoved = frame.topLeft() != m_frame.topLeft();
    if (change == FrameChange::Other)
        holdFrame(m_frame, frame);
    m_frame = frame;
    m_frameDirty = true;
    // The panel's own fits never move the kept top edge; every other move does.
    if (change == FrameChange::Other && originMoved && m_trackingTop)
        m_preferredTop = m_frame.y() + m_frame.height();
    placeWindow(change);
}

QMargins FloatingHUDPanel::bandAround(const QRect& card) const
{
    // The shadow's room ends at the edge of the screen's visible area. A window reaching past it is pushed
    // back by the window manager as it grows (openbox keeps a window that widens or lengthens in place on
    // the screen), and the card would go with it: out of its place beside the other panels. The shadow
    // cut there would have fallen off the screen or under a dock.
    QMargins band = m_shadowMargins;
    if (band.isNull())
        return band;
    const QScreen* screen = QGuiApplication::screenAt(card.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return band;
    const QRect visible = screen->availableGeometry();
    band.setLeft(std::clamp(card.left() - visible.left(), 0, band.left()));
    band.setTop(std::clamp(card.top() - visible.top(), 0, band.top()));
    band.setRight(std::clamp(visible.right() - card.right(), 0, band.right()));
    band.setBottom(std::clamp(visible.bottom() - card.bottom(), 0, band.bottom()));
    return band;
}

bool FloatingHUDPanel::reachesAhead() const
{
    return m_largestContentSize.height() > 0 && X11WindowHints::available();
}

QRect FloatingHUDPanel::windowFor(const QRect& card) const
{
    QRect reach = card;
    if (reachesAhead()) {
        // Across as well as down and up: a running header may need more than the width the panel was given, if only
        // until a capture reports (the suggestion HUD's "NO CALL AUDIO" chip at every Start).
        const QRect largest = toQtGeometry(largestFrame());
        reach.setTop(std::min(card.top(), largest.top()));
        reach.setBottom(std::max(card.bottom(), largest.bottom()));
        reach.setLeft(std::min(card.left(), largest.left()));
        reach.setRight(std::max(card.right(), largest.right()));
    }
    return reach.marginsAdded(bandAround(reach));
}

void FloatingHUDPanel::placeWindow(FrameChange change)
{
    const QRect card = toQtGeometry(m_frame);
    const QMargins band = bandAround(card);
    const QRect window = geometry();
    const bool reaching = reachesAhead() && isVisible();
    const bool fit = change == FrameChange::Fit && reaching;
    // A card that lies, with its shadow's room, inside the window as it stands needs nothing of the window manager: a fit,
    // or another size given under the same corner (a move takes the window along).
    const bool sameCorner = card.topLeft() == window.topLeft() + QPoint(m_room.left(), m_room.top());
    const bool within = reaching && (fit || sameCorner) && window.contains(card.marginsAdded(band));
    // Anything else but a fit takes the window as it comes.
    if (!fit && !within && m_awaitedWindow)
        releasePicture();
    // A window given its place anew (shown, moved, a frame given) ends with the card's band below and to the right, as
    // it does at rest; a fit past it takes the whole reach, for the glides and changes that follow.
    const QRect reach = windowFor(card);
    const QRect resting(reach.topLeft(), card.marginsAdded(band).bottomRight());
    const QRect target = within ? window : (fit ? reach : resting);
    // A fit past the window (cut back to its card): the larger window comes in the window manager's steps, each shown as
    // it is made, and meanwhile the window shows what it showed.
    const QWindow* handle = windowHandle();
    if (fit && !within && !m_awaitedWindow && handle && handle->isExposed() && X11WindowHints::available())
        holdPicture(target);
    m_band = band;
    const QMargins room(card.left() - target.left(), card.top() - target.top(), target.right() - card.right(),
                        target.bottom() - card.bottom());
    const bool roomChanged = room != m_room;
    if (roomChanged) {
        setRoom(room);
    }
    if (window != target) {
        m_requested.emplace_back(target, std::chrono::steady_clock::now());
        setGeometry(target);
        // A window that only moves hears of no new size, yet its card may stand elsewhere in it.
        if (roomChanged)
            updateMask();
        if (m_awaitedWindow)
            m_awaitedWindow = target;
        else
            sendRoom();
    } else if (roomChanged && !m_awaitedWindow) {
        // The card changed inside a window that stays (a fit within its reach, a frame given within it). A frame given
        // is no glide: the window is cut back to it right after.
        showCardChange();
        m_trimSoon.start(fit ? kTrimAfterMs : 0);
        return;
    }
    // Waiting for a larger window, the card is laid out under the picture held and shown once the window has come.
    if (m_awaitedWindow)
        return;
    if (isVisible()) {
        update();
        if (reachesAhead())
            m_trimSoon.start(kTrimAfterMs);
    }
}

void FloatingHUDPanel::setRoom(const QMargins& room)
{
    m_room = room;
    layout()->setContentsMargins(room);
}

void FloatingHUDPanel::sendRoom()
{
    // A window manager or compositor that reads it takes the card for the window: its edges for the window's, and the
    // card's own shadow for the window's. Sent once the card it tells of shows (a larger window on its way still shows
    // the card it showed).
    if (windowHandle() && testAttribute(Qt::WA_WState_Created) && X11WindowHints::available())
        X11WindowHints::setClientSideExtents(windowHandle(), m_room * devicePixelRatioF());
}

void FloatingHUDPanel::holdPicture(const QRect& window)
{
    const QRect shown = geometry();
    // What the window shows now is what Qt last painted into its backing store and sent to it.
    QImage picture;
    if (QBackingStore* store = backingStore();
        store && store->paintDevice() && store->paintDevice()->devType() == QInternal::Image) {
        picture = static_cast<const QImage*>(store->paintDevice())->copy();
        picture.setDevicePixelRatio(devicePixelRatioF());
    }
    if (picture.isNull())
        picture = grab().toImage();
    const QPoint offset = shown.topLeft() - window.topLeft();
    static_cast<HeldPicture*>(m_heldPicture)->setPicture(picture, offset, windowFill());
    m_heldCard = frameArea().toAlignedRect().translated(offset);
    if (m_translucent) {
        m_boundingHeld = true;
        X11WindowHints::setBoundingShape(windowHandle(), QRegion(QRect(offset, shown.size())));
    }
    m_heldPicture->setGeometry(QRect(QPoint(0, 0), window.size()));
    m_heldPicture->show();
    m_heldPicture->raise();
    m_awaitedWindow = window;
    m_awaitedSince = std::chrono::steady_clock::now();
    m_windowCameAt.reset();
    m_awaitCheck.start();
}

void FloatingHUDPanel::releasePicture()
{
    m_awaitCheck.stop();
    m_awaitedWindow.reset();
    m_windowCameAt.reset();
    m_heldCard.reset();
    if (m_heldPicture->isVisible())
        m_heldPicture->hide();
}

void FloatingHUDPanel::checkWindowCame()
{
    if (!m_awaitedWindow || !isVisible()) {
        releasePicture();
        return;
    }
    const SteadyTime now = std::chrono::steady_clock::now();
    if (!m_windowCameAt) {
        const QSize wanted = (QSizeF(m_awaitedWindow->size()) * devicePixelRatioF()).toSize();
        const auto sizes = X11WindowHints::serverSizes(windowHandle());
        // A frame the window manager draws around the window (a title, a border) is larger than the window; a plain one
        // has its size. Qt lays the window out at the size it has heard of.
        const bool came = sizes && sizes->window == wanted && size() == m_awaitedWindow->size()
            && (!sizes->frame || (sizes->frame->width() >= wanted.width() && sizes->frame->height() >= wanted.height()));
        // A window manager that keeps the window at another size has its way, after a moment.
        if (!came && now - m_awaitedSince < kAwaitTimeout)
            return;
        m_windowCameAt = now;
        if (m_boundingHeld) {
            // The frame has the window's size: nothing of its own shows past the window any more. The window and its
            // frame show whole again, the picture held still on them (see-through past the card that showed), well
            // before the new card: a compositor or window manager late with these shapes cuts nothing new.
            m_boundingHeld = false;
            X11WindowHints::setBoundingShape(windowHandle(), QRegion());
            if (const unsigned long frame = X11WindowHints::plainFrameOf(windowHandle()))
                X11WindowHints::shapeFrameLikeWindow(frame, windowHandle());
        }
    }
    if (m_translucent && now - *m_windowCameAt < kCompositorCatchUp)
        return;
    releasePicture();
    showCardChange();
    m_trimSoon.start(kTrimAfterMs);
}

void FloatingHUDPanel::trimWindow()
{
    if (!isVisible() || !reachesAhead() || m_awaitedWindow || m_dragging)
        return;
    const QRect card = toQtGeometry(m_frame);
    const QRect window = geometry();
    const QRect kept = card.marginsAdded(m_band);
    if (!window.contains(kept))
        return;
    // Its top-left corner stays: the card does not move in it, and nothing that shows changes.
    const QRect trimmed(window.topLeft(), kept.bottomRight());
    if (trimmed == window)
        return;
    setRoom(QMargins(card.left() - trimmed.left(), card.top() - trimmed.top(), trimmed.right() - card.right(),
                     trimmed.bottom() - card.bottom()));
    m_requested.emplace_back(trimmed, std::chrono::steady_clock::now());
    setGeometry(trimmed);
    sendRoom();
}

void FloatingHUDPanel::unshadowShownFrame()
{
    // xcompmgr, drawing shadows, reads whether a frame is see-through only as it maps it, and may have made a shadow for
    // it already, as the window manager sized the frame: it keeps drawing that shadow until the frame's size changes
    // (under the see-through window, and past it wherever it repaints meanwhile), and repaints only the window's own
    // rectangle once it has let it go. Its pixels past the window then stay until something else is drawn there.
    QWindow* handle = windowHandle();
    if (!m_translucent || !handle || !X11WindowHints::available())
        return;
    const auto frame = X11WindowHints::topLevelGeometry(handle);
    if (!frame)
        return;
    m_shownFrame = *frame;
    m_shownFrameSize = frame->size();
    m_shownSince = std::chrono::steady_clock::now();
    m_shownFrameCheck.start();
    // One pixel more of the shadow's see-through room, below or else to the right: nothing that shows changes.
    const QRect window = geometry();
    const QScreen* on = screen();
    const QRect visible = on ? on->availableGeometry() : window;
    QMargins grow;
    if (window.bottom() < visible.bottom())
        grow.setBottom(1);
    else if (window.right() < visible.right())
        grow.setRight(1);
    if (grow.isNull() || m_awaitedWindow || m_dragging)
        return;
    const QRect nudged = window.marginsAdded(grow);
    setRoom(m_room + grow);
    m_requested.emplace_back(nudged, std::chrono::steady_clock::now());
    setGeometry(nudged);
    sendRoom();
}

void FloatingHUDPanel::checkShownFrame()
{
    const auto frame = isVisible() && m_shownFrame ? X11WindowHints::topLevelGeometry(windowHandle()) : std::nullopt;
    if (frame && frame->size() != m_shownFrameSize) {
        // The compositor hears of the new size before it hears of this window: it has let its shadow go by the time it
        // repaints what lies under it.
        m_repaintUnder = std::make_unique<X11WindowHints::RepaintUnder>(m_shownFrame->adjusted(
            -kCompositorShadowReachPx, -kCompositorShadowReachPx, kCompositorShadowReachPx, kCompositorShadowReachPx));
        m_repaintUnderEnd.start();
    } else if (frame && std::chrono::steady_clock::now() - m_shownSince < kShownFrameWatch) {
        return;
    }
    m_shownFrameCheck.stop();
    m_shownFrame.reset();
    // The pixel given is taken back: at once where the window has no reach to cut back later.
    if (frame && !reachesAhead())
        placeWindow();
    else if (frame)
        m_trimSoon.start(kTrimAfterMs);
}

void FloatingHUDPanel::showCardChange()
{
    settleContentLayout();
    QWindow* handle = windowHandle();
    if (!handle || !handle->isExposed() || !testAttribute(Qt::WA_WState_Created)) {
        updateMask();
        update();
        sendRoom();
        return;
    }
    if (m_translucent) {
        // A compositor shows the window from its picture alone, which one paint replaces whole; the input shape does
        // not show.
        updateMask();
        repaint();
        sendRoom();
        return;
    }
    // The new shape and the new picture reach the screen together, and the window manager's frame takes the shape
    // in the same step rather than on its own turn, when it would show the card cut or its own fill for a moment.
    // What is asked of the server is asked before it is held.
    if (!m_plainFrame || *m_plainFrame == 0 || m_plainFrameFor != size()) {
        m_plainFrame = X11WindowHints::plainFrameOf(handle);
        m_plainFrameFor = size();
    }
    // Only the card shows: the rest of the window is cut away. It is painted into a picture on the server before the
    // server is held, for a card may take a while to paint (a long answer, text from the network), and every other
    // program waits while the server is held: then only the new shapes and the copy of that picture are sent.
    const QRect card = frameArea().toAlignedRect();
    const qreal ratio = devicePixelRatioF();
    QImage painted((QSizeF(card.size()) * ratio).toSize(), QImage::Format_RGB32);
    painted.setDevicePixelRatio(ratio);
    painted.fill(palette().color(QPalette::Window));
    // The content alone: the window rendered whole would be cut to its mask, the card as it showed before this change.
    if (m_content && m_content->isVisible()) {
        m_content->render(&painted, m_content->pos() - card.topLeft(), QRegion(),
                          QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
    const X11WindowHints::WindowPicture picture(handle, painted);
    {
        X11WindowHints::AllAtOnce atOnce(handle);
        updateMask();
        X11WindowHints::shapeFrameLikeWindow(*m_plainFrame, handle);
        if (picture.isValid())
            picture.show((QPointF(card.topLeft()) * ratio).toPoint());
        else
            repaint(card);
    }
    // Qt's own picture of the window, the same, so that what it keeps and paints from now on is what shows.
    if (picture.isValid())
        repaint(card);
    sendRoom();
}

bool FloatingHUDPanel::isOwnRequest(const QRect& geometry)
{
    const SteadyTime now = std::chrono::steady_clock::now();
    while (!m_requested.empty() && now - m_requested.front().second > kEchoWindow)
        m_requested.pop_front();
    return std::any_of(m_requested.begin(), m_requested.end(),
                       [&](const auto& request) { return request.first == geometry; });
}

void FloatingHUDPanel::followWindowGeometry()
{
    const QRect target = toQtGeometry(m_frame).marginsAdded(m_room);
    if (!isVisible() || m_dragging || geometry() == target || isOwnRequest(geometry()))
        return;
    // Someone else moved or sized the window: its frame is where it is now, kept and remembered as if
    // the user had dragged it there.
    const QRectF frame = designRectFromQt(QRectF(geometry().marginsRemoved(m_room)), primaryScreenHeight());
    const bool originMoved = frame.topLeft() != m_frame.topLeft() || frame.height() != m_frame.height();
    holdFrame(m_frame, frame);
    m_frame = frame;
    m_frameDirty = true;
    if (originMoved && m_trackingTop)
        m_preferredTop = m_frame.y() + m_frame.height();
    m_movedByUser = true;
    saveFrame();
}

void FloatingHUDPanel::setFrameAutosaveName(const QString& name, QSettings* settings)
{
    m_autosaveName = name;
    m_settings = settings;
    if (name.isEmpty() || !settings)
        return;
    const auto stored = frameFromText(settings->value(settingsKey(name)).toString());
    // A frame left on a screen that is gone would put the panel out of reach.
    if (stored && onSomeScreen(*stored)) {
        applyFrame(*stored, FrameChange::Other);
        m_frameDirty = false;
    } else {
        m_frameDirty = true;
    }
}

void FloatingHUDPanel::saveFrame()
{
    if (!m_frameDirty || m_autosaveName.isEmpty() || !m_settings)
        return;
    // The width and place it was given, not a widening its content needed for a while: the panel reopens as
    // the user left it and widens again if its content still needs it.
    const QRectF kept(m_heldLeft, m_frame.y(), m_heldWidth, m_frame.height());
    m_settings->setValue(settingsKey(m_autosaveName), frameText(kept));
    m_frameDirty = false;
}

void FloatingHUDPanel::orderFront()
{
    show();
    raise();
}

void FloatingHUDPanel::makeKeyAndOrderFront()
{
    orderFront();
    activateWindow();
}

void FloatingHUDPanel::orderOut()
{
    hide();
}

void FloatingHUDPanel::setHasShadow(bool shadow)
{
    if (m_hasShadow == shadow)
        return;
    m_hasShadow = shadow;
    updateShadowMargins();
    emit hasShadowChanged(shadow);
}

void FloatingHUDPanel::setShadow(const QColor& color, qreal blurRadius, QPointF offset)
{
    m_shadow.setSpec({color, blurRadius, offset, m_cornerRadiusPx});
    updateShadowMargins();
    update();
}

void FloatingHUDPanel::setCornerRadius(qreal radiusPx)
{
    m_cornerRadiusPx = std::max<qreal>(0, radiusPx);
    ShadowPainter::Spec spec = m_shadow.spec();
    spec.cornerRadius = m_cornerRadiusPx;
    m_shadow.setSpec(spec);
    updateMask();
    update();
}

void FloatingHUDPanel::setCardColor(const QColor& color)
{
    if (color == m_cardColor)
        return;
    m_cardColor = color;
    updateWindowBackground();
}

QColor FloatingHUDPanel::windowFill() const
{
    if (m_translucent)
        return Qt::transparent;
    // The card is painted over the window's own colour, which shows through it as far as it is see-through.
    const QColor under = palette().color(QPalette::Window);
    if (!m_cardColor.isValid())
        return under;
    const qreal alpha = m_cardColor.alphaF();
    const auto mix = [alpha](qreal card, qreal window) { return card * alpha + window * (1 - alpha); };
    return QColor::fromRgbF(static_cast<float>(mix(m_cardColor.redF(), under.redF())),
                            static_cast<float>(mix(m_cardColor.greenF(), under.greenF())),
                            static_cast<float>(mix(m_cardColor.blueF(), under.blueF())));
}

void FloatingHUDPanel::updateWindowBackground()
{
    // The X server fills the room a window gains as it grows at once, and the program paints it only once it
    // has heard of the new size: for that moment the room shows this fill. Only a window that exists yet can
    // take it; showEvent() gives it one before it is mapped.
    if (windowHandle() && testAttribute(Qt::WA_WState_Created) && X11WindowHints::available())
        X11WindowHints::setBackgroundColor(windowHandle(), windowFill());
}

void FloatingHUDPanel::updateShadowMargins()
{
    // Without a compositor nothing around the card can be see-through: no room, no shadow.
    const QMargins margins = m_translucent && m_hasShadow ? m_shadow.margins() : QMargins();
    if (margins == m_shadowMargins)
        return;
    m_shadowMargins = margins;
    placeWindow();
}

QRectF FloatingHUDPanel::frameArea() const
{
    return QRectF(rect()).marginsRemoved(QMarginsF(m_room));
}

void FloatingHUDPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window manager drops a window's state when it is hidden: the hints go on before every map.
    X11WindowHints::applyFloatingHints(windowHandle());
    updateWindowBackground();
    placeWindow();
    sendRoom();
    updateMask();
    // A window manager that frames the window reads its input shape once it has taken it, and only from
    // shape changes after that: the shape is sent again once the window is on screen.
    if (QWindow* handle = windowHandle(); handle && handle != m_watchedWindow) {
        m_watchedWindow = handle;
        handle->installEventFilter(this);
    }
    m_inputShapeOwed = m_translucent;
    // A window mapped again may be framed anew.
    m_plainFrame.reset();
}

bool FloatingHUDPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_content && event->type() == QEvent::LayoutRequest && m_wantedContentHeight && !m_widthCheckDue) {
        m_widthCheckDue = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_widthCheckDue = false;
                if (m_liveResize || !m_wantedContentHeight)
                    return;
                if (std::max(m_heldWidth, minimumFrameSize().width()) != m_frame.width())
                    fitToContent();
            },
            Qt::QueuedConnection);
    }
    if (watched == m_watchedWindow && event->type() == QEvent::Expose && m_inputShapeOwed &&
        m_watchedWindow->isExposed()) {
        m_inputShapeOwed = false;
        updateMask();
        unshadowShownFrame();
    }
    return QWidget::eventFilter(watched, event);
}

void FloatingHUDPanel::paintEvent(QPaintEvent*)
{
    if (m_shadowMargins.isNull())
        return;
    QPainter painter(this);
    m_shadow.paint(painter, frameArea(), devicePixelRatioF());
}

void FloatingHUDPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (event->spontaneous() && isVisible())
        m_followSoon.start();
}

void FloatingHUDPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateMask();
    if (event->spontaneous() && isVisible())
        m_followSoon.start();
}

QRegion FloatingHUDPanel::cardShape() const
{
    QPainterPath shape;
    shape.addRoundedRect(m_heldCard ? QRectF(*m_heldCard) : frameArea(), m_cornerRadiusPx, m_cornerRadiusPx);
    return QRegion(shape.toFillPolygon().toPolygon());
}

void FloatingHUDPanel::updateMask()
{
    if (!m_translucent) {
        setMask(cardShape());
        return;
    }
    // Under a compositor the window keeps the room its shadow is drawn in, and X11 would hand every click
    // in that room to the panel, though nothing of it shows there: the window takes input on its card
    // alone, and a click beside the card reaches the window below. Only a window that exists yet can take
    // a shape; showEvent() gives it one before it is mapped.
    if (windowHandle() && testAttribute(Qt::WA_WState_Created) && X11WindowHints::available()) {
        X11WindowHints::setInputShape(windowHandle(), cardShape());
        if (m_boundingHeld && !m_heldCard) {
            m_boundingHeld = false;
            X11WindowHints::setBoundingShape(windowHandle(), QRegion());
        }
    }
}

int FloatingHUDPanel::edgesAt(QPointF localPos) const
{
    const QRectF area = frameArea();
    int edges = NoEdge;
    if (localPos.x() < area.left() + kResizeEdgePx)
        edges |= LeftEdge;
    else if (localPos.x() >= area.right() - kResizeEdgePx)
        edges |= RightEdge;
    if (localPos.y() < area.top() + kResizeEdgePx)
        edges |= TopEdge;
    else if (localPos.y() >= area.bottom() - kResizeEdgePx)
        edges |= BottomEdge;
    return edges;
}

void FloatingHUDPanel::updateCursor(int edges)
{
    const bool horizontal = edges & (LeftEdge | RightEdge);
    const bool vertical = edges & (TopEdge | BottomEdge);
    if (horizontal && vertical) {
        const bool falling = ((edges & LeftEdge) && (edges & TopEdge)) || ((edges & RightEdge) && (edges & BottomEdge));
        setCursor(falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor);
    } else if (horizontal) {
        setCursor(Qt::SizeHorCursor);
    } else if (vertical) {
        setCursor(Qt::SizeVerCursor);
    } else {
        unsetCursor();
    }
}

void FloatingHUDPanel::mousePressEvent(QMouseEvent* event)
{
    // The shadow is not the panel: a press there starts nothing.
    if (event->button() != Qt::LeftButton || !frameArea().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_dragging = true;
    m_dragMoved = false;
    m_dragEdges = edgesAt(event->position());
    m_pressGlobal = event->globalPosition();
    m_pressFrame = m_frame;
    m_liveResize = m_dragEdges != NoEdge;
    event->accept();
}

QRectF FloatingHUDPanel::resizedFrame(QPointF delta) const
{
    // Edges are moved in Qt's coordinates (y downwards), where the mouse delta is measured.
    const qreal screenHeight = primaryScreenHeight();
    QRectF qtFrame = qtRectFromDesign(m_pressFrame, screenHeight);
    // Never narrower than the content can be laid out in: its header at its natural size.
    const QSizeF minimum = minimumFrameSize();
    if (m_dragEdges & LeftEdge)
        qtFrame.setLeft(std::min(qtFrame.left() + delta.x(), qtFrame.right() - minimum.width()));
    if (m_dragEdges & RightEdge)
        qtFrame.setRight(std::max(qtFrame.right() + delta.x(), qtFrame.left() + minimum.width()));
    if (m_dragEdges & TopEdge)
        qtFrame.setTop(std::min(qtFrame.top() + delta.y(), qtFrame.bottom() - minimum.height()));
    if (m_dragEdges & BottomEdge)
        qtFrame.setBottom(std::max(qtFrame.bottom() + delta.y(), qtFrame.top() + minimum.height()));
    return designRectFromQt(qtFrame, screenHeight);
}

void FloatingHUDPanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging) {
        updateCursor(edgesAt(event->position()));
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPointF delta = event->globalPosition() - m_pressGlobal;
    if (delta.isNull() && !m_dragMoved)
        return;
    m_dragMoved = true;
    if (m_liveResize)
        applyFrame(resizedFrame(delta), FrameChange::Other);
    else
        applyFrame(m_pressFrame.translated(delta.x(), -delta.y()), FrameChange::Other);
    event->accept();
}

void FloatingHUDPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    finishDrag();
}

void FloatingHUDPanel::hideEvent(QHideEvent* event)
{
    // A panel hidden in the middle of a drag never sees the button go up; without this it would
    // stay in its live resize and stop following its content.
    if (m_dragging)
        finishDrag();
    releasePicture();
    m_trimSoon.stop();
    m_shownFrameCheck.stop();
    m_shownFrame.reset();
    saveFrame();
    QWidget::hideEvent(event);
}

void FloatingHUDPanel::finishDrag()
{
    m_dragging = false;
    if (m_liveResize) {
        m_liveResize = false;
        if (m_trackingTop)
            m_preferredTop = m_frame.y() + m_frame.height();
        fitToContent();
        // Written once the resize is over, not at every step of it.
        saveFrame();
        if (m_dragMoved)
            emit userResized();
        return;
    }
    if (m_dragMoved) {
        m_movedByUser = true;
        saveFrame();
        emit userMoved();
    }
}

} // namespace ostrevane
