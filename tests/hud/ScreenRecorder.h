#pragma once

#include <QImage>
#include <QRect>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace ostrevane::test {

// Grabs an area of the screen as the X server shows it, back to back, from a thread and a connection of its own,
// while the program under test goes on with its event loop. A grab of the root window holds what is on the
// screen: the windows' own pixels without a compositor, the compositor's picture of them with one. Only grabs
// that differ from the one before are kept. Tests that use it link xcb.
class ScreenRecorder {
public:
    struct Frame {
        std::chrono::steady_clock::time_point at;
        QImage image;
    };

    // Starts grabbing `area` (root coordinates) at once.
    explicit ScreenRecorder(const QRect& area) : m_area(area), m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_thread = std::thread([this] { run(); });
    }
    ~ScreenRecorder()
    {
        stop();
        xcb_disconnect(m_connection);
    }
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    bool connected() const { return !xcb_connection_has_error(m_connection); }

    // Ends the grabbing and hands over what was grabbed, oldest first.
    std::vector<Frame> stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return std::move(m_frames);
    }

    // The time between one grab and the next, changed or not, in their order; read once stopped.
    const std::vector<std::chrono::steady_clock::duration>& gaps() const { return m_gaps; }

private:
    void run()
    {
        auto last = std::chrono::steady_clock::now();
        while (!m_stop) {
            xcb_get_image_cookie_t cookie =
                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<int16_t>(m_area.x()),
                              static_cast<int16_t>(m_area.y()), static_cast<uint16_t>(m_area.width()),
                              static_cast<uint16_t>(m_area.height()), ~0U);
            xcb_get_image_reply_t* reply = xcb_get_image_reply(m_connection, cookie, nullptr);
            const auto now = std::chrono::steady_clock::now();
            m_gaps.push_back(now - last);
            last = now;
            if (!reply)
                break;
            keep(now, reply);
            std::free(reply);
            // A short pause leaves the X server to the program under test for a moment.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void keep(std::chrono::steady_clock::time_point at, xcb_get_image_reply_t* reply)
    {
        // A screen of depth 24 or 32 comes as 32 bits a pixel, in the order of QImage::Format_RGB32.
        const int bytes = xcb_get_image_data_length(reply);
        if (bytes != m_area.width() * m_area.height() * 4)
            return;
        if (!m_frames.empty()
            && std::memcmp(m_frames.back().image.constBits(), xcb_get_image_data(reply), static_cast<size_t>(bytes)) == 0)
            return;
        QImage image(m_area.size(), QImage::Format_RGB32);
        std::memcpy(image.bits(), xcb_get_image_data(reply), static_cast<size_t>(bytes));
        m_frames.push_back({at, std::move(image)});
    }

    QRect m_area;
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<Frame> m_frames;
    std::vector<std::chrono::steady_clock::duration> m_gaps;
};

} // namespace ostrevane::test
