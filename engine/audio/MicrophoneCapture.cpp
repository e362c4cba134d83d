/*
 * Drives the microphone through a chain of asynchronous steps on the sound server's thread.
 * configure connects, resolveDefaultSource reads the default input, and openSource checks it and
 * opens a float stream. The chain ends in finishConfigure, reached from handleStreamState or from
 * any step that fails. The same chain serves the first start, restarts after a device or
 * connection change, and timed retries, which m_purpose tells apart. While a chain runs,
 * m_configuring is set and change notices wait in m_recheckPending. Incoming data is staged into
 * 4,096-frame buffers before conversion and delivery.
 */
#include "engine/audio/MicrophoneCapture.h"

#include "engine/audio/PulseConnection.h"
#include "engine/audio/PulseRecordStream.h"
#include "platform/Logging.h"

#include <QMetaObject>
#include <QPointer>

#include <pulse/def.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstring>

namespace ostrevane {

OSTREVANE_LOGGING_CATEGORY(lcMic, "MicrophoneCapture");

namespace {

// After a failed restart: 1, 2, 4 and 8 seconds, then every 10 seconds while the capture runs.
Milliseconds retryDelay(int failedRetries)
{
    // The shift is capped at 4, so delays run 1, 2, 4, 8 s, and 16 s is cut to kMaxRetryDelay (10
    // s).
    return std::min(Milliseconds(1000LL << std::min(failedRetries, 4)), MicrophoneCapture::kMaxRetryDelay);
}

} // namespace

// An empty factory falls back to CanonicalConverter::create.
MicrophoneCapture::MicrophoneCapture(CapturePermissions& permissions, ConverterFactory converterFactory)
    : PulseCapture("Ostrevane microphone"),
      m_permissions(permissions),
      m_converterFactory(converterFactory ? std::move(converterFactory) : ConverterFactory(&CanonicalConverter::create))
{
}

MicrophoneCapture::~MicrophoneCapture()
{
    shutDown();
}

std::optional<MicFailure> MicrophoneCapture::lastFailure() const
{
    // -1 means no failure, and other values are MicFailure enumerators; it is atomic because it is
    // written on the pulse thread and read on the owner's.
    const int value = m_lastFailure.load();
    if (value < 0)
        return std::nullopt;
    return static_cast<MicFailure>(value);
}

void MicrophoneCapture::setLastFailure(std::optional<MicFailure> failure)
{
    m_lastFailure.store(failure ? static_cast<int>(*failure) : -1);
}

QCoro::Task<bool> MicrophoneCapture::start(BufferCallback onBuffer, StateCallback onStateChange)
{
    // The state callback is set before any await, so a later restart report can reach it.
    m_onStateChange = std::move(onStateChange);
    m_stopCalled = false;
    // Clears any earlier failure so that lastFailure() describes this start only.
    setLastFailure(std::nullopt);

    CapturePermission status = m_permissions.microphoneStatus();
    qCInfo(lcMic) << "mic permission status =" << static_cast<int>(status);
    switch (status) {
    case CapturePermission::Allowed:
        break;
    case CapturePermission::NotDetermined: {
        const bool granted = co_await m_permissions.requestMicrophoneAccess();
        qCInfo(lcMic) << "user responded to mic prompt: granted =" << granted;
        if (!granted) {
            setLastFailure(MicFailure::PermissionDenied);
            co_return false;
        }
        break;
    }
    case CapturePermission::Denied:
    case CapturePermission::Restricted:
        qCInfo(lcMic) << "mic permission denied or restricted — system-audio only";
        setLastFailure(MicFailure::PermissionDenied);
        co_return false;
    }
    // A stop that arrived while the permission prompt was awaited ends the start here, before the
    // server is contacted.
    if (m_stopCalled)
        co_return false;

    const std::optional<bool> ok = co_await runStart(std::move(onBuffer), [this] { configure(Purpose::Start); });
    co_return ok.value_or(false); // nothing: destroyed while starting, and this object is gone
}

void MicrophoneCapture::stop()
{
    // The callback is cleared first; queued posts also check m_stopCalled, so neither reports
    // after stop().
    m_onStateChange = nullptr;
    // Cancelling the timer keeps a pending retry from rebuilding the capture.
    m_retryTimer.cancel();
    stopRecording();
}

void MicrophoneCapture::handleStopRequested(bool hadStream)
{
    // With m_active false, restart, retry and handleServerChanged all do nothing.
    m_active = false;
    // The start was only waiting for the stream just dropped: end it now, as cancelled.
    if (m_configuring && hadStream)
        finishConfigure(std::nullopt);
}

void MicrophoneCapture::handleConnectionLost()
{
    restart("connection to the sound server lost");
}

void MicrophoneCapture::configure(Purpose purpose)
{
    // Stays true until finishConfigure ends the chain.
    m_configuring = true;
    m_purpose = purpose;
    m_connection->connect([this](bool ready) {
        if (!ready) {
            qCWarning(lcMic) << "cannot reach the sound server:" << m_connection->lastErrorText();
            finishConfigure(MicFailure::EngineFailed);
            return;
        }
        resolveDefaultSource();
    });
}

void MicrophoneCapture::resolveDefaultSource()
{
    // Each step checks for a stop, because one can come between asynchronous answers; a cancelled
    // chain ends with no failure.
    if (stopRequested()) {
        finishConfigure(std::nullopt);
        return;
    }
    m_connection->serverInfo([this](const pa_server_info* server) {
        if (stopRequested()) {
            finishConfigure(std::nullopt);
            return;
        }
        if (!server) {
            qCWarning(lcMic) << "sound server did not answer:" << m_connection->lastErrorText();
            finishConfigure(MicFailure::EngineFailed);
            return;
        }
        const QByteArray name = server->default_source_name ? QByteArray(server->default_source_name) : QByteArray();
        // Recorded before any checks, so later default-input changes are compared against it even
        // after a failed start.
        m_sourceName = name;
        if (name.isEmpty()) {
            qCInfo(lcMic) << "no default input — no device attached, system-audio only";
            finishConfigure(MicFailure::NoInputDevice);
            return;
        }
        m_connection->sourceInfo(name, [this, name](const pa_source_info* source) {
            openSource(name, source);
        });
    });
}

void MicrophoneCapture::openSource(const QByteArray& name, const pa_source_info* source)
{
    if (stopRequested()) {
        finishConfigure(std::nullopt);
        return;
    }
    // A rate or channel count of 0 is treated as no device.
    if (!source || source->sample_spec.rate == 0 || source->sample_spec.channels == 0) {
        qCInfo(lcMic) << "mic input" << name << "has sampleRate=0 — no device attached, system-audio only";
        finishConfigure(MicFailure::NoInputDevice);
        return;
    }
    // With no microphone the server's default input is the monitor of an output: recording it would
    // file the other side's words as the user's.
    if (source->monitor_of_sink != PA_INVALID_INDEX) {
        qCInfo(lcMic) << "default input" << name << "is the monitor of an output — no microphone, system-audio only";
        finishConfigure(MicFailure::NoInputDevice);
        return;
    }
    // The server hands us its own rate and channels as float; the converter does the rest.
    const AudioFormat format{static_cast<double>(source->sample_spec.rate), source->sample_spec.channels,
                             SampleType::Float32};
    qCInfo(lcMic) << "mic input format:" << name << format.sampleRateHz << "Hz," << format.channels << "channel(s)";

    m_converter = m_converterFactory(format);
    if (!m_converter) {
        // Recording without a converter would only drop every buffer: that is a failed start.
        qCWarning(lcMic) << "no converter for the mic input format — not starting";
        finishConfigure(MicFailure::EngineFailed);
        return;
    }
    // Holds exactly one buffer: 4096 frames × channels × 4 bytes, so 32,768 bytes for stereo.
    m_staging.assign(kBufferFrames * static_cast<std::size_t>(format.bytesPerFrame()), 0);
    m_stagingFill = 0;

    // The source's own rate and channels as float32 little-endian, matching the Float32 format
    // given to the converter.
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, source->sample_spec.rate, source->sample_spec.channels};
    // The server puts its echo canceller in front of a stream that asks for one, where it has one.
    const PulseRecordStream::Properties properties{{"filter.want", "echo-cancel"},
                                                   {"media.name", "Microphone"},
                                                   {"application.name", "Ostrevane"}};
    // If the open succeeds, the chain continues in handleStreamState.
    if (!openStream("Microphone", name, spec, properties, m_staging.size(), PA_STREAM_ADJUST_LATENCY)) {
        qCWarning(lcMic) << "mic stream could not be opened:" << m_connection->lastErrorText();
        finishConfigure(MicFailure::EngineFailed);
    }
}

void MicrophoneCapture::handleStreamState(int state)
{
    // READY ends a configuring chain successfully; a READY outside a chain is ignored.
    if (state == PA_STREAM_READY) {
        if (m_configuring) {
            qCInfo(lcMic) << "mic capture started";
            finishConfigure(std::nullopt);
        }
        return;
    }
    // Every other state is intermediate.
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED)
        return;
    // A failure during the chain is a failed start; after that, a failed or terminated stream of
    // an active capture triggers a rebuild.
    if (m_configuring) {
        qCWarning(lcMic) << "mic capture failed to start:" << m_connection->lastErrorText();
        finishConfigure(MicFailure::EngineFailed);
    } else if (m_active) {
        restart("the input in use went away");
    }
}

void MicrophoneCapture::finishConfigure(std::optional<MicFailure> failure)
{
    m_configuring = false;
    const Purpose purpose = m_purpose;
    // A cancelled chain (no failure, but a stop requested) is not ok yet records no failure.
    const bool ok = !failure && !stopRequested();
    if (failure)
        setLastFailure(failure);
    if (!ok)
        dropStream();

    // For a first start, m_active becomes true only on success, and the start awaiting the chain
    // is answered.
    if (purpose == Purpose::Start) {
        m_active = ok;
        answerStart(ok);
    } else if (m_active) {
        if (purpose == Purpose::Retry)
            qCInfo(lcMic) << "mic retry" << m_failedRetries + 1 << ": ok =" << ok;
        else
            qCInfo(lcMic) << "mic restart after device change: ok =" << ok;
        // Nothing else would bring the microphone back once the server itself went away, so a
        // failed restart is tried again while the capture runs; only a retry that works is news.
        const bool report = ok || purpose == Purpose::Restart;
        // No retry is scheduled once a stop has been requested.
        m_retryPending = !ok && !stopRequested();
        std::optional<Milliseconds> retryIn;
        if (ok) {
            m_failedRetries = 0;
        } else if (m_retryPending) {
            // A failed Retry raises the count before the delay is computed, and a failed Restart
            // uses the count as it stands. So a restart failing after a success waits 1 s, then
            // failed retries wait 2, 4 and 8 s, and after that 10 s.
            retryIn = retryDelay(purpose == Purpose::Retry ? ++m_failedRetries : m_failedRetries);
        }
        // The timer and the callback belong to the owner's thread, so the work is posted there;
        // being posted to this object, it dies with the capture.
        QMetaObject::invokeMethod(
            this,
            [this, ok, report, retryIn] {
                // A stop made after posting skips both the retry and the report.
                if (m_stopCalled)
                    return;
                if (retryIn)
                    m_retryTimer.start(*retryIn, [this] { retry(); });
                if (report && m_onStateChange)
                    m_onStateChange(ok);
            },
            Qt::QueuedConnection);
    }

    // A change noticed during the chain is handled now that the chain has ended, but only while
    // the capture is still active.
    if (m_active && m_recheckPending) {
        m_recheckPending = false;
        handleServerChanged();
    }
}

void MicrophoneCapture::retry()
{
    // Runs on the owner's thread from the timer; the lock is taken because the checks after it
    // read pulse-side state.
    if (m_stopCalled || !m_connection)
        return;
    PulseConnection::Lock lock(*m_connection);
    // A restart since has worked, or is under way and will decide for itself.
    if (!m_active || stopRequested() || !m_retryPending || m_configuring)
        return;
    qCInfo(lcMic) << "trying the microphone again";
    // The old stream is dropped before the chain opens a new one.
    dropStream();
    configure(Purpose::Retry);
}

void MicrophoneCapture::handleServerChanged()
{
    if (!m_active)
        return;
    // A change noticed during a chain waits for finishConfigure.
    if (m_configuring) {
        m_recheckPending = true;
        return;
    }
    m_connection->serverInfo([this](const pa_server_info* server) {
        // State is checked again inside the callback because the answer arrives later.
        if (!m_active || !server)
            return;
        if (m_configuring) {
            m_recheckPending = true;
            return;
        }
        const QByteArray name = server->default_source_name ? QByteArray(server->default_source_name) : QByteArray();
        // Only a different default name triggers a rebuild; the same name is ignored.
        if (name != m_sourceName)
            restart("the default input changed");
    });
}

void MicrophoneCapture::restart(const char* reason)
{
    if (!m_active)
        return;
    // Deferred while a chain runs; finishConfigure then re-reads the default input.
    if (m_configuring) {
        m_recheckPending = true;
        return;
    }
    qCInfo(lcMic) << "rebuilding mic capture:" << reason;
    dropStream();
    configure(Purpose::Restart);
}

// Rebuilds fixed 4096-frame buffers from stream fragments of any size; without a converter the
// data is dropped.
void MicrophoneCapture::handleData(const void* data, std::size_t bytes)
{
    if (!m_converter || m_staging.empty())
        return;
    const char* in = static_cast<const char*>(data);
    while (bytes > 0) {
        // For example, with a 32,768-byte buffer filled to 30,000 and 5,000 bytes arriving, 2,768
        // bytes complete and convert this buffer, and the remaining 2,232 begin the next one.
        const std::size_t take = std::min(bytes, m_staging.size() - m_stagingFill);
        std::memcpy(m_staging.data() + m_stagingFill, in, take);
        m_stagingFill += take;
        in += take;
        bytes -= take;
        // A partly filled buffer waits for more data.
        if (m_stagingFill < m_staging.size())
            break;
        m_stagingFill = 0;
        deliver(m_converter->convert(m_staging.data(), kBufferFrames));
    }
}

} // namespace ostrevane
