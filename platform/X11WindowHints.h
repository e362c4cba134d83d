#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <chrono>
#include <optional>

class QColor;
class QImage;
class QMargins;
class QRegion;
class QWindow;

namespace ostrevane {

// The few window-manager hints the floating panels need on X11: kept above other windows, shown on
// every desktop, and left out of the taskbar and the pager. On any other platform (Wayland, Qt's
// offscreen platform) there is no X connection: every call is a no-op that says so once in the log.
class X11WindowHints {
public:
    // Whether the program talks to an X server.
    static bool available();

    // Marks `window` above, sticky, skip-taskbar and skip-pager and puts it on all desktops. Works on
    // a window before it is mapped (the hints go into its properties, which the window manager reads
    // when mapping it) and on a mapped one (the window manager is asked through the root window).
    // Creates the native window when it has none. Returns whether the hints were sent.
    static bool applyFloatingHints(QWindow* window);

    // Keeps an ordinary window off the taskbar and the pager (`skip`) or puts it back, before or after
    // it is mapped. Returns whether the request was sent.
    static bool setSkipTaskbar(QWindow* window, bool skip);

    // Limits where `window` takes the pointer to `region` (in the window's device-independent pixels):
    // a press anywhere else goes to whatever lies below, as if the window were not there. The window
    // still looks the same; only its input shape changes. An empty region gives the whole window back
    // its input. Needs the X server's shape extension. Creates the native window when it has none.
    // Returns whether the shape was sent.
    static bool setInputShape(QWindow* window, const QRegion& region);
    // Limits what shows of `window` to `region` (its bounding shape), in the same way: a compositor draws nothing of it
    // outside, and a window manager that shapes its frame like the window shows nothing of the frame there either. An
    // empty region gives the whole window back.
    static bool setBoundingShape(QWindow* window, const QRegion& region);

    // Sets what the X server fills `window` with where the window is shown before the program has painted
    // there: when it is mapped, and in the room it gains as it grows, which the server shows at once while
    // the program paints it only after it has heard of the new size. Without it that room shows what the
    // server leaves there (white, under openbox). `color` is taken in the window's own visual: its alpha
    // counts only in a visual that has one (a see-through window under a compositor). Creates the native
    // window when it has none. Returns whether the background was sent.
    static bool setBackgroundColor(QWindow* window, const QColor& color);

    // Says which part of `window` is not the window as users see it: the room (device pixels) between the window's
    // edges and what it shows, where it draws its own shadow or nothing (`_GTK_FRAME_EXTENTS`). A window manager that
    // reads it snaps, tiles and places by what shows; a compositor may leave out its own shadow for such a window.
    // Empty margins take the hint away. Creates the native window when it has none. Returns whether it was sent.
    static bool setClientSideExtents(QWindow* window, const QMargins& room);

    // The window manager's frame around `window` where it holds the window alone, without decorations, at the
    // window's own size; 0 where the window has no frame or a frame with more in it. The window manager copies a
    // window's new shape to such a frame only on its own turn: until then the frame hides the room the window has
    // taken and shows its own fill (white, under openbox) in the room it has given up. Asks the X server.
    static unsigned long plainFrameOf(QWindow* window);
    // Gives `frame` (from plainFrameOf()) the window's shape, its look and its input, as the X server holds it
    // when it comes to this request. Only sends the request: nothing is waited for.
    static void shapeFrameLikeWindow(unsigned long frame, QWindow* window);

    // The window's size and its frame's (the window manager's parent window; none where the window sits on the root
    // window) as the X server holds them now, in device pixels. Asks the X server.
    struct ServerSizes {
        QSize window;
        std::optional<QSize> frame;
    };
    static std::optional<ServerSizes> serverSizes(QWindow* window);
    // Where the window's top-level window (its window manager's frame, or the window itself where it has none) stands
    // on the screen as the X server holds it now, in device pixels. Asks the X server.
    static std::optional<QRect> topLevelGeometry(QWindow* window);

    // A window that shows nothing and takes no input, over `area` of the screen (device pixels) for as long as it lives,
    // above every other. A compositor repaints what lies under it as it comes and again as it goes; nothing else notices
    // it. It asks compositors for no shadow (it is a desktop window to them). Does nothing without an X server or a
    // see-through visual.
    class RepaintUnder {
    public:
        explicit RepaintUnder(const QRect& area);
        ~RepaintUnder();
        RepaintUnder(const RepaintUnder&) = delete;
        RepaintUnder& operator=(const RepaintUnder&) = delete;

        bool isValid() const { return m_window != 0; }

    private:
        void* m_connection = nullptr;
        unsigned long m_window = 0;
        unsigned long m_colormap = 0;
    };

    // A picture kept on the X server, made for `window` from `image` (device pixels) ahead of the moment it is shown,
    // so that showing it is a copy the server makes at once. Invalid where the window's depth takes no such image (only
    // the 24- and 32-bit true-colour depths, 32 bits a pixel, are known here) or there is no X server.
    class WindowPicture {
    public:
        WindowPicture(QWindow* window, const QImage& image);
        ~WindowPicture();
        WindowPicture(const WindowPicture&) = delete;
        WindowPicture& operator=(const WindowPicture&) = delete;

        bool isValid() const { return m_pixmap != 0; }
        // Copies the picture onto the window with its top-left corner at `at` (device pixels). Only sends the request.
        void show(const QPoint& at) const;

    private:
        void* m_connection = nullptr;
        unsigned long m_window = 0;
        unsigned long m_pixmap = 0;
        unsigned long m_gc = 0;
        QSize m_size;
    };

    // While one lives, no other program's request is carried out by the X server: the window manager, a
    // compositor or a screen grab sees every change made meanwhile at once or not at all. Hold it for a
    // paint and a few requests, never across a wait for another program. A no-op without an X server. How long it
    // held the server, from its request to the one that ends it being sent, goes to the debug log
    // ("X11WindowHints": "held the X server for <ms> ms").
    class AllAtOnce {
    public:
        explicit AllAtOnce(QWindow* window);
        ~AllAtOnce();
        AllAtOnce(const AllAtOnce&) = delete;
        AllAtOnce& operator=(const AllAtOnce&) = delete;

    private:
        void* m_connection = nullptr;
        std::chrono::steady_clock::time_point m_since;
    };

    // Whether translucent top-level windows are shown as such: on X11 only while a compositing manager
    // runs (it owns the _NET_WM_CM_Sn selection); every other platform composites windows itself.
    static bool translucentWindowsShown();

private:
    static bool setShape(QWindow* window, const QRegion& region, int kind);
};

} // namespace ostrevane
