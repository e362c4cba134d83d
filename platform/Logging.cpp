#include "platform/Logging.h"

#include "platform/Text.h"

#include <cstdio>
#include <mutex>

namespace ostrevane {

namespace {
std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}
ConsoleSink& sink()
{
    static ConsoleSink s;
    return s;
}
} // namespace

void consoleLine(const QString& tag, const QString& text)
{
    // Console lines often carry what a peer sent (an error body, a model's reply): none of its control
    // characters may reach a terminal. Line breaks stay, as some lines quote a reply on the next line.
    const QString line = QLatin1Char('[') + tag + QLatin1String("] ") + text::withoutControlCharacters(text, true);
    std::lock_guard lock(sinkMutex());
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {
QtMessageHandler& nextHandler()
{
    static QtMessageHandler next = nullptr;
    return next;
}

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString clean = text::withoutControlCharacters(message, true);
    if (const QtMessageHandler next = nextHandler()) {
        next(type, context, clean);
        return;
    }
    const QByteArray line = qFormatLogMessage(type, context, clean).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
}
} // namespace

void installLogMessageFilter()
{
    const QtMessageHandler previous = qInstallMessageHandler(&filterMessage);
    if (previous != &filterMessage)
        nextHandler() = previous;
}

void setConsoleSink(ConsoleSink newSink)
{
    std::lock_guard lock(sinkMutex());
    sink() = std::move(newSink);
}

} // namespace ostrevane
