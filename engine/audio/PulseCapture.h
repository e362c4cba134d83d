#pragma once

#include "engine/audio/CanonicalConverter.h"
#include "engine/audio/PulseRecordStream.h"
#include "platform/BoundedStream.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace ostrevane {

class PulseConnection;

// What the microphone and the meeting-audio captures share: one connection to the sound server,
// served by its own thread; one record stream at a time, a replaced one kept until it can go; a
// start that the pulse side answers once; a stop that wins over a start still under way; and a
// teardown after which no callback of the server runs. Made and driven on one thread with an event
// loop. A subclass calls shutDown() first thing in its destructor, while its own parts still exist.
class PulseCapture : public QObject {
public:
    // Called on the capture thread for every converted chunk; must hand it on without waiting.
    using BufferCallback = std::function<void(const QByteArray& chunk)>;

    ~PulseCapture() override;
    PulseCapture(const PulseCapture&) = delete;
    PulseCapture& operator=(const PulseCapture&) = delete;

protected:
    explicit PulseCapture(QByteArray clientName);

    // Owner's thread. Connects the server's hooks and runs `begin` with the loop locked; the pulse
    // side answers through answerStart(). Gives that answer, or nothing when the capture was
    // destroyed meanwhile: then nothing of it may be touched.
    QCoro::Task<std::optional<bool>> runStart(BufferCallback onBuffer, std::function<void()> begin);
    // Owner's thread: the stop's own part. The recording ends and the buffer callback is forgotten;
    // stopRequested() is true from here on. Returns whether a stream was there.
    bool stopRecording();
    // Ends the recording for good; no callback of the server runs after it returns. Idempotent.
    void shutDown();

    // The rest runs on the pulse thread, or with its loop locked.
    void answerStart(bool ok);
    bool isStartPending() const { return m_startDone != nullptr && !m_startAnswered; }
    // Opens the one record stream on `source`, replacing the one before; false when the request
    // could not even be sent.
    bool openStream(const char* name, const QByteArray& source, const pa_sample_spec& spec,
                    const PulseRecordStream::Properties& properties, std::size_t fragmentBytes,
                    pa_stream_flags_t flags);
    bool hasStream() const { return m_stream != nullptr; }
    void dropStream();
    // Forgets a stream dropped before, once the server has let go of it.
    void releaseRetiredStream() { m_retiredStream.reset(); }
    void deliver(const QByteArray& chunk);
    bool stopRequested() const { return m_stopRequested; }
    void clearStopRequest() { m_stopRequested = false; }
    Error serverError() const;

    virtual void handleStreamState(int state) = 0;
    virtual void handleData(const void* data, std::size_t bytes) = 0;
    virtual void handleServerChanged() = 0;
    virtual void handleConnectionLost() = 0;
    // With the loop locked, right after a stop dropped the stream (`hadStream`): a start waiting for
    // that stream is answered here.
    virtual void handleStopRequested(bool hadStream) = 0;

    std::unique_ptr<PulseConnection> m_connection;
    std::unique_ptr<CanonicalConverter> m_converter;
    bool m_stopCalled = false; // owner's thread

private:
    QByteArray m_clientName;
    std::unique_ptr<PulseRecordStream> m_stream;
    std::unique_ptr<PulseRecordStream> m_retiredStream;
    BufferCallback m_onBuffer;
    std::shared_ptr<BoundedStream<bool>> m_startDone;
    bool m_startAnswered = false;
    bool m_stopRequested = false;
    bool m_shutDown = false;
};

} // namespace ostrevane
