/*
 * Finds out, without recording, whether the sound server's default input is a real microphone and
 * whether its default output has a monitor that can be recorded. Asking chains asynchronous
 * queries (connect, server info, default source, default sink), each started from the previous
 * step's callback. It fills offered as it goes and pushes it exactly once into a one-slot stream
 * at whichever step ends the chain. probe() starts the chain with the loop locked and awaits that
 * single answer.
 */
#include "engine/audio/CaptureSourceProbe.h"

#include "engine/audio/PulseConnection.h"
#include "platform/BoundedStream.h"
#include "platform/Logging.h"

#include <memory>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcCaptureSources, "CaptureSources");

namespace {

// The asking, on the sound server's thread; every step runs with the loop locked.
struct Asking {
    std::unique_ptr<PulseConnection> connection = std::make_unique<PulseConnection>("Ostrevane source check");
    // One slot suffices because every path through the chain pushes exactly one answer.
    std::shared_ptr<BoundedStream<OfferedCaptureSources>> answer =
        std::make_shared<BoundedStream<OfferedCaptureSources>>(1);
    // Both flags start false, so a chain that stops early reports nothing offered.
    OfferedCaptureSources offered;
    // The sink name is kept as a member because askSink runs only after the server-info callback
    // has returned.
    QByteArray sink;

    void start()
    {
        connection->connect([this](bool ready) {
            if (!ready) {
                qCWarning(lcCaptureSources).noquote() << "cannot reach the sound server:" << connection->lastErrorText();
                answer->push(offered);
                return;
            }
            connection->serverInfo([this](const pa_server_info* server) {
                if (!server) {
                    answer->push(offered);
                    return;
                }
                // A null default name becomes an empty array, which askSource treats as having no
                // default input.
                const QByteArray source = server->default_source_name ? QByteArray(server->default_source_name) : QByteArray();
                sink = server->default_sink_name ? QByteArray(server->default_sink_name) : QByteArray();
                askSource(source);
            });
        });
    }

    void askSource(const QByteArray& source)
    {
        // With no default source, microphone stays false and the sink is still checked.
        if (source.isEmpty()) {
            askSink();
            return;
        }
        connection->sourceInfo(source, [this](const pa_source_info* info) {
            // A failed lookup (null info) counts as no microphone; only a source that is not a
            // monitor has monitor_of_sink equal to PA_INVALID_INDEX.
            offered.microphone = info && info->monitor_of_sink == PA_INVALID_INDEX;
            askSink();
        });
    }

    void askSink()
    {
        if (sink.isEmpty()) {
            answer->push(offered);
            return;
        }
        connection->sinkInfo(sink, [this](const pa_sink_info* info) {
            // Requires a monitor source name that is both present and non-empty.
            offered.systemAudio = info && info->monitor_source_name && *info->monitor_source_name;
            answer->push(offered);
        });
    }
};

} // namespace

QCoro::Task<OfferedCaptureSources> CaptureSourceProbe::probe()
{
    // Owned by this frame: the connection stops its thread here, never on that thread.
    auto asking = std::make_unique<Asking>();
    {
        // The lock covers only the issuing of the first request; it is released before the
        // co_await, so the server's thread can run the callbacks.
        PulseConnection::Lock lock(*asking->connection);
        asking->start();
    }
    const std::optional<OfferedCaptureSources> offered = co_await asking->answer->next();
    // An empty answer falls back to nothing offered.
    const OfferedCaptureSources result = offered.value_or(OfferedCaptureSources{});
    qCInfo(lcCaptureSources) << "the sound server offers a microphone:" << result.microphone
                             << "and recordable output:" << result.systemAudio;
    co_return result;
}

} // namespace ostrevane
