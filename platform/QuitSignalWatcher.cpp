/*
 * Turns the listed process signals into the Qt signal received on the event loop's thread. The
 * handler writes each signal number as one byte into a socket pair, and a QSocketNotifier on the
 * read end calls drain, which emits once per byte. The pair is global, so only one watcher may own
 * it. The destructor puts the saved handlers back before closing the pair.
 */
#include "platform/QuitSignalWatcher.h"

#include "platform/Logging.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ostrevane {

namespace {

// Written by the handler, read by the loop. Only async-signal-safe calls touch it in the handler.
int g_pipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // write may change errno, and the code the signal interrupted may be about to read it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // The socket is non-blocking: when its buffer is full the write fails and the byte is dropped,
    // rather than the handler hanging.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignalWatcher::QuitSignalWatcher(std::vector<int> signalNumbers, QObject* parent)
    : QObject(parent), m_signals(std::move(signalNumbers))
{
    // A refused watcher keeps m_notifier null, so isWatching is false and its destructor touches
    // nothing.
    if (g_pipe[0] != -1) {
        consoleLine(QStringLiteral("Signals"), QStringLiteral("a second watcher was refused"));
        return;
    }
    // Non-blocking lets drain stop once the socket is empty, and close-on-exec keeps the pair from
    // child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        consoleLine(QStringLiteral("Signals"), QStringLiteral("cannot watch for quit signals"));
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalWatcher::drain);
    for (const int signalNumber : m_signals) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // Calls that the signal interrupts resume instead of failing with EINTR.
        action.sa_flags = SA_RESTART;
        struct sigaction previous = {};
        ::sigaction(signalNumber, &action, &previous);
        // Stored in the same order as m_signals; the destructor pairs them by index.
        m_previous.push_back(previous);
    }
}

QuitSignalWatcher::~QuitSignalWatcher()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < m_signals.size(); ++i)
        ::sigaction(m_signals[i], &m_previous[i], nullptr);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignalWatcher::drain()
{
    unsigned char bytes[16];
    // Reads until read returns nothing or fails (EAGAIN once empty), so signals that arrived
    // together are all emitted.
    for (;;) {
        const ssize_t count = ::read(g_pipe[0], bytes, sizeof bytes);
        if (count <= 0)
            break;
        for (ssize_t i = 0; i < count; ++i)
            emit received(bytes[i]);
    }
}

} // namespace ostrevane
