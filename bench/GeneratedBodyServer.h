#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <memory>
#include <optional>

class QThread;

namespace ostrevane::bench {

// An HTTP/1.1 server on 127.0.0.1, on a thread of its own, that answers every request with one
// body: `head`, then `fillerBytes` bytes of a fixed pseudo-random pattern (without end when -1), then
// `tail` (or 'x' bytes when asked for text). The filler is made as the client takes it (no more than about 1 MB waits in the socket),
// so a body of any size costs the server no memory, and the client's memory is all that grows.
class GeneratedBodyServer {
public:
    enum class Framing { StatedLength, UntilClose, Chunked };
    struct Body {
        QByteArray head;
        qint64 fillerBytes = 0;
        QByteArray tail;
        Framing framing = Framing::StatedLength;
        bool textFiller = false; // 'x' in place of the pattern, for a body that must stay text
        QByteArray contentType = "application/octet-stream";
    };

    explicit GeneratedBodyServer(Body body);
    ~GeneratedBodyServer();
    GeneratedBodyServer(const GeneratedBodyServer&) = delete;
    GeneratedBodyServer& operator=(const GeneratedBodyServer&) = delete;

    // http://127.0.0.1:<port>/
    QUrl url() const;

    // The filler's pattern, repeated: byte i of the filler is pattern()[i % pattern().size()].
    static const QByteArray& pattern();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Resident memory of this process, from /proc/self/status.
struct ResidentMemory {
    // VmRSS now, in bytes.
    static qint64 current();
    // VmHWM, the peak since the last resetPeak(), in bytes.
    static qint64 peak();
    // Starts the peak afresh from what is resident now.
    static void resetPeak();
};

// The task's result, with the event loop running until it is in.
template <typename T>
Result<T> waitFor(QCoro::Task<Result<T>> task)
{
    std::optional<Result<T>> result;
    QCoro::waitFor([&]() -> QCoro::Task<> { result.emplace(co_await std::move(task)); }());
    return std::move(*result);
}

} // namespace ostrevane::bench
