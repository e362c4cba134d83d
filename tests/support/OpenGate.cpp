/*
 * Holds each open of a file in one folder until a handler has run, using a fanotify group with
 * permission events. The constructor makes the group, marks the folder and creates a stop eventfd,
 * then starts a thread running run(). run() waits on both descriptors, reads batches of events,
 * finds each file's name through /proc/self/fd, calls the handler and then allows the open. The
 * destructor signals the eventfd and joins before closing anything, so the thread never uses a
 * closed descriptor; when setup fails, skipReason is set and no thread starts.
 */
#include "tests/support/OpenGate.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace ostrevane::test {

OpenGate::OpenGate(const QString& folder, std::function<void(const QString& name)> onOpen)
    : m_onOpen(std::move(onOpen))
{
    // FAN_CLASS_CONTENT is the class that permission events need. FAN_NONBLOCK lets read return at
    // once instead of blocking the thread, and the event descriptors are opened read-only.
    m_fanotify = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (m_fanotify < 0) {
        m_skipReason = QStringLiteral("fanotify is not available here: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // FAN_EVENT_ON_CHILD makes opens of files directly inside the folder count, not only opens of
    // the folder itself.
    if (::fanotify_mark(m_fanotify, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                        QFile::encodeName(folder).constData()) != 0) {
        m_skipReason = QStringLiteral("fanotify cannot watch %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_fanotify);
        m_fanotify = -1;
        return;
    }
    // The eventfd is the thread's only stop signal; poll watches it next to the group.
    m_stop = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

OpenGate::~OpenGate()
{
    // Only joinable when both setup steps worked. Writing 1 makes the eventfd readable, poll wakes
    // and run() returns.
    if (m_thread.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stop, &one, sizeof one);
        m_thread.join();
    }
    // Closing the group lets every open still held go through.
    if (m_fanotify >= 0)
        ::close(m_fanotify);
    if (m_stop >= 0)
        ::close(m_stop);
}

void OpenGate::run()
{
    // Aligned so the buffer can be read as event metadata; one read may return several events.
    alignas(fanotify_event_metadata) char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{m_fanotify, POLLIN, 0}, {m_stop, POLLIN, 0}};
        // A signal interrupting poll is retried; any other poll error ends the thread.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Stop is checked before reading, so it wins when both descriptors are ready.
        if (fds[1].revents != 0)
            return;
        const ssize_t length = ::read(m_fanotify, buffer, sizeof buffer);
        // With FAN_NONBLOCK a read can find nothing left; that goes back to poll.
        if (length <= 0)
            continue;
        auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
        // FAN_EVENT_OK checks that `left` still holds a whole event; FAN_EVENT_NEXT moves on by
        // the event's length and lowers `left`.
        for (ssize_t left = length; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
            if (event->fd < 0)
                continue;
            // Which file: what the kernel opened for the gate says, without opening anything.
            char path[4096];
            const QByteArray link = "/proc/self/fd/" + QByteArray::number(event->fd);
            // readlink writes no terminating zero, so only `n` bytes are used.
            const ssize_t n = ::readlink(link.constData(), path, sizeof path - 1);
            // Only the last path part reaches the handler, e.g. "/tmp/box/a.txt" gives "a.txt".
            // The handler runs before the answer below, so the open waits for it.
            if (n > 0 && (event->mask & FAN_OPEN_PERM) != 0)
                m_onOpen(QFileInfo(QFile::decodeName(QByteArray(path, n))).fileName());
            if ((event->mask & FAN_OPEN_PERM) != 0) {
                // Each permission event needs an answer, or the opener stays blocked; the answer
                // names the event's descriptor.
                fanotify_response response{event->fd, FAN_ALLOW};
                [[maybe_unused]] const ssize_t answered = ::write(m_fanotify, &response, sizeof response);
            }
            ::close(event->fd);
        }
    }
}

} // namespace ostrevane::test
