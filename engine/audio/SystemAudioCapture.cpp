/*
 * Records the monitor of the default output sink. Through runStart, start connects to the server,
 * asks the server for its default sink, asks that sink for its monitor source and opens a record
 * stream on it. finishStart settles the start at most once from whichever step ends it. Once
 * recording, a failed stream, a lost connection or a changed default sink all go through lost.
 * lost drops the stream and posts onStopped to the owner's thread unless stop was called. stop
 * waits for one more server round trip before freeing the retired stream.
 */
#include "engine/audio/SystemAudioCapture.h"

#include "engine/audio/PulseConnection.h"
#include "engine/audio/PulseRecordStream.h"
#include "platform/Logging.h"

#include <QMetaObject>
#include <QPointer>

#include <pulse/introspect.h>
#include <pulse/stream.h>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcSystemAudio, "SystemAudioCapture");

namespace {

// About 43 ms per delivery: short enough for live captions, long enough to keep the per-buffer cost low.
constexpr std::size_t kFragmentFrames = 2048;

} // namespace

Error SystemAudioCapture::permissionError()
{
    return Error{QString::fromLatin1(kErrorDomain), PermissionMissing,
                 QStringLiteral("Permission to record system audio is required for Ostrevane to capture meeting "
                                "partners' audio. Check that the sound server is running and lets Ostrevane record "
                                "from the output's monitor, then quit & reopen the app.")};
}

Error SystemAudioCapture::noOutputError()
{
    return Error{QString::fromLatin1(kErrorDomain), NoOutput,
                 QStringLiteral("No audio output available to record. Try restarting Ostrevane after checking that "
                                "the sound server is running and an output is selected in the sound settings.")};
}

Error SystemAudioCapture::stoppedWhileStartingError()
{
    return Error{QString::fromLatin1(kErrorDomain), StoppedWhileStarting,
                 QStringLiteral("System audio capture was stopped while it was starting.")};
}

SystemAudioCapture::SystemAudioCapture(CapturePermissions& permissions)
    : PulseCapture("Ostrevane system audio"), m_permissions(permissions)
{
}

SystemAudioCapture::~SystemAudioCapture()
{
    shutDown();
}

QCoro::Task<Result<void>> SystemAudioCapture::start(BufferCallback onBuffer)
{
    // Without permission, access is requested and start fails at once, before any connection is
    // opened.
    if (!m_permissions.systemAudioAllowed()) {
        m_permissions.requestSystemAudioAccess();
        co_return permissionError();
    }
    // A stop already called wins over this start.
    if (m_stopCalled)
        co_return stoppedWhileStartingError();

    // The begin step runs with the loop locked; connect may call back before it returns, even
    // straight into finishStart.
    const std::optional<bool> ok = co_await runStart(std::move(onBuffer), [this] {
        m_starting = true;
        m_startError.reset();
        m_connection->connect([this](bool ready) {
            if (!ready) {
                qCWarning(lcSystemAudio) << "cannot reach the sound server:" << m_connection->lastErrorText();
                finishStart(serverError());
                return;
            }
            resolveMonitor();
        });
    });
    if (!ok)
        co_return stoppedWhileStartingError(); // destroyed meanwhile: nothing of it is touched
    if (!*ok) {
        // m_startError is written on the pulse thread, so it is read under the lock.
        PulseConnection::Lock lock(*m_connection);
        co_return m_startError.value_or(stoppedWhileStartingError());
    }
    co_return Result<void>();
}

void SystemAudioCapture::handleConnectionLost()
{
    lost(serverError());
}

void SystemAudioCapture::resolveMonitor()
{
    // Each step checks for a stop before going on, since stopRecording can run between server
    // replies; finishStart then turns the empty error into the stopped error.
    if (stopRequested()) {
        finishStart(std::nullopt);
        return;
    }
    m_connection->serverInfo([this](const pa_server_info* server) {
        if (stopRequested()) {
            finishStart(std::nullopt);
            return;
        }
        if (!server) {
            finishStart(serverError());
            return;
        }
        // A null default sink name becomes empty and is handled as no output.
        const QByteArray sink = server->default_sink_name ? QByteArray(server->default_sink_name) : QByteArray();
        if (sink.isEmpty()) {
            qCWarning(lcSystemAudio) << "the sound server has no default output";
            finishStart(noOutputError());
            return;
        }
        // The sink name is copied into the lambda, since the server info it came from lives only
        // during the outer call.
        m_connection->sinkInfo(sink, [this, sink](const pa_sink_info* info) {
            if (stopRequested()) {
                finishStart(std::nullopt);
                return;
            }
            if (!info || !info->monitor_source_name || !*info->monitor_source_name) {
                qCWarning(lcSystemAudio) << "the default output" << sink << "has no monitor";
                finishStart(noOutputError());
                return;
            }
            openMonitor(sink, QByteArray(info->monitor_source_name));
        });
    });
}

void SystemAudioCapture::openMonitor(const QByteArray& sinkName, const QByteArray& monitorName)
{
    m_sinkName = sinkName;
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kSampleRateHz, kChannels};
    const PulseRecordStream::Properties properties{{"media.name", "Meeting audio"},
                                                   {"application.name", "Ostrevane"}};
    // Never moved elsewhere: if the output goes, recording some other device would be wrong.
    const std::size_t fragmentBytes = kFragmentFrames * kChannels * sizeof(float);
    // fragmentBytes is frames times channels times four bytes per float, so two channels would
    // give 2048 × 2 × 4 = 16384 bytes. Success only means the request went out; handleStreamState
    // settles the start.
    if (!openStream("Meeting audio", monitorName, spec, properties, fragmentBytes,
                    static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)))
        finishStart(serverError());
    else
        qCInfo(lcSystemAudio) << "recording the monitor" << monitorName;
}

void SystemAudioCapture::finishStart(std::optional<Error> error)
{
    // The first settling step wins; later ones, such as a stream failure after an earlier error,
    // do nothing.
    if (!m_starting)
        return;
    m_starting = false;
    // A stop requested meanwhile turns even a successful open into the stopped error, and the
    // stream is then dropped.
    if (stopRequested())
        error = stoppedWhileStartingError();
    if (error)
        dropStream();
    else
        m_running = true;
    m_startError = std::move(error);
    answerStart(!m_startError);
}

void SystemAudioCapture::handleStreamState(int state)
{
    // READY settles a start still pending; otherwise it changes nothing.
    if (state == PA_STREAM_READY) {
        if (m_starting) {
            qCInfo(lcSystemAudio) << "system audio capture started";
            finishStart(std::nullopt);
        }
        return;
    }
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    // A stream failing during start fails the start with the server's error; afterwards it ends
    // the recording without an error.
    if (m_starting)
        finishStart(serverError());
    else
        lost(std::nullopt);
}

void SystemAudioCapture::handleServerChanged()
{
    // Server changes matter only while recording, and only a change of the default sink ends it.
    if (!m_running)
        return;
    m_connection->serverInfo([this](const pa_server_info* server) {
        // The running flag is checked again because the recording may have ended while the query
        // was out.
        if (!m_running || !server)
            return;
        const QByteArray sink = server->default_sink_name ? QByteArray(server->default_sink_name) : QByteArray();
        if (sink != m_sinkName) {
            qCInfo(lcSystemAudio) << "the default output changed from" << m_sinkName << "to" << sink;
            lost(std::nullopt);
        }
    });
}

void SystemAudioCapture::lost(std::optional<Error> error)
{
    // During start a loss fails the start instead, with the server's error when none is given.
    if (m_starting) {
        finishStart(error ? error : serverError());
        return;
    }
    if (!m_running)
        return;
    m_running = false;
    dropStream();
    qCInfo(lcSystemAudio) << "system audio capture ended by the sound server";
    // Queued so that onStopped runs on this object's thread after the lock is released; a stop
    // called meanwhile suppresses it.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (!m_stopCalled && onStopped)
                onStopped(error);
        },
        Qt::QueuedConnection);
}

QCoro::Task<> SystemAudioCapture::stop()
{
    // Without a stream nothing was retired, so there is nothing to wait for.
    if (!stopRecording())
        co_return;
    auto released = std::make_shared<BoundedStream<bool>>(1);
    const QPointer<SystemAudioCapture> self(this);
    {
        // The server answers in order, so this reply comes after it has dropped the stream.
        PulseConnection::Lock lock(*m_connection);
        m_connection->serverInfo([released](const pa_server_info*) { released->push(true); });
    }
    // The wait holds no lock, so the pulse thread can answer.
    co_await released->next();
    // The capture may have been destroyed during the wait; shutDown then freed the retired stream.
    if (!self)
        co_return;
    PulseConnection::Lock lock(*m_connection);
    releaseRetiredStream();
}

void SystemAudioCapture::handleStopRequested(bool hadStream)
{
    m_running = false;
    // A start whose stream was already opened is settled here, and finishStart makes it the
    // stopped error; without a stream, the step still in flight sees the stop and settles it.
    if (m_starting && hadStream)
        finishStart(std::nullopt);
}

void SystemAudioCapture::handleData(const void* data, std::size_t bytes)
{
    // Data that arrives after a stop was requested is thrown away.
    if (stopRequested())
        return;
    if (!m_converter) {
        // Made from the first buffer and kept; a refusal is tried again with the next one.
        m_converter = CanonicalConverter::create(AudioFormat{kSampleRateHz, kChannels, SampleType::Float32});
        if (!m_converter)
            return;
    }
    // bytes / frameBytes counts whole frames only; a trailing partial frame is not converted.
    const std::size_t frameBytes = kChannels * sizeof(float);
    deliver(m_converter->convert(data, bytes / frameBytes));
}

} // namespace ostrevane
