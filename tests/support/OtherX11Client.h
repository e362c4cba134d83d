#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ostrevane::test {

// Another X client on a connection of its own: another program that holds one key combination as its global
// shortcut, or that has a window of its own (the user's meeting app). Tests that use it link xcb and
// xcb-keysyms.
class OtherX11Client {
public:
    OtherX11Client() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~OtherX11Client() { xcb_disconnect(m_connection); }
    OtherX11Client(const OtherX11Client&) = delete;
    OtherX11Client& operator=(const OtherX11Client&) = delete;

    bool grab(xcb_keysym_t keysym, std::uint16_t modifiers)
    {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t code = codes ? *codes : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection,
            xcb_grab_key_checked(m_connection, 1, root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return code != 0 && !error;
    }

    // Maps a plain window of this client's own at (x, y) in root coordinates, titled `title`; 0 when the
    // server refused it. Whether it takes the focus is the window manager's choice, as for any program.
    xcb_window_t openWindow(const char* title, std::int16_t x, std::int16_t y, std::uint16_t width,
                            std::uint16_t height)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_window_t window = xcb_generate_id(m_connection);
        const std::uint32_t background = screen->white_pixel;
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_create_window_checked(m_connection, XCB_COPY_FROM_PARENT, window, screen->root, x, y,
                                                    width, height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                                    screen->root_visual, XCB_CW_BACK_PIXEL, &background));
        if (error) {
            std::free(error);
            return 0;
        }
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(std::strlen(title)), title);
        // WM_NORMAL_HINTS with a place and size the user chose: the window manager keeps them.
        constexpr std::uint32_t kUserPosition = 1;
        constexpr std::uint32_t kUserSize = 2;
        std::uint32_t hints[18] = {kUserPosition | kUserSize, static_cast<std::uint32_t>(x),
                                   static_cast<std::uint32_t>(y), width, height};
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(m_connection, window);
        xcb_flush(m_connection);
        return window;
    }

private:
    xcb_connection_t* m_connection;
};

} // namespace ostrevane::test
