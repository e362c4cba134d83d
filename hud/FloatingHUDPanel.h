#pragma once

#include "platform/Clock.h"
#include "platform/X11WindowHints.h"
#include "ui/ShadowPainter.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRegion>
#include <QRectF>
#include <QSettings>
#include <QSizeF>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>

namespace ostrevane {

// The frameless window of every heads-up panel (the suggestion HUD, each pinned cue, the translation
// HUD). It floats above other windows on every desktop, stays out of the taskbar and the pager, shows
// without taking the focus (yet takes keys once clicked, for the ask field), shows its content's tooltips on
// hover though another window is active, is transparent around its content with rounded corners, and is
// moved by dragging its background and resized at its edges.
//
// Its content reports its natural height through contentHeightChanged(); the panel then takes that
// height while keeping its top edge where the user left it (see fittedPanelFrame()).
//
// Frames are in design coordinates (origin bottom-left, y upwards; see ScreenCoordinates.h) and are the
// panel as the user sees it: its card. While the panel has a shadow and the desktop composites windows,
// the window is larger by the room the shadow takes (shadowMargins()) and the panel paints the shadow
// there, from a cached blur. The panel keeps the frame it means to have and works from it; a move or
// resize that someone else makes (the window manager, a tool) is followed, while the late echoes of
// its own requests are recognised and ignored.
//
// On X11 a panel that knows how far its content reaches (setLargestContentSize()) keeps its window at that reach
// from the start: the card grows, shrinks and moves within the window, which is cut to the card (without a
// compositor) or see-through around it (with one), and a change of the card is shown in one step that no other
// program sees part-way. Asked of the window manager, a new size comes in steps it takes on its own turn, each
// shown as it is made: the frame at its new size with the window's old content, or the old frame with the new.
// Only what passes the reach (a move, another width, content taller than foreseen) asks it for a new geometry.
//
// To the rest of the desktop (a compositor that draws windows' shadows, a window manager that snaps windows to others'
// edges) the window is what it covers, so once the card has held still a moment the window is cut back to the card and
// its shadow's room below and to the right. A card that then needs more room has the window asked for at its reach
// again while it goes on showing the picture it had, cut to the card it had; once the window and its frame have that
// size, the new card is shown in one step as above.
//
// A remembered frame is written when a move or resize ends, when the panel hides and when it goes, never
// at every step of a drag or at every fit.
class FloatingHUDPanel : public QWidget {
    Q_OBJECT

public:
    // Whether the window may appear in screen captures. Only recorded: nothing on Linux can keep a
    // window out of a capture (see captureExclusionAvailable()).
    enum class SharingType { None = 0, ReadOnly = 1 };
    Q_ENUM(SharingType)

    // Width of the band along each edge where a drag resizes instead of moving.
    static constexpr int kResizeEdgePx = 6;

    // A panel with the frame (0, 0, size); not shown.
    explicit FloatingHUDPanel(const QSizeF& size);
    ~FloatingHUDPanel() override;

    // The hosted view, which fills the panel and follows its size. The panel takes ownership.
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    QRectF frame() const { return m_frame; }
    // Moves and sizes the window at once. Like a move by the user, a new origin becomes the kept top
    // edge once the content has reported a height.
    void setFrame(const QRectF& frame);

    // Entry for the content's natural height (points, greater than 0). Fits the panel, unless the user
    // is dragging one of its edges: then the height is kept for when the drag ends.
    void contentHeightChanged(qreal height);
    // Takes the last reported height under the kept top edge; nothing before the first report.
    void fitToContent();

    std::optional<qreal> wantedContentHeight() const { return m_wantedContentHeight; }
    // The top edge (design y of the frame's top) that fits keep.
    std::optional<qreal> preferredTop() const { return m_preferredTop; }
    void setPreferredTop(qreal top) { m_preferredTop = top; }

    // The size its content reaches at its fullest (points; 0 where not known), such as a session's longest
    // list under its widest header. The panel does not take it; it only says where the panel will reach
    // (largestFrame()).
    QSizeF largestContentSize() const { return m_largestContentSize; }
    void setLargestContentSize(const QSizeF& size) { m_largestContentSize = size.expandedTo(QSizeF(0, 0)); }
    // The frame the panel grows to with its content at its fullest, at least its present size: under its
    // kept top edge, pushed up from the bottom of its screen's visible area as a fit would push it, and, where
    // the wider panel would pass the right edge of that area, moved left onto it.
    QRectF largestFrame() const;

    // True while the user drags one of the panel's edges.
    bool inLiveResize() const { return m_liveResize; }
    // Whether the user has ever dragged the panel to a new place.
    bool movedByUser() const { return m_movedByUser; }
    // The least size the user can resize it to: its content's least width (at least 44) by 44.
    QSizeF minimumFrameSize() const;

    // Remembers the frame under `name` in `settings` from now on; when a frame is already stored
    // under that name and it is still on a screen, the panel moves there at once. An empty name stops
    // remembering.
    void setFrameAutosaveName(const QString& name, QSettings* settings);
    QString frameAutosaveName() const { return m_autosaveName; }
    // Writes the frame under the autosave name now, when it changed since the last write.
    void saveFrame();

    // Whether new pinned-cue panels open clear of this one (the suggestion and translation HUDs).
    bool keepsPinnedCuesClear() const { return m_keepsPinnedCuesClear; }
    void setKeepsPinnedCuesClear(bool keep) { m_keepsPinnedCuesClear = keep; }

    // Shows the panel above other windows without taking the focus from the active window.
    void orderFront();
    // Shows the panel and gives it the keyboard focus.
    void makeKeyAndOrderFront();
    void orderOut();

    SharingType sharingType() const { return m_sharingType; }
    void setSharingType(SharingType type) { m_sharingType = type; }
    // The stealth rule turns it off. It shows only where windows can be see-through (translucent()).
    bool hasShadow() const { return m_hasShadow; }
    void setHasShadow(bool shadow);
    // The shadow's look (colour, spread, offset); its corners follow cornerRadius().
    void setShadow(const QColor& color, qreal blurRadius, QPointF offset);
    const ShadowPainter& shadowPainter() const { return m_shadow; }
    // The room around the frame that the window takes for the shadow now (none without a shadow): the
    // shadow's spread, cut where it would pass the edge of the screen's visible area.
    QMargins shadowMargins() const { return m_band; }
    // The room from the window's edges to the card's: the shadow's, and where the window reaches past the card
    // (see the class comment).
    QMargins cardMargins() const { return m_room; }

    // Radius of the rounded window shape, matching the content's card.
    qreal cornerRadius() const { return m_cornerRadiusPx; }
    void setCornerRadius(qreal radiusPx);
    // The colour the content fills its card with (invalid: none given), which the window shows where it has
    // grown until the content is painted there.
    QColor cardColor() const { return m_cardColor; }
    void setCardColor(const QColor& color);
    // True when the window is see-through around its content (a compositor runs); otherwise the
    // window is cut to a rounded shape. Either way it takes the pointer only on its card: on X11 a
    // see-through window's input shape is the card's rounded rectangle, kept in step with resizes, so
    // a click on the shadow around it reaches the window below.
    bool translucent() const { return m_translucent; }

signals:
    // The user dragged the panel to a new place (once per drag, when the button is released).
    void userMoved();
    // The user finished dragging one of its edges.
    void userResized();
    void hasShadowChanged(bool shadow);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class FrameChange { Fit, Other };
    enum Edge { NoEdge = 0, LeftEdge = 1, RightEdge = 2, TopEdge = 4, BottomEdge = 8 };

    void applyFrame(const QRectF& frame, FrameChange change);
    // Keeps the width and left edge the panel was given, which fits widen only while the content needs it.
    void holdFrame(const QRectF& previous, const QRectF& frame);
    // Lays the content out now for whatever changed in it, rather than on a later turn of the event loop.
    void settleContentLayout();
    void finishDrag();
    // Puts the window around the frame: for a fit within the window's reach, by moving the card inside the window
    // (showCardChange()); otherwise by asking for the window's geometry anew.
    void placeWindow(FrameChange change = FrameChange::Other);
    // Whether the window reaches past its card, to where the content may grow (see the class comment).
    bool reachesAhead() const;
    // The window's geometry for `card` (both in Qt's coordinates).
    QRect windowFor(const QRect& card) const;
    // Shows the card's new place and size in the window at once: laid out, cut to, painted, in one step.
    void showCardChange();
    // Keeps showing the window's picture as it is, cut to the card it shows, while the window is asked for at `window`.
    void holdPicture(const QRect& window);
    // Whether the window asked for has come (see holdPicture()); shows the new card once it has.
    void checkWindowCame();
    void releasePicture();
    // Cuts the window back to its card and the shadow's room below and to the right once the card has held still.
    void trimWindow();
    // The room from the window's edges to the card's, as the content's margins; and as the window says it of itself.
    void setRoom(const QMargins& room);
    void sendRoom();
    // Once the window is on screen after a show: gives its frame another size, for a moment, and once it has that size
    // repaints where the frame stood (see m_shownFrame).
    void unshadowShownFrame();
    void checkShownFrame();
    void updateShadowMargins();
    // The shadow's room around `card` (Qt coordinates) that the window takes.
    QMargins bandAround(const QRect& card) const;
    // The card's rounded rectangle, in the window's coordinates.
    QRegion cardShape() const;
    // Cuts the window to its card: its look and its input without a compositor, its input alone with one.
    void updateMask();
    // What the window shows where it has grown before its content is painted there: the card's colour over the
    // window's own where the window is cut to its card; nothing (see-through) under a compositor, where the
    // window is larger than its card by the shadow's room.
    QColor windowFill() const;
    // Has the X server fill the window with windowFill() wherever the window shows before it is painted.
    void updateWindowBackground();
    // A geometry the window got that this panel did not ask for: someone else moved or sized it.
    void followWindowGeometry();
    bool isOwnRequest(const QRect& geometry);
    QRectF frameArea() const;
    int edgesAt(QPointF localPos) const;
    void updateCursor(int edges);
    QRectF resizedFrame(QPointF delta) const;

    QWidget* m_content = nullptr;
    QRectF m_frame;
    // The left edge and width the panel was given (by the user, a stored frame or its owner), without the
    // widening its content asks for.
    qreal m_heldLeft;
    qreal m_heldWidth;
    bool m_widthCheckDue = false;
    std::optional<qreal> m_wantedContentHeight;
    std::optional<qreal> m_preferredTop;
    QSizeF m_largestContentSize;
    // Set at the first height report: from then on moves and ended resizes update the kept top.
    bool m_trackingTop = false;

    bool m_liveResize = false;
    bool m_movedByUser = false;
    int m_dragEdges = NoEdge;
    bool m_dragging = false;
    bool m_dragMoved = false;
    QPointF m_pressGlobal;
    QRectF m_pressFrame;

    QString m_autosaveName;
    QPointer<QSettings> m_settings;
    bool m_frameDirty = false;
    // A geometry the window got from someone else is followed once it has held a moment.
    QTimer m_followSoon;
    // The window geometries this panel asked for lately, with when: their echoes are not moves.
    std::deque<std::pair<QRect, SteadyTime>> m_requested;

    bool m_keepsPinnedCuesClear = false;
    SharingType m_sharingType = SharingType::ReadOnly;
    bool m_hasShadow = true;
    ShadowPainter m_shadow;
    QMargins m_shadowMargins; // the shadow's whole spread, while it shows
    QMargins m_band;          // the part of it the window takes where it is
    QMargins m_room;          // from the window's edges to the card's: the band, and the reach below and above
    qreal m_cornerRadiusPx = 14;
    QColor m_cardColor;
    bool m_translucent = false;
    // The native window, watched for the moment it is first on screen after each show.
    QPointer<QWindow> m_watchedWindow;
    bool m_inputShapeOwed = false;
    // The window manager's frame around the window as last looked up (0: none to shape), for the window's size then:
    // looked up again once the window is shown anew or has another size, not at every change of its card. None found is
    // looked for again: a frame on its way to the window's size is not yet one to shape.
    std::optional<unsigned long> m_plainFrame;
    QSize m_plainFrameFor;
    // While a larger window is on its way: the picture the window showed (a child over everything), the card it showed
    // (in the window's coordinates, which the window stays cut to), the window asked for, since when, and when it came.
    QWidget* m_heldPicture = nullptr;
    std::optional<QRect> m_heldCard;
    std::optional<QRect> m_awaitedWindow;
    SteadyTime m_awaitedSince{};
    std::optional<SteadyTime> m_windowCameAt;
    QTimer m_awaitCheck;
    // Under a compositor the window is cut to the picture held meanwhile (and the window manager's frame to it): the
    // frame shows its own fill where the window has not grown yet.
    bool m_boundingHeld = false;
    QTimer m_trimSoon;
    // A compositor may take a window's frame, as it is mapped, for one it draws a shadow around, keep that shadow until
    // the frame changes size, and leave its pixels where nothing repaints after (xcompmgr): where the frame stood when
    // the window was shown (device pixels), its size then, since when it is watched, and the repaint over it.
    std::optional<QRect> m_shownFrame;
    QSize m_shownFrameSize;
    SteadyTime m_shownSince{};
    QTimer m_shownFrameCheck;
    std::unique_ptr<X11WindowHints::RepaintUnder> m_repaintUnder;
    QTimer m_repaintUnderEnd;
};

} // namespace ostrevane
