#pragma once

#include <QGuiApplication>
#include <QPoint>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace ostrevane::test {

struct ServerPixel {
    std::uint32_t pixel = 0;
    int depth = 0;
};

// What the X server shows in a part of the window the program has not painted (as in the room a growing window
// gains, until the program has heard of its new size): the window is cleared to its background without telling
// the program, and one pixel read back as the server holds it (alpha too, for a see-through window).
inline std::optional<ServerPixel> serverFill(WId window, QPoint at)
{
    xcb_connection_t* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    const auto id = static_cast<xcb_window_t>(window);
    xcb_clear_area(connection, 0, id, 0, 0, 0, 0);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, id, static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y()), 1, 1, ~0U),
        nullptr);
    EXPECT_NE(reply, nullptr);
    if (!reply)
        return std::nullopt;
    ServerPixel read;
    read.depth = reply->depth;
    std::memcpy(&read.pixel, xcb_get_image_data(reply), sizeof(read.pixel));
    std::free(reply);
    return read;
}

} // namespace ostrevane::test
