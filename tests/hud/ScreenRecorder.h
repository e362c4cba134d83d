#pragma once

#include <QImage>
#include <QRect>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace ostrevane::test {

// Grabs an area of the screen as the X server shows it, back to back, from a thread and a connection of its own,
// while the program under test goes on with its event loop. A grab of the root window holds what is on the
// screen: the windows' own pixels without a compositor, the compositor's picture of them with one. Each grab is
// taken through shared memory, a fraction of a millisecond apart, so that a frame the X server shows for a few
// milliseconds is caught. Only grabs that differ from the one before are kept. Tests that use it link xcb and
// xcb-shm.
class ScreenRecorder {
public:
    struct Frame {
        std::chrono::steady_clock::time_point at;
        QImage image;
    };

    // Says, on the grabbing thread, whether a new frame is kept; a recording of many seconds that is read as it
    // comes keeps only what it needs.
    using Keep = std::function<bool(const Frame&)>;

    // Starts grabbing `area` (root coordinates) at once.
    explicit ScreenRecorder(const QRect& area, Keep keep = {})
        : m_area(area), m_keep(std::move(keep)), m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const auto bytes = static_cast<std::size_t>(m_area.width()) * static_cast<std::size_t>(m_area.height()) * 4;
        m_segmentId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (m_segmentId < 0)
            return;
        void* pixels = shmat(m_segmentId, nullptr, 0);
        if (pixels == reinterpret_cast<void*>(-1)) {
            shmctl(m_segmentId, IPC_RMID, nullptr);
            return;
        }
        m_pixels = static_cast<const uchar*>(pixels);
        m_segment = xcb_generate_id(m_connection);
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_shm_attach_checked(m_connection, m_segment, static_cast<uint32_t>(m_segmentId), 0));
        // Once the X server holds it, marked for removal: it goes when both sides have let it go, however the test
        // ends.
        shmctl(m_segmentId, IPC_RMID, nullptr);
        if (error) {
            std::free(error);
            return;
        }
        m_attached = true;
        m_thread = std::thread([this] { run(); });
    }
    ~ScreenRecorder()
    {
        stop();
        if (m_attached)
            xcb_shm_detach(m_connection, m_segment);
        xcb_disconnect(m_connection);
        if (m_pixels)
            shmdt(m_pixels);
    }
    ScreenRecorder(const ScreenRecorder&) = delete;
    ScreenRecorder& operator=(const ScreenRecorder&) = delete;

    bool connected() const { return !xcb_connection_has_error(m_connection) && m_attached; }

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
            xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
                m_connection,
                xcb_shm_get_image(m_connection, m_root, static_cast<int16_t>(m_area.x()),
                                  static_cast<int16_t>(m_area.y()), static_cast<uint16_t>(m_area.width()),
                                  static_cast<uint16_t>(m_area.height()), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment, 0),
                nullptr);
            const auto now = std::chrono::steady_clock::now();
            m_gaps.push_back(now - last);
            last = now;
            if (!reply)
                break;
            keep(now, reply->size);
            std::free(reply);
            // A moment's pause leaves the X server to the program under test.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    void keep(std::chrono::steady_clock::time_point at, uint32_t bytes)
    {
        // A screen of depth 24 or 32 comes as 32 bits a pixel, in the order of QImage::Format_RGB32.
        if (bytes != static_cast<uint32_t>(m_area.width() * m_area.height() * 4))
            return;
        if (!m_last.image.isNull() && std::memcmp(m_last.image.constBits(), m_pixels, bytes) == 0)
            return;
        QImage image(m_area.size(), QImage::Format_RGB32);
        std::memcpy(image.bits(), m_pixels, bytes);
        m_last = {at, std::move(image)};
        if (!m_keep || m_keep(m_last))
            m_frames.push_back(m_last);
    }

    QRect m_area;
    Keep m_keep;
    Frame m_last;
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    int m_segmentId = -1;
    const uchar* m_pixels = nullptr;
    xcb_shm_seg_t m_segment = 0;
    bool m_attached = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<Frame> m_frames;
    std::vector<std::chrono::steady_clock::duration> m_gaps;
};

} // namespace ostrevane::test
