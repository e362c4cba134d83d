#include "engine/transcription/DeepgramEngine.h"

#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <vector>

OSTREVANE_LOGGING_CATEGORY(lcDeepgramEngine, "DeepgramEngine")

namespace ostrevane {

namespace {

const QString kDomain = QStringLiteral("DeepgramEngine");
const QByteArray kKeepAliveMessage = QByteArrayLiteral(R"({"type":"KeepAlive"})");
const QByteArray kCloseStreamMessage = QByteArrayLiteral(R"({"type":"CloseStream"})");
// A socket we closed is left to finish its closing handshake, but not for longer than this.
constexpr int kCloseLingerMs = 5000;

QString describe(const QString& description)
{
    return description.isEmpty() ? QStringLiteral("unknown error") : description;
}

} // namespace

// One socket of one speaker. The engine's map holds the live one; a feed waiting for the
// handshake and the socket's signal handlers hold it too, so they can tell that it has ended.
struct DeepgramEngine::Stream {
    Stream(Speaker who, Clock& clock) : speaker(who), handshakeTimer(clock), keepAliveTimer(clock)
    {
    }

    const Speaker speaker;
    QWebSocket* socket = nullptr; // a child of the engine until the stream ends
    bool open = false;
    bool heardFrom = false;
    bool ended = false;
    SingleShotTimer handshakeTimer;
    SingleShotTimer keepAliveTimer;
    std::vector<std::coroutine_handle<>> waiters; // feeds holding a chunk until the handshake is over
};

// Suspends a feed until its socket is open or has ended. Qt does not queue frames during the
// handshake, so the chunk waits here rather than being sent into nothing.
class DeepgramEngine::StreamSettled {
public:
    explicit StreamSettled(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}
    bool await_ready() const noexcept { return m_stream->open || m_stream->ended; }
    void await_suspend(std::coroutine_handle<> handle) { m_stream->waiters.push_back(handle); }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<Stream> m_stream;
};

// Suspends finish until every socket has ended or its wait has run out.
class DeepgramEngine::FinishSettled {
public:
    explicit FinishSettled(DeepgramEngine& engine) : m_engine(engine) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_engine.m_finishWaiter = handle; }
    void await_resume() const noexcept {}

private:
    DeepgramEngine& m_engine;
};

DeepgramEngine::DeepgramEngine(ProxyRoute route, QString language, const ServiceEndpoints& endpoints,
                               Callbacks callbacks, Clock& clock, QObject* parent)
    : QObject(parent),
      m_route(std::move(route)),
      m_language(std::move(language)),
      m_directBaseUrl(endpoints.deepgram),
      m_relay(endpoints.relay),
      m_callbacks(std::move(callbacks)),
      m_clock(clock),
      m_assembler(clock,
                  [this](Speaker speaker, const QString& text) {
                      if (m_callbacks.onUtterance)
                          m_callbacks.onUtterance(speaker, text);
                  }),
      m_finishTimer(clock)
{
    qCInfo(lcDeepgramEngine).noquote() << QStringLiteral("DeepgramEngine init (language=%1)").arg(m_language);
}

DeepgramEngine::~DeepgramEngine()
{
    for (auto& [speaker, stream] : m_sockets) {
        stream->handshakeTimer.cancel();
        stream->keepAliveTimer.cancel();
        if (stream->socket) {
            QObject::disconnect(stream->socket, nullptr, this, nullptr);
            stream->socket->abort();
        }
    }
}

Result<QUrl> DeepgramEngine::streamingUrl() const
{
    QUrl url;
    if (m_route.isDirect()) {
        if (m_directBaseUrl.isValid() && !m_directBaseUrl.isEmpty())
            url = webSocketUrl(m_directBaseUrl, QStringLiteral("/v1/listen"));
    } else {
        if (!m_relay.isConfigured())
            return Error{kDomain, 1, RelayConfig::notConfiguredMessage()};
        url = webSocketUrl(m_relay.baseUrl, QStringLiteral("/deepgram/listen"));
    }
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))) {
        return Error{kDomain, 1,
                     m_route.isDirect() ? QStringLiteral("Failed to build Deepgram URL")
                                        : QStringLiteral("Failed to build Deepgram proxy URL")};
    }
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("model"), QStringLiteral("nova-3")},
        {QStringLiteral("encoding"), QStringLiteral("linear16")},
        {QStringLiteral("sample_rate"), QStringLiteral("16000")},
        {QStringLiteral("channels"), QStringLiteral("1")},
        {QStringLiteral("language"), m_language},
        {QStringLiteral("punctuate"), QStringLiteral("true")},
        {QStringLiteral("smart_format"), QStringLiteral("true")},
        {QStringLiteral("interim_results"), QStringLiteral("true")},
        {QStringLiteral("endpointing"), QStringLiteral("800")},
    });
    url.setQuery(query);
    return url;
}

QCoro::Task<> DeepgramEngine::feed(Speaker speaker, QByteArray pcm)
{
    if (m_closed)
        co_return;

    std::shared_ptr<Stream> stream;
    if (const auto it = m_sockets.find(speaker); it != m_sockets.end()) {
        stream = it->second;
    } else {
        if (inBackoff(speaker))
            co_return; // dropped, not queued: memory stays flat during an outage
        auto opened = connect(speaker);
        if (!opened) {
            recordFailure(speaker);
            emitError(QStringLiteral("Deepgram open (%1): %2").arg(rawValue(speaker), opened.error().description),
                      speaker);
            co_return;
        }
        stream = *opened;
    }

    if (!stream->open && !stream->ended)
        co_await StreamSettled(stream);
    // A handshake that failed has been counted and reported by the socket's own failure path.
    if (m_closed || !stream->open)
        co_return;

    if (!send(stream, pcm)) {
        qCCritical(lcDeepgramEngine).noquote()
            << QStringLiteral("send failed for %1: %2")
                   .arg(rawValue(speaker), describe(stream->socket ? stream->socket->errorString() : QString()));
        recordFailure(speaker);
        teardown(speaker);
    }
}

QCoro::Task<> DeepgramEngine::finish()
{
    if (m_closed)
        co_return;
    m_closed = true;

    std::vector<std::shared_ptr<Stream>> streams;
    for (const auto& [speaker, stream] : m_sockets)
        streams.push_back(stream);
    for (const auto& stream : streams) {
        if (stream->ended)
            continue;
        if (!stream->open) {
            // Nothing was sent on a socket still in its handshake, so there is nothing to ask for.
            endStream(stream, false);
            continue;
        }
        stream->keepAliveTimer.cancel();
        if (stream->socket->sendTextMessage(QString::fromLatin1(kCloseStreamMessage)) != kCloseStreamMessage.size())
            qCDebug(lcDeepgramEngine) << "CloseStream not sent for" << rawValue(stream->speaker);
    }

    // The service sends its last results and closes; results that come meanwhile still count.
    const bool waiting = std::any_of(streams.begin(), streams.end(), [](const auto& s) { return !s->ended; });
    if (waiting) {
        m_finishTimer.start(kFinishWait, [this] {
            if (const auto waiter = std::exchange(m_finishWaiter, {}))
                QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        });
        co_await FinishSettled(*this);
        m_finishTimer.cancel();
    }

    for (const auto& [speaker, stream] : m_sockets)
        endStream(stream, true);
    m_sockets.clear();
    m_assembler.flushAll();
}

Result<std::shared_ptr<DeepgramEngine::Stream>> DeepgramEngine::connect(Speaker speaker)
{
    const Result<QUrl> url = streamingUrl();
    if (!url)
        return url.error();
    auto stream = std::make_shared<Stream>(speaker, m_clock);
    m_sockets[speaker] = stream;
    startStream(stream, *url);
    qCInfo(lcDeepgramEngine).noquote() << QStringLiteral("opened socket for %1").arg(rawValue(speaker));
    return stream;
}

void DeepgramEngine::startStream(const std::shared_ptr<Stream>& stream, const QUrl& url)
{
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    stream->socket = socket;
    const std::weak_ptr<Stream> weak = stream;

    QObject::connect(socket, &QWebSocket::connected, this, [this, weak] {
        if (const auto s = weak.lock())
            onOpened(s);
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, weak](const QString& text) {
        if (const auto s = weak.lock())
            onFrame(s, text);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, weak](const QByteArray& bytes) {
        const auto s = weak.lock();
        if (!s)
            return;
        // Binary frames carry text too; those that are not UTF-8 still show the socket is alive.
        const std::optional<QString> text = text::decodeUtf8Strict(bytes);
        onFrame(s, text ? *text : QString());
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, weak, socket] {
        if (const auto s = weak.lock()) {
            QString reason = socket->closeReason();
            if (reason.isEmpty() && socket->error() != QAbstractSocket::UnknownSocketError)
                reason = socket->errorString();
            if (reason.isEmpty())
                reason = QStringLiteral("closed by the service (code %1)").arg(int(socket->closeCode()));
            onReceiveFailed(s, reason);
        }
    });
    // Qt 6.4 names this signal error(); errorOccurred() came later.
    const auto errorSignal = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
    QObject::connect(socket, errorSignal, this, [this, weak, socket](QAbstractSocket::SocketError) {
        if (const auto s = weak.lock())
            onReceiveFailed(s, describe(socket->errorString()));
    });

    QNetworkRequest request(url);
    if (m_route.isDirect()) {
        request.setRawHeader("Authorization", "Token " + m_route.key().toUtf8());
    } else {
        for (const auto& [name, value] : relayHeaders(m_relay, m_clock))
            request.setRawHeader(name, value);
    }
    stream->handshakeTimer.start(kHandshakeTimeout, [this, weak] {
        if (const auto s = weak.lock(); s && !s->open)
            onReceiveFailed(s, QStringLiteral("the handshake timed out"));
    });
    socket->open(request);
}

void DeepgramEngine::onOpened(const std::shared_ptr<Stream>& stream)
{
    if (stream->ended)
        return;
    stream->open = true;
    stream->handshakeTimer.cancel();
    const std::weak_ptr<Stream> weak = stream;
    stream->keepAliveTimer.start(kKeepAliveInterval, [this, weak] {
        if (const auto s = weak.lock())
            onKeepAlive(s);
    });
    settle(stream);
}

void DeepgramEngine::onFrame(const std::shared_ptr<Stream>& stream, const QString& text)
{
    if (stream->ended)
        return;
    if (!stream->heardFrom) {
        // A socket that has delivered anything is healthy: the back-off starts over.
        stream->heardFrom = true;
        m_consecutiveFailures.erase(stream->speaker);
        m_nextAttemptAt.erase(stream->speaker);
    }
    if (!text.isEmpty())
        handleMessage(text, stream->speaker);
}

void DeepgramEngine::onReceiveFailed(const std::shared_ptr<Stream>& stream, const QString& description)
{
    if (stream->ended)
        return;
    const Speaker speaker = stream->speaker;
    if (m_closed) {
        // The service closing after CloseStream is the normal end, not trouble.
        endStream(stream, false);
        wakeFinishIfDone();
        return;
    }
    qCCritical(lcDeepgramEngine).noquote()
        << QStringLiteral("receive loop ended for %1: %2 — tearing down so next feed reconnects")
               .arg(rawValue(speaker), description);
    recordFailure(speaker);
    // The connection is gone: no closing handshake to attempt on it.
    if (const auto it = m_sockets.find(speaker); it != m_sockets.end() && it->second == stream)
        m_sockets.erase(it);
    endStream(stream, false);
    emitError(QStringLiteral("Deepgram %1 disconnected — reconnecting…").arg(rawValue(speaker)), speaker);
}

void DeepgramEngine::onKeepAlive(const std::shared_ptr<Stream>& stream)
{
    const Speaker speaker = stream->speaker;
    const auto it = m_sockets.find(speaker);
    // An old socket's timer never pings its successor.
    if (it == m_sockets.end() || it->second != stream || stream->ended)
        return;
    QWebSocket* socket = stream->socket;
    const bool sent = socket->state() == QAbstractSocket::ConnectedState
                      && socket->sendTextMessage(QString::fromLatin1(kKeepAliveMessage)) == kKeepAliveMessage.size();
    if (!sent) {
        qCCritical(lcDeepgramEngine).noquote() << QStringLiteral("keepalive failed for %1: %2 — tearing down")
                                                      .arg(rawValue(speaker), describe(socket->errorString()));
        recordFailure(speaker);
        teardown(speaker);
        emitError(QStringLiteral("Deepgram %1 keepalive failed — reconnecting…").arg(rawValue(speaker)), speaker);
        return;
    }
    const std::weak_ptr<Stream> weak = stream;
    stream->keepAliveTimer.start(kKeepAliveInterval, [this, weak] {
        if (const auto s = weak.lock())
            onKeepAlive(s);
    });
}

bool DeepgramEngine::send(const std::shared_ptr<Stream>& stream, const QByteArray& pcm)
{
    QWebSocket* socket = stream->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return socket->sendBinaryMessage(pcm) == pcm.size();
}

void DeepgramEngine::handleMessage(const QString& text, Speaker speaker)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return;
    const QJsonObject message = document.object();
    const QJsonValue typeValue = message.value(QLatin1String("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();

    if (type == QLatin1String("Results")) {
        const QJsonValue isFinal = message.value(QLatin1String("is_final"));
        const QJsonValue channel = message.value(QLatin1String("channel"));
        if (!channel.isObject())
            return;
        const QJsonValue alternatives = channel.toObject().value(QLatin1String("alternatives"));
        if (!alternatives.isArray() || alternatives.toArray().isEmpty())
            return;
        const QJsonValue first = alternatives.toArray().first();
        if (!first.isObject())
            return;
        const QJsonValue transcript = first.toObject().value(QLatin1String("transcript"));
        if (!transcript.isString())
            return;
        const QString trimmed = text::trimmed(transcript.toString());
        if (!(isFinal.isBool() && isFinal.toBool())) {
            if (!trimmed.isEmpty() && m_callbacks.onInterim)
                m_callbacks.onInterim(speaker, trimmed);
            return;
        }
        const QJsonValue speechFinal = message.value(QLatin1String("speech_final"));
        // An empty final that ends speech still delivers what is pending.
        m_assembler.appendFinal(trimmed, speechFinal.isBool() && speechFinal.toBool(), speaker);
        return;
    }
    if (type == QLatin1String("Error")) {
        const QJsonValue description = message.value(QLatin1String("description"));
        const QJsonValue fallback = message.value(QLatin1String("message"));
        const QString reason = description.isString() ? description.toString()
                               : fallback.isString()  ? fallback.toString()
                                                      : QStringLiteral("unknown Deepgram error");
        qCCritical(lcDeepgramEngine).noquote() << QStringLiteral("Deepgram error: %1").arg(reason);
        // The service's own errors are shown every time and leave the socket alone.
        if (m_callbacks.onError)
            m_callbacks.onError(QStringLiteral("Deepgram: ") + reason);
    }
    // "Metadata" and every other type are of no use here.
}

void DeepgramEngine::recordFailure(Speaker speaker)
{
    const int failures = ++m_consecutiveFailures[speaker];
    const Milliseconds delay =
        failures > 5 ? kMaxBackoff : std::min(Milliseconds(1000LL << (failures - 1)), kMaxBackoff);
    m_nextAttemptAt[speaker] = m_clock.steadyNow() + delay;
    qCInfo(lcDeepgramEngine).noquote() << QStringLiteral("%1 failure #%2 — next attempt in %3s")
                                              .arg(rawValue(speaker))
                                              .arg(failures)
                                              .arg(double(delay.count()) / 1000.0, 0, 'f', 6);
}

void DeepgramEngine::emitError(const QString& message, Speaker speaker)
{
    const SteadyTime now = m_clock.steadyNow();
    const auto last = m_lastErrorEmittedAt.find(speaker);
    if (last != m_lastErrorEmittedAt.end() && now - last->second < kErrorReportInterval)
        return; // dropped, not delayed
    m_lastErrorEmittedAt[speaker] = now;
    if (m_callbacks.onError)
        m_callbacks.onError(message);
}

bool DeepgramEngine::inBackoff(Speaker speaker) const
{
    const auto it = m_nextAttemptAt.find(speaker);
    return it != m_nextAttemptAt.end() && m_clock.steadyNow() < it->second;
}

void DeepgramEngine::teardown(Speaker speaker)
{
    const auto it = m_sockets.find(speaker);
    if (it == m_sockets.end())
        return;
    const std::shared_ptr<Stream> stream = it->second;
    m_sockets.erase(it);
    endStream(stream, true);
}

void DeepgramEngine::endStream(const std::shared_ptr<Stream>& stream, bool closeNormally)
{
    if (stream->ended)
        return;
    stream->ended = true;
    stream->open = false;
    stream->handshakeTimer.cancel();
    stream->keepAliveTimer.cancel();
    if (QWebSocket* socket = std::exchange(stream->socket, nullptr)) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        if (closeNormally && socket->state() == QAbstractSocket::ConnectedState) {
            // Let the closing handshake finish on its own; the socket deletes itself after it.
            QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
            QTimer::singleShot(kCloseLingerMs, socket, &QObject::deleteLater);
            socket->close(QWebSocketProtocol::CloseCodeNormal);
        } else {
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->abort();
            socket->deleteLater();
        }
    }
    settle(stream);
}

void DeepgramEngine::settle(const std::shared_ptr<Stream>& stream)
{
    // Resumed from the event loop, never from inside a socket's signal or our own teardown.
    for (const auto waiter : std::exchange(stream->waiters, {}))
        QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

void DeepgramEngine::wakeFinishIfDone()
{
    if (!m_finishWaiter)
        return;
    for (const auto& [speaker, stream] : m_sockets) {
        if (!stream->ended)
            return;
    }
    m_finishTimer.cancel();
    const auto waiter = std::exchange(m_finishWaiter, {});
    QMetaObject::invokeMethod(this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}

} // namespace ostrevane
