/*
 * Sets window-manager hints and server-side shapes on Qt windows through Qt's own xcb connection,
 * and reads back what the server knows of their sizes and frames. Every call first finds that
 * connection and gives up (false, 0 or nullopt) when the platform has none or no window is given.
 * State hints take one of two routes depending on the window's map state: before mapping they are
 * written as properties, and after mapping they are asked of the window manager by client messages
 * to the root. Most calls send all their requests before waiting on any reply, so the waits
 * overlap. Three RAII helpers hold server resources or the server grab for their lifetime, and
 * only their constructors reach the server when there is a connection. Requests are flushed before
 * returning so that they take effect at once.
 */
#include "platform/X11WindowHints.h"

#include "platform/Logging.h"

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QMargins>
#include <QRegion>
#include <QWindow>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

OSTREVANE_LOGGING_CATEGORY(lcX11WindowHints, "X11WindowHints")

namespace ostrevane {

namespace {

// xcb allocates each reply with malloc and leaves it to the caller, so XcbReply frees it with free
// when it goes out of scope.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// The offscreen and Wayland platforms have no X connection; nothing here may touch one then.
xcb_connection_t* x11Connection()
{
    // qGuiApp is null before the QGuiApplication exists and after it is destroyed.
    auto* app = qGuiApp;
    if (!app)
        return nullptr;
    // The native interface is null on any platform other than xcb.
    auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

void sayUnavailableOnce()
{
    static std::once_flag once;
    // Logged once per process however many windows ask.
    std::call_once(once, [] {
        qCInfo(lcX11WindowHints).noquote()
            << "window-manager hints are not available on the" << QGuiApplication::platformName()
            << "platform: floating panels keep the platform's defaults";
    });
}

// The connection through which `window` is changed; null when there is no window, or no X server
// (said once).
xcb_connection_t* connectionToChange(const QWindow* window)
{
    // A missing connection is reported even when no window is given; a null window with a
    // connection returns null without a message.
    xcb_connection_t* connection = x11Connection();
    if (!connection) {
        sayUnavailableOnce();
        return nullptr;
    }
    return window ? connection : nullptr;
}

// DISPLAY is "host:display.screen"; the screen number defaults to 0.
int defaultScreenNumber()
{
    // ":0" has no dot after its colon and gives 0; "host:1.2" has its colon at 4 and dot at 6, so
    // mid gives "2" and the result is 2; a screen part that is not a number reads as 0.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    const qsizetype dot = display.indexOf('.', colon + 1);
    return colon >= 0 && dot > colon ? display.mid(dot + 1).toInt() : 0;
}

const xcb_screen_t* defaultScreen(xcb_connection_t* connection)
{
    int number = defaultScreenNumber();
    // The number counts down once per screen, so a screen number past the last one gives null.
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem; xcb_screen_next(&screens)) {
        if (number-- == 0)
            return screens.data;
    }
    return nullptr;
}

// Indexes the atom arrays; AtomCount sizes them, and the order here must match the order of names
// in internAtoms.
enum Atom { State, StateAbove, StateSticky, StateSkipTaskbar, StateSkipPager, Desktop, AtomCount };

std::array<xcb_atom_t, AtomCount> internAtoms(xcb_connection_t* connection)
{
    static constexpr std::array<const char*, AtomCount> names = {
        "_NET_WM_STATE", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
        "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_DESKTOP"};
    // All six intern requests go out before any reply is awaited, so they cost one round trip.
    std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
    for (size_t i = 0; i < names.size(); ++i)
        cookies[i] = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
    std::array<xcb_atom_t, AtomCount> atoms{};
    for (size_t i = 0; i < names.size(); ++i) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[i], nullptr));
        // A failed intern leaves NONE; callers check for it before using the atom.
        atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    return atoms;
}

// These are EWMH's values: 0xFFFFFFFF for every desktop, 1 for the add action, and 1 for a normal
// application as the source of a request.
constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr uint32_t kNetWmStateAdd = 1;
constexpr uint32_t kSourceApplication = 1;

// Before mapping, the hints are properties of the window. Qt writes its own _NET_WM_STATE entries
// (above, for the stays-on-top flag) when it maps the window and merges them with what is there.
void setOnUnmappedWindow(xcb_connection_t* connection, xcb_window_t window,
                         const std::array<xcb_atom_t, AtomCount>& atoms)
{
    std::vector<xcb_atom_t> states;
    // The current list is read so entries already there, such as Qt's own, are kept; up to 1024
    // 32-bit units are fetched.
    const auto cookie = xcb_get_property(connection, 0, window, atoms[State], XCB_ATOM_ATOM, 0, 1024);
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
    // An absent property comes back with type NONE and format 0, leaving the list empty.
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* existing = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        // The value length is in bytes, so dividing by the atom size gives the number of entries.
        states.assign(existing, existing + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
    }
    // Only entries not yet present are added, so calling this twice writes no duplicates.
    for (const Atom wanted : {StateAbove, StateSticky, StateSkipTaskbar, StateSkipPager}) {
        if (std::find(states.begin(), states.end(), atoms[wanted]) == states.end())
            states.push_back(atoms[wanted]);
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms[State], XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(states.size()), states.data());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, atoms[Desktop], XCB_ATOM_CARDINAL, 32, 1,
                        &kAllDesktops);
}

void sendToRoot(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, xcb_atom_t type,
                std::array<uint32_t, 5> data)
{
    // Zero-filled so the data fields that are not set go out as 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    std::memcpy(event.data.data32, data.data(), sizeof(event.data.data32));
    // EWMH requires these two masks and no propagation for requests sent to the root window.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
}

// Once mapped, the window manager owns the state: it is asked through client messages to the root.
void requestOnMappedWindow(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window,
                           const std::array<xcb_atom_t, AtomCount>& atoms)
{
    // One _NET_WM_STATE message carries at most two states (data[1] and data[2]), so the four
    // states take two messages; data[3] is the source.
    sendToRoot(connection, root, window, atoms[State],
               {kNetWmStateAdd, atoms[StateAbove], atoms[StateSticky], kSourceApplication, 0});
    sendToRoot(connection, root, window, atoms[State],
               {kNetWmStateAdd, atoms[StateSkipTaskbar], atoms[StateSkipPager], kSourceApplication, 0});
    // For _NET_WM_DESKTOP, data[0] is the desktop and data[1] the source.
    sendToRoot(connection, root, window, atoms[Desktop], {kAllDesktops, kSourceApplication, 0, 0, 0});
}

} // namespace

bool X11WindowHints::available()
{
    return x11Connection() != nullptr;
}

bool X11WindowHints::applyFloatingHints(QWindow* window)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto atoms = internAtoms(connection);
    // If any atom failed to intern, nothing is sent at all.
    for (const xcb_atom_t atom : atoms) {
        if (atom == XCB_ATOM_NONE)
            return false;
    }

    const auto geometryCookie = xcb_get_geometry(connection, id);
    const auto attributesCookie = xcb_get_window_attributes(connection, id);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    if (!geometry || !attributes)
        return false;

    // The map state picks the route, and the root taken from the geometry reply is where the
    // client messages go.
    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED)
        setOnUnmappedWindow(connection, id, atoms);
    else
        requestOnMappedWindow(connection, geometry->root, id, atoms);
    xcb_flush(connection);
    return true;
}

bool X11WindowHints::setSkipTaskbar(QWindow* window, bool skip)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto atoms = internAtoms(connection);
    // Only the three atoms this call uses need to exist.
    if (atoms[State] == XCB_ATOM_NONE || atoms[StateSkipTaskbar] == XCB_ATOM_NONE || atoms[StateSkipPager] == XCB_ATOM_NONE)
        return false;
    const auto geometryCookie = xcb_get_geometry(connection, id);
    const auto attributesCookie = xcb_get_window_attributes(connection, id);
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(connection, geometryCookie, nullptr));
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, attributesCookie, nullptr));
    if (!geometry || !attributes)
        return false;

    if (attributes->map_state == XCB_MAP_STATE_UNMAPPED) {
        std::vector<xcb_atom_t> states;
        const auto cookie = xcb_get_property(connection, 0, id, atoms[State], XCB_ATOM_ATOM, 0, 1024);
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
            const auto* existing = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
            states.assign(existing, existing + xcb_get_property_value_length(reply.get()) / sizeof(xcb_atom_t));
        }
        // When skipping, each state is added if it is missing; otherwise it is removed if present.
        // erase drops only the first occurrence.
        for (const Atom atom : {StateSkipTaskbar, StateSkipPager}) {
            const auto at = std::find(states.begin(), states.end(), atoms[atom]);
            if (skip && at == states.end())
                states.push_back(atoms[atom]);
            else if (!skip && at != states.end())
                states.erase(at);
        }
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atoms[State], XCB_ATOM_ATOM, 32,
                            static_cast<uint32_t>(states.size()), states.data());
    } else {
        // EWMH's remove action.
        constexpr uint32_t kNetWmStateRemove = 0;
        sendToRoot(connection, geometry->root, id, atoms[State],
                   {skip ? kNetWmStateAdd : kNetWmStateRemove, atoms[StateSkipTaskbar], atoms[StateSkipPager],
                    kSourceApplication, 0});
    }
    xcb_flush(connection);
    return true;
}

bool X11WindowHints::setInputShape(QWindow* window, const QRegion& region)
{
    return setShape(window, region, XCB_SHAPE_SK_INPUT);
}

bool X11WindowHints::setBoundingShape(QWindow* window, const QRegion& region)
{
    return setShape(window, region, XCB_SHAPE_SK_BOUNDING);
}

bool X11WindowHints::setShape(QWindow* window, const QRegion& region, int kind)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection)
        return false;
    // The extension's presence is checked first, so a server without it gets no shape requests.
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present) {
        static std::once_flag once;
        std::call_once(once, [] {
            qCInfo(lcX11WindowHints) << "the X server has no shape extension: panels take clicks on their shadows too";
        });
        return false;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    // A mask of None removes the shape of that kind, so an empty region restores the whole window
    // rather than leaving an empty one.
    if (region.isEmpty()) {
        xcb_shape_mask(connection, XCB_SHAPE_SO_SET, static_cast<xcb_shape_kind_t>(kind), id, 0, 0, XCB_PIXMAP_NONE);
        xcb_flush(connection);
        return true;
    }
    // X11 counts in device pixels; a rectangle is widened to whole pixels so no edge of it is lost.
    const qreal ratio = window->devicePixelRatio();
    std::vector<xcb_rectangle_t> rectangles;
    rectangles.reserve(static_cast<size_t>(region.rectCount()));
    for (const QRect& rect : region) {
        // With ratio 1.5, the rectangle (1,1 3x3) becomes (1.5,1.5 4.5x4.5), and the aligned
        // rectangle (1,1 5x5) covers all of it.
        const QRect device = QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio)
                                 .toAlignedRect();
        rectangles.push_back(xcb_rectangle_t{static_cast<int16_t>(device.x()), static_cast<int16_t>(device.y()),
                                             static_cast<uint16_t>(device.width()),
                                             static_cast<uint16_t>(device.height())});
    }
    // SO_SET replaces any earlier shape of this kind with these rectangles, placed at offset 0,0.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, static_cast<xcb_shape_kind_t>(kind), XCB_CLIP_ORDERING_UNSORTED, id, 0, 0,
                         static_cast<uint32_t>(rectangles.size()), rectangles.data());
    xcb_flush(connection);
    return true;
}

bool X11WindowHints::setClientSideExtents(QWindow* window, const QMargins& room)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection)
        return false;
    static constexpr const char* name = "_GTK_FRAME_EXTENTS";
    // The atom is kept across calls once an intern has succeeded; a failed intern leaves it NONE,
    // so the next call tries again.
    static xcb_atom_t atom = XCB_ATOM_NONE;
    if (atom == XCB_ATOM_NONE) {
        XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
        if (!reply)
            return false;
        atom = reply->atom;
    }
    const auto id = static_cast<xcb_window_t>(window->winId());
    // All-zero margins remove the property instead of writing four zeros.
    if (room.isNull()) {
        xcb_delete_property(connection, id, atom);
    } else {
        // Negative margins are written as 0.
        const auto side = [](int pixels) { return static_cast<uint32_t>(std::max(0, pixels)); };
        const std::array<uint32_t, 4> extents{side(room.left()), side(room.right()), side(room.top()),
                                              side(room.bottom())};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom, XCB_ATOM_CARDINAL, 32, 4, extents.data());
    }
    xcb_flush(connection);
    return true;
}

unsigned long X11WindowHints::plainFrameOf(QWindow* window)
{
    xcb_connection_t* connection = connectionToChange(window);
    // A window with no platform window yet gives 0 without asking the server.
    if (!connection || !window->handle())
        return 0;
    const xcb_query_extension_reply_t* shape = xcb_get_extension_data(connection, &xcb_shape_id);
    if (!shape || !shape->present)
        return 0;
    const auto id = static_cast<xcb_window_t>(window->winId());
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
    // A window whose parent is the root has no frame from a reparenting window manager.
    if (!tree || tree->parent == XCB_WINDOW_NONE || tree->parent == tree->root)
        return 0;
    const xcb_window_t frame = tree->parent;
    const auto ownCookie = xcb_get_geometry(connection, id);
    const auto frameCookie = xcb_get_geometry(connection, frame);
    const auto childrenCookie = xcb_query_tree(connection, frame);
    XcbReply<xcb_get_geometry_reply_t> own(xcb_get_geometry_reply(connection, ownCookie, nullptr));
    XcbReply<xcb_get_geometry_reply_t> framed(xcb_get_geometry_reply(connection, frameCookie, nullptr));
    XcbReply<xcb_query_tree_reply_t> children(xcb_query_tree_reply(connection, childrenCookie, nullptr));
    if (!own || !framed || !children)
        return 0;
    // A frame that is the window's size, with the window at its corner, draws nothing of its own that shows: the
    // window's shape is all of its shape. Anything else (a title bar, a border) the window manager shapes itself.
    if (own->x != 0 || own->y != 0 || own->border_width != 0 || own->width != framed->width
        || own->height != framed->height)
        return 0;
    // Nothing in the frame but the window and the window manager's own (its fill below the window): the ids a
    // program makes share the bits above the server's per-program mask.
    const uint32_t perProgram = xcb_get_setup(connection)->resource_id_mask;
    const auto* inFrame = xcb_query_tree_children(children.get());
    const int count = xcb_query_tree_children_length(children.get());
    for (int i = 0; i < count; ++i) {
        if (inFrame[i] != id && (inFrame[i] & ~perProgram) != (frame & ~perProgram))
            return 0;
    }
    // Returned as an id for shapeFrameLikeWindow; 0 stands for no plain frame.
    return frame;
}

void X11WindowHints::shapeFrameLikeWindow(unsigned long frame, QWindow* window)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection || frame == 0)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    // Copies the window's bounding shape onto the frame's bounding shape and its input shape onto
    // the frame's input shape, at offset 0,0, which holds only for a frame found by plainFrameOf.
    // Nothing is flushed here, so these requests go out with the next flush on the connection.
    for (const xcb_shape_kind_t kind : {XCB_SHAPE_SK_BOUNDING, XCB_SHAPE_SK_INPUT})
        xcb_shape_combine(connection, XCB_SHAPE_SO_SET, kind, kind, static_cast<xcb_window_t>(frame), 0, 0, id);
}

std::optional<X11WindowHints::ServerSizes> X11WindowHints::serverSizes(QWindow* window)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection || !window->handle())
        return std::nullopt;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto treeCookie = xcb_query_tree(connection, id);
    const auto ownCookie = xcb_get_geometry(connection, id);
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, treeCookie, nullptr));
    XcbReply<xcb_get_geometry_reply_t> own(xcb_get_geometry_reply(connection, ownCookie, nullptr));
    if (!tree || !own)
        return std::nullopt;
    // The frame stays nullopt when the window was not reparented.
    ServerSizes sizes{QSize(own->width, own->height), std::nullopt};
    if (tree->parent != XCB_WINDOW_NONE && tree->parent != tree->root) {
        XcbReply<xcb_get_geometry_reply_t> frame(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, tree->parent), nullptr));
        // A frame whose geometry cannot be read fails the whole answer, not just the frame size.
        if (!frame)
            return std::nullopt;
        sizes.frame = QSize(frame->width, frame->height);
    }
    return sizes;
}

std::optional<QRect> X11WindowHints::topLevelGeometry(QWindow* window)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection || !window->handle())
        return std::nullopt;
    // Up from the window to the root's child: a window manager nests its frames a level or two deep at most.
    auto id = static_cast<xcb_window_t>(window->winId());
    // After eight parents without reaching the root's child, the result is nullopt.
    for (int level = 0; level < 8; ++level) {
        XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, id), nullptr));
        if (!tree)
            return std::nullopt;
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
            XcbReply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
            if (!geometry)
                return std::nullopt;
            // The parent is the root, so x and y are root coordinates; the border counts on both
            // sides, so 200x100 with border 1 gives 202x102.
            return QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                         geometry->height + 2 * geometry->border_width);
        }
        id = tree->parent;
    }
    return std::nullopt;
}

X11WindowHints::RepaintUnder::RepaintUnder(const QRect& area)
{
    xcb_connection_t* connection = x11Connection();
    if (!connection)
        return;
    const xcb_screen_t* screen = defaultScreen(connection);
    if (!screen)
        return;
    // Only the part on the default screen is used; if none of the area is on it, nothing is
    // created and the members stay unset.
    const QRect onScreen = area.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
    if (onScreen.isEmpty())
        return;
    // See-through: a visual with an alpha channel, whose pixel 0 is clear.
    xcb_visualid_t visual = XCB_NONE;
    // The search stops at the first TrueColor visual of depth 32.
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem && visual == XCB_NONE;
         xcb_depth_next(&depths)) {
        if (depths.data->depth != 32)
            continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                visual = visuals.data->visual_id;
                break;
            }
        }
    }
    if (visual == XCB_NONE)
        return;
    static constexpr const char* typeName = "_NET_WM_WINDOW_TYPE";
    static constexpr const char* desktopName = "_NET_WM_WINDOW_TYPE_DESKTOP";
    const auto typeCookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(typeName)), typeName);
    const auto desktopCookie =
        xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(desktopName)), desktopName);
    XcbReply<xcb_intern_atom_reply_t> type(xcb_intern_atom_reply(connection, typeCookie, nullptr));
    XcbReply<xcb_intern_atom_reply_t> desktop(xcb_intern_atom_reply(connection, desktopCookie, nullptr));
    // A window whose visual is not its parent's needs its own colormap and border pixel, or the
    // server refuses to create it.
    const xcb_colormap_t colormap = xcb_generate_id(connection);
    xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
    const xcb_window_t id = xcb_generate_id(connection);
    // Left alone by the window manager, filled clear by the server when mapped.
    const std::array<uint32_t, 4> values{0, 0, 1, colormap};
    xcb_create_window(connection, 32, id, screen->root, static_cast<int16_t>(onScreen.x()),
                      static_cast<int16_t>(onScreen.y()), static_cast<uint16_t>(onScreen.width()),
                      static_cast<uint16_t>(onScreen.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                      values.data());
    if (type && desktop) {
        // The window is typed as a desktop window only when both atoms were interned; the window
        // is still made without them.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, type->atom, XCB_ATOM_ATOM, 32, 1, &desktop->atom);
    }
    // A press meant for what lies below goes there.
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, id, 0, 0, 0,
                         nullptr);
    // While mapped, the window covers the area. Destroying it in the destructor uncovers the area,
    // and the server then has the windows below repaint it.
    xcb_map_window(connection, id);
    xcb_flush(connection);
    // Set only once everything was sent; the destructor does nothing while m_window is unset.
    m_connection = connection;
    m_window = id;
    m_colormap = colormap;
}

X11WindowHints::RepaintUnder::~RepaintUnder()
{
    if (!m_window)
        return;
    // Qt's connection is gone once the application is: the server has taken the window with it.
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    // If Qt's connection is no longer the one the window was made on, nothing is sent on the old
    // one.
    if (connection != x11Connection())
        return;
    xcb_destroy_window(connection, static_cast<xcb_window_t>(m_window));
    xcb_free_colormap(connection, static_cast<xcb_colormap_t>(m_colormap));
    xcb_flush(connection);
}

X11WindowHints::WindowPicture::WindowPicture(QWindow* window, const QImage& image)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection || !window->handle() || image.isNull())
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    if (!geometry)
        return;
    // A 24-bit window takes Qt's RGB32 and a 32-bit (see-through) one its premultiplied ARGB32 as they lie in memory, where
    // the server keeps such pixels in 32 bits, least significant byte first.
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // Only least-significant-byte-first servers and 24- or 32-bit windows are handled; others get
    // no picture.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || (geometry->depth != 24 && geometry->depth != 32))
        return;
    bool fits = false;
    // The last format listed for the depth decides: it must hold each pixel in 32 bits and pad
    // rows to 32 bits, as Qt's rows are padded to 4 bytes.
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        if (formats.data->depth == geometry->depth)
            fits = formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
    }
    if (!fits)
        return;
    const QImage pixels = image.convertToFormat(geometry->depth == 32 ? QImage::Format_ARGB32_Premultiplied
                                                                       : QImage::Format_RGB32);
    // Larger images would not fit the 16-bit sizes and offsets of the requests below.
    if (pixels.width() > 32767 || pixels.height() > 32767)
        return;
    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    xcb_create_pixmap(connection, geometry->depth, pixmap, id, static_cast<uint16_t>(pixels.width()),
                      static_cast<uint16_t>(pixels.height()));
    const uint32_t noExposures = 0;
    // With graphics exposures off, copying from the pixmap produces no GraphicsExpose or NoExpose
    // events.
    xcb_create_gc(connection, gc, pixmap, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    // As many rows a request as the server takes, less the request's own header.
    const auto stride = static_cast<uint32_t>(pixels.bytesPerLine());
    // The server gives its maximum request length in 4-byte units.
    const uint64_t requestBytes = uint64_t{xcb_get_maximum_request_length(connection)} * 4;
    // With 65535 units (262140 bytes) less 64 and a 1000-pixel row of 4000 bytes, 65 rows go in
    // each request; at least one row goes even if it does not fit.
    const auto rowsEach = static_cast<int>(std::max<uint64_t>(1, (requestBytes - 64) / stride));
    for (int row = 0; row < pixels.height(); row += rowsEach) {
        const int rows = std::min(rowsEach, pixels.height() - row);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(pixels.width()),
                      static_cast<uint16_t>(rows), 0, static_cast<int16_t>(row), 0, geometry->depth,
                      stride * static_cast<uint32_t>(rows), pixels.constScanLine(row));
    }
    // Set only once the picture is uploaded; show and the destructor do nothing otherwise.
    m_connection = connection;
    m_window = id;
    m_pixmap = pixmap;
    m_gc = gc;
    m_size = pixels.size();
}

X11WindowHints::WindowPicture::~WindowPicture()
{
    if (!m_pixmap)
        return;
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    xcb_free_gc(connection, static_cast<xcb_gcontext_t>(m_gc));
    xcb_free_pixmap(connection, static_cast<xcb_pixmap_t>(m_pixmap));
    xcb_flush(connection);
}

void X11WindowHints::WindowPicture::show(const QPoint& at) const
{
    if (!m_pixmap)
        return;
    // Copies the whole picture to the window with its top-left corner at `at`; nothing is flushed
    // here, so the copy goes out with the next flush.
    xcb_copy_area(static_cast<xcb_connection_t*>(m_connection), static_cast<xcb_pixmap_t>(m_pixmap),
                  static_cast<xcb_window_t>(m_window), static_cast<xcb_gcontext_t>(m_gc), 0, 0,
                  static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()),
                  static_cast<uint16_t>(m_size.width()), static_cast<uint16_t>(m_size.height()));
}

X11WindowHints::AllAtOnce::AllAtOnce(QWindow* window)
{
    xcb_connection_t* connection = window ? x11Connection() : nullptr;
    if (!connection)
        return;
    m_since = std::chrono::steady_clock::now();
    // Until the destructor ungrabs, the server handles no other client's requests; m_since times
    // the hold for the log.
    xcb_grab_server(connection);
    m_connection = connection;
}

X11WindowHints::AllAtOnce::~AllAtOnce()
{
    if (!m_connection)
        return;
    auto* connection = static_cast<xcb_connection_t*>(m_connection);
    // Flushed at once so the other clients resume without waiting on this program's next flush.
    xcb_ungrab_server(connection);
    xcb_flush(connection);
    qCDebug(lcX11WindowHints, "held the X server for %.3f ms",
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_since).count());
}

bool X11WindowHints::setBackgroundColor(QWindow* window, const QColor& color)
{
    xcb_connection_t* connection = connectionToChange(window);
    if (!connection)
        return false;
    const auto id = static_cast<xcb_window_t>(window->winId());
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr));
    if (!attributes)
        return false;
    // The pixel is the colour in the window's visual: each channel in its mask, and in a 32-bit visual the
    // alpha in the bits the colours leave, the colours premultiplied by it.
    const xcb_visualtype_t* visual = nullptr;
    int depth = 0;
    // Every screen's visuals are searched for the window's visual id, and its depth is noted with
    // it.
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem && !visual;
         xcb_screen_next(&screens)) {
        for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem && !visual;
             xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == attributes->visual) {
                    visual = visuals.data;
                    depth = depths.data->depth;
                    break;
                }
            }
        }
    }
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
        return false;
    // Scales the 0..1 value to the mask's width and shifts it into place: mask 0x00FF0000 gives
    // shift 16 and most 255, so 0.5 becomes lround(127.5) = 128, or 0x00800000.
    const auto channel = [](uint32_t mask, double value) -> uint32_t {
        if (mask == 0)
            return 0;
        const int shift = std::countr_zero(mask);
        const uint32_t most = mask >> shift;
        return (static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * most)) << shift) & mask;
    };
    const uint32_t colorBits = visual->red_mask | visual->green_mask | visual->blue_mask;
    // At depth 24 with colour masks covering 0x00FFFFFF, no alpha bits are left and alpha is taken
    // as 1, so the colours are not premultiplied; at depth 32 the alpha takes 0xFF000000.
    const uint32_t depthBits = depth >= 32 ? 0xffffffffU : (1U << depth) - 1;
    const uint32_t alphaBits = depthBits & ~colorBits;
    const double alpha = alphaBits ? color.alphaF() : 1.0;
    const uint32_t pixel = channel(visual->red_mask, color.redF() * alpha)
        | channel(visual->green_mask, color.greenF() * alpha) | channel(visual->blue_mask, color.blueF() * alpha)
        | channel(alphaBits, alpha);
    // The server fills areas of the window it exposes from now on with this pixel.
    xcb_change_window_attributes(connection, id, XCB_CW_BACK_PIXEL, &pixel);
    xcb_flush(connection);
    return true;
}

bool X11WindowHints::translucentWindowsShown()
{
    xcb_connection_t* connection = x11Connection();
    // Platforms without X are taken to show translucent windows.
    if (!connection)
        return true;
    const int screen = defaultScreenNumber();
    // Under EWMH, a compositing manager owns the selection _NET_WM_CM_S<n> for screen n; the
    // screen is the one DISPLAY names.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const auto atomCookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData());
    XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(connection, atomCookie, nullptr));
    // If the atom cannot be interned, translucent windows are taken not to be shown.
    if (!atom)
        return false;
    const auto ownerCookie = xcb_get_selection_owner(connection, atom->atom);
    XcbReply<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(connection, ownerCookie, nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace ostrevane
