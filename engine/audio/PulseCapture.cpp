/*
 * Implements the lifecycle that every PulseAudio record capture shares. runStart makes the
 * connection on demand, installs the server hooks and runs the subclass's begin step under the
 * loop lock. It then suspends until answerStart pushes one result into a one-slot stream.
 * stopRecording and shutDown both take the same lock to mark a stop, forget the buffer callback
 * and retire the stream. shutDown also finishes a start still waiting and destroys the connection.
 * dropStream never frees a stream directly: it moves it to a retired slot that is emptied later.
 */
#include "engine/audio/PulseCapture.h"

#include "engine/audio/PulseConnection.h"

#include <QPointer>

namespace ostrevane {

PulseCapture::PulseCapture(QByteArray clientName) : m_clientName(std::move(clientName)) {}

PulseCapture::~PulseCapture()
{
    shutDown();
}

void PulseCapture::shutDown()
{
    // std::exchange turns every call after the first into a no-op, so both the subclass destructor
    // and this base destructor may call it.
    if (std::exchange(m_shutDown, true))
        return;
    if (m_connection) {
        // The lock keeps pulse-thread callbacks out while the callback and streams are torn down;
        // resetting a stream disconnects it and silences it.
        PulseConnection::Lock lock(*m_connection);
        m_stopRequested = true;
        m_onBuffer = nullptr;
        m_stream.reset();
        m_retiredStream.reset();
    }
    // A start still waiting resumes and finds the capture gone.
    if (m_startDone)
        m_startDone->finish();
    // This runs after the Lock above has been released, because the Lock holds a raw pointer to
    // the loop that destroying the connection frees.
    m_connection.reset();
}

QCoro::Task<std::optional<bool>> PulseCapture::runStart(BufferCallback onBuffer, std::function<void()> begin)
{
    if (!m_connection)
        m_connection = std::make_unique<PulseConnection>(m_clientName);
    // A one-slot stream carries the single answer from the pulse thread to this coroutine; the
    // shared pointer keeps it alive if the capture goes away during the wait.
    auto done = std::make_shared<BoundedStream<bool>>(1);
    // After resuming, the QPointer tells whether this object was destroyed during the wait.
    const QPointer<PulseCapture> self(this);
    {
        PulseConnection::Lock lock(*m_connection);
        m_startDone = done;
        m_startAnswered = false;
        m_onBuffer = std::move(onBuffer);
        m_stopRequested = false;
        // The hooks capture this; the connection's destructor clears them under the lock.
        m_connection->onServerChanged = [this] { handleServerChanged(); };
        m_connection->onConnectionLost = [this] { handleConnectionLost(); };
        begin();
    }
    const std::optional<bool> ok = co_await done->next();
    // No value means the start was finished without an answer, as shutDown does.
    if (!ok || !self)
        co_return std::nullopt;
    co_return *ok;
}

void PulseCapture::answerStart(bool ok)
{
    // Only the first answer counts; later ones, or one with no start under way, are ignored.
    if (m_startAnswered || !m_startDone)
        return;
    m_startAnswered = true;
    m_startDone->push(ok);
}

bool PulseCapture::stopRecording()
{
    // Set before anything else so that a start() made later fails at once.
    m_stopCalled = true;
    if (!m_connection)
        return false;
    PulseConnection::Lock lock(*m_connection);
    m_stopRequested = true;
    m_onBuffer = nullptr;
    // Read before dropStream moves the stream away.
    const bool hadStream = m_stream != nullptr;
    dropStream();
    handleStopRequested(hadStream);
    return hadStream;
}

bool PulseCapture::openStream(const char* name, const QByteArray& source, const pa_sample_spec& spec,
                              const PulseRecordStream::Properties& properties, std::size_t fragmentBytes,
                              pa_stream_flags_t flags)
{
    // Any previous stream is retired, not freed, because this may run from within that stream's
    // own callback.
    dropStream();
    m_stream = std::make_unique<PulseRecordStream>(*m_connection, name, spec, properties);
    m_stream->onState = [this](pa_stream_state_t state) { handleStreamState(state); };
    m_stream->onData = [this](const void* data, std::size_t bytes) { handleData(data, bytes); };
    return m_stream->connect(source, fragmentBytes, flags);
}

void PulseCapture::dropStream()
{
    if (!m_stream)
        return;
    // A callback of the stream itself may be what drops it: it is silenced now and freed later.
    m_stream->detach();
    m_retiredStream = std::move(m_stream);
}

void PulseCapture::deliver(const QByteArray& chunk)
{
    // Empty chunks are skipped, and nothing is delivered once a stop or shutdown has cleared the
    // callback.
    if (!chunk.isEmpty() && m_onBuffer)
        m_onBuffer(chunk);
}

Error PulseCapture::serverError() const
{
    // Without a connection the code is 0 and the text empty.
    return Error{QStringLiteral("PulseAudio"), m_connection ? m_connection->lastError() : 0,
                 m_connection ? m_connection->lastErrorText() : QString()};
}

} // namespace ostrevane
