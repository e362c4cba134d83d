#include "engine/transcription/DeepgramEngine.h"

#include "engine/llm/ApiKeyCheck.h"
#include "engine/transcription/DeepgramListen.h"
#include "platform/Text.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <algorithm>
#include <vector>

OSTREVANE_LOGGING_CATEGORY(lcDeepgramEngine, "DeepgramEngine")

namespace ostrevane {

namespace {

const QString kDomain = QLatin1String(DeepgramEngine::kErrorDomain);
const QByteArray kKeepAliveMessage = QByteArrayLiteral(R"({"type":"KeepAlive"})");
const QByteArray kCloseStreamMessage = QByteArrayLiteral(R"({"type":"CloseStream"})");
// A socket we closed is left to finish its closing handshake, but not for longer than this.
constexpr int kCloseLingerMs = 5000;

QString describe(const QString& description)
{
    return description.isEmpty() ? QStringLiteral("unknown error") : description;
}

} // namespace

// Tells the coroutines waiting in the engine that what they wait for may have changed; they look
// again. Each waiter holds its wakeup by shared_ptr, so the wakeup outlives the engine when a
// waiter does, and QCoro resumes the waiter through it on a later pass of the loop. Wakes are
// folded into one emission per pass: QCoro's queued resumption must not fire twice for one wait.
class DeepgramWakeup final : public QObject {
    Q_OBJECT
public:
    void wake()
    {
        if (std::exchange(m_pending, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_pending = false;
                emit woken();
            },
            Qt::QueuedConnection);
    }

signals:
    void woken();

private:
    bool m_pending = false;
};

namespace {

// Suspends the caller until the wakeup fires. The task is named before it is awaited: g++ 12
// mishandles temporaries inside a co_await expression.
QCoro::Task<> nextWake(std::shared_ptr<DeepgramWakeup> wakeup)
{
    QCoro::Task<std::tuple<>> woken = qCoro(wakeup.get(), &DeepgramWakeup::woken);
    co_await std::move(woken);
}

} // namespace

// One socket of one speaker. The speaker's channel holds the live one; a feed waiting on it and the
// socket's signal handlers hold it too, so they can tell that it has ended.
struct DeepgramStream {
    DeepgramStream(Speaker who, Clock& clock)
        : speaker(who), handshakeTimer(clock), keepAliveTimer(clock), stallTimer(clock), probationTimer(clock)
    {
    }

    const Speaker speaker;
    QWebSocket* socket = nullptr; // a child of the engine until the stream ends
    bool open = false;
    bool heardFrom = false;
    bool ended = false;
    // Since when bytes have been queued on the socket without any of them going out; nothing while
    // none are queued.
    std::optional<SteadyTime> queuedSince;
    bool notCarried = false; // nothing queued has gone out for kNotCarriedAfter
    // Whether the stream has shown that it carries audio: the service answered on it with words, or the
    // network took audio for kCarryProbation. A side whose trouble was named stays so until then; a
    // handshake or an empty result proves nothing on a stalled network.
    bool proven = false;
    SingleShotTimer handshakeTimer;
    SingleShotTimer keepAliveTimer;
    SingleShotTimer stallTimer;
    SingleShotTimer probationTimer;
    int waitingFeeds = 0; // feeds held for the handshake or for the socket to drain
    // Feeds waiting for the handshake or for the socket to drain.
    const std::shared_ptr<DeepgramWakeup> wakeup = std::make_shared<DeepgramWakeup>();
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
      m_channels{{Speaker::Me, DeepgramChannel(Speaker::Me, clock)}, {Speaker::Them, DeepgramChannel(Speaker::Them, clock)}},
      m_handshakeWaitTimer(clock),
      m_assembler(clock,
                  [this](Speaker speaker, const QString& text) {
                      if (m_callbacks.onUtterance)
                          m_callbacks.onUtterance(speaker, text);
                  }),
      m_finishWakeup(std::make_shared<DeepgramWakeup>()),
      m_finishTimer(clock)
{
    qCInfo(lcDeepgramEngine).noquote() << QStringLiteral("DeepgramEngine init (language=%1)").arg(m_language);
}

DeepgramEngine::~DeepgramEngine()
{
    // Whatever waits resumes later, finds the engine gone and ends; no timer of ours fires again.
    m_finishTimer.cancel();
    m_handshakeWaitTimer.cancel();
    for (auto& [speaker, channel] : m_channels) {
        const std::shared_ptr<Stream> stream = std::move(channel.stream);
        if (!stream)
            continue;
        stream->ended = true;
        stream->open = false;
        stream->handshakeTimer.cancel();
        stream->keepAliveTimer.cancel();
        stream->stallTimer.cancel();
        stream->probationTimer.cancel();
        if (QWebSocket* socket = std::exchange(stream->socket, nullptr)) {
            QObject::disconnect(socket, nullptr, this, nullptr);
            socket->abort();
        }
        stream->wakeup->wake();
    }
    m_finishWakeup->wake();
}

qint64 DeepgramEngine::queuedBytes(Speaker speaker) const
{
    const std::shared_ptr<Stream>& stream = channel(speaker).stream;
    return stream && stream->socket ? stream->socket->bytesToWrite() : 0;
}

qint64 DeepgramEngine::sendBufferBytes(Speaker speaker) const
{
    const std::shared_ptr<Stream>& stream = channel(speaker).stream;
    if (!stream || !stream->socket)
        return 0;
    auto* tcp = stream->socket->findChild<QAbstractSocket*>();
    return tcp ? tcp->socketOption(QAbstractSocket::SendBufferSizeSocketOption).toLongLong() : 0;
}

bool DeepgramEngine::isWaitingForNetwork(Speaker speaker) const
{
    const std::shared_ptr<Stream>& stream = channel(speaker).stream;
    return stream && stream->waitingFeeds > 0;
}

Result<QUrl> DeepgramEngine::streamingUrl() const
{
    QUrl url;
    if (m_route.isDirect()) {
        if (m_directBaseUrl.isValid() && !m_directBaseUrl.isEmpty())
            url = webSocketUrl(m_directBaseUrl, deepgramListenPath(m_route));
    } else {
        if (!m_relay.isConfigured())
            return Error{kDomain, NoRelay, RelayConfig::notConfiguredMessage()};
        url = webSocketUrl(m_relay.baseUrl, deepgramListenPath(m_route));
    }
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))) {
        return Error{kDomain, UrlNotFormed,
                     m_route.isDirect() ? QStringLiteral("Failed to build Deepgram URL")
                                        : QStringLiteral("Failed to build Deepgram proxy URL")};
    }
    QUrlQuery query = deepgramListenQuery(m_language);
    query.addQueryItem(QStringLiteral("interim_results"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("endpointing"), QStringLiteral("800"));
    url.setQuery(query);
    return url;
}

QCoro::Task<> DeepgramEngine::feed(Speaker speaker, QByteArray pcm)
{
    if (m_closed)
        co_return;

    const QPointer<DeepgramEngine> self(this);
    std::shared_ptr<Stream> stream = channel(speaker).stream;
    if (!stream) {
        if (channel(speaker).inBackoff())
            co_return; // dropped, not queued: memory stays flat during an outage
        auto opened = connect(speaker);
        if (!opened) {
            recordFailure(speaker);
            // A request that cannot be made stays so until the settings change: the text is still true
            // after the session, and the link stays down.
            const Error& why = opened.error();
            emitError(Error{why.domain, why.code,
                            QStringLiteral("Deepgram open (%1): %2").arg(rawValue(speaker), why.description)},
                      speaker, false);
            setLinkTrouble(speaker, why.code == KeyUnusable
                                        ? QStringLiteral("the Deepgram API key cannot be used")
                                        : QStringLiteral("the Deepgram connection cannot be made"));
            co_return;
        }
        stream = *opened;
    }

    // Qt does not queue frames during the handshake, so the chunk waits here rather than being
    // sent into nothing; once the session stops, for a bounded time only.
    ++stream->waitingFeeds;
    while (!stream->open && !stream->ended && !m_handshakeWaitsOver) {
        QCoro::Task<> woken = nextWake(stream->wakeup);
        co_await std::move(woken);
        if (!self)
            co_return;
    }
    --stream->waitingFeeds;
    // A handshake that failed has been counted and reported by the socket's own failure path.
    if (m_closed || !stream->open)
        co_return;

    if (!send(stream, pcm)) {
        qCCritical(lcDeepgramEngine).noquote()
            << QStringLiteral("send failed for %1: %2")
                   .arg(rawValue(speaker), describe(stream->socket ? stream->socket->errorString() : QString()));
        recordFailure(speaker);
        teardown(speaker);
        setLinkTrouble(speaker, QStringLiteral("reconnecting to Deepgram"));
        co_return;
    }
    watchSendProgress(stream, false);

    // The send is complete once the socket has room again; a stream that ends meanwhile lets go, and
    // so does every feed once the session stops.
    ++stream->waitingFeeds;
    while (!m_finishing && stream->open && stream->socket->bytesToWrite() > kMaxQueuedBytes) {
        QCoro::Task<> woken = nextWake(stream->wakeup);
        co_await std::move(woken);
        if (!self)
            co_return;
    }
    --stream->waitingFeeds;
}

void DeepgramEngine::beginFinish()
{
    if (m_finishing)
        return;
    m_finishing = true;
    // A handshake still under way may yet bring the last words in, but the stop waits for it only so long.
    m_handshakeWaitTimer.start(kFinishWait, [this] {
        m_handshakeWaitsOver = true;
        for (const auto& [speaker, channel] : m_channels)
            if (channel.stream)
                channel.stream->wakeup->wake();
    });
    for (const auto& [speaker, channel] : m_channels)
        if (channel.stream)
            channel.stream->wakeup->wake();
}

QCoro::Task<> DeepgramEngine::finish()
{
    if (m_closed)
        co_return;
    m_closed = true;
    m_finishing = true;
    m_handshakeWaitsOver = true;
    m_handshakeWaitTimer.cancel();
    // No reconnection follows; a refused key stays refused.
    for (const auto& [speaker, channel] : m_channels) {
        if (channel.shownError() && channel.shownError()->endsWithSession)
            endError(speaker);
    }

    std::vector<std::shared_ptr<Stream>> streams;
    for (const auto& [speaker, channel] : m_channels)
        if (channel.stream)
            streams.push_back(channel.stream);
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
    if (anyStreamOpen()) {
        const QPointer<DeepgramEngine> self(this);
        const std::shared_ptr<DeepgramWakeup> wakeup = m_finishWakeup;
        m_finishWaitOver = false;
        m_finishTimer.start(kFinishWait, [this] {
            m_finishWaitOver = true;
            m_finishWakeup->wake();
        });
        while (!m_finishWaitOver && anyStreamOpen()) {
            QCoro::Task<> woken = nextWake(wakeup);
            co_await std::move(woken);
            if (!self)
                co_return;
        }
        m_finishTimer.cancel();
    }

    for (auto& [speaker, channel] : m_channels)
        if (const std::shared_ptr<Stream> stream = std::move(channel.stream))
            endStream(stream, true);
    m_assembler.flushAll();
}

Result<std::shared_ptr<DeepgramEngine::Stream>> DeepgramEngine::connect(Speaker speaker)
{
    const Result<QUrl> url = streamingUrl();
    if (!url)
        return url.error();
    if (m_route.isDirect()) {
        if (const std::optional<QString> problem = apiKeyProblem(m_route.key(), QStringLiteral("Deepgram")))
            return Error{kDomain, KeyUnusable, *problem};
    }
    auto stream = std::make_shared<Stream>(speaker, m_clock);
    channel(speaker).stream = stream;
    startStream(stream, *url);
    qCInfo(lcDeepgramEngine).noquote() << QStringLiteral("opened socket for %1").arg(rawValue(speaker));
    return stream;
}

void DeepgramEngine::startStream(const std::shared_ptr<Stream>& stream, const QUrl& url)
{
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingMessageBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingMessageBytes);
    socket->setReadBufferSize(kReadChunkBytes);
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
    QObject::connect(socket, &QWebSocket::bytesWritten, this, [this, weak] {
        if (const auto s = weak.lock()) {
            s->wakeup->wake();
            if (!checkUnsent(s))
                watchSendProgress(s, true);
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, weak, socket] {
        if (const auto s = weak.lock()) {
            // The service's own words: no control character of theirs reaches the log.
            QString reason = text::withoutControlCharacters(socket->closeReason());
            if (reason.isEmpty() && socket->error() != QAbstractSocket::UnknownSocketError)
                reason = text::withoutControlCharacters(socket->errorString());
            if (reason.isEmpty())
                reason = QStringLiteral("closed by the service (code %1)").arg(int(socket->closeCode()));
            // Qt closes with "too much data" itself when the service's message passes the bound.
            if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
                onReceiveFailed(s, reason, oversizedFailure(s->speaker));
            else
                onReceiveFailed(s, reason);
        }
    });
    // Qt 6.4 names this signal error(); errorOccurred() came later.
    const auto errorSignal = QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error);
    QObject::connect(socket, errorSignal, this, [this, weak, socket](QAbstractSocket::SocketError) {
        const auto s = weak.lock();
        if (!s)
            return;
        const QString description = describe(text::withoutControlCharacters(socket->errorString()));
        // Qt 6.4 gives a refused upgrade's status only in the error text.
        static const QRegularExpression statusPattern(QStringLiteral("status code: (\\d+)"));
        const QRegularExpressionMatch match = statusPattern.match(description);
        const int status = match.hasMatch() ? match.captured(1).toInt() : 0;
        if (!s->open && (status == 401 || status == 403)) {
            onReceiveFailed(s, description,
                            Failure{refusalText(status),
                                    m_route.isDirect() ? QStringLiteral("Deepgram refused the API key")
                                                       : QStringLiteral("the relay refused this app's request"),
                                    false});
        } else {
            onReceiveFailed(s, description);
        }
    });

    QNetworkRequest request(url);
    // connect() has refused a key that would split its header.
    setDeepgramRouteHeaders(request, m_route, m_relay, m_clock);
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
    // The kernel would let a stalled connection queue megabytes; hold it to what Qt may hold.
    const std::weak_ptr<Stream> weak = stream;
    if (auto* tcp = stream->socket->findChild<QAbstractSocket*>()) {
        tcp->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, int(kMaxQueuedBytes));
        tcp->setReadBufferSize(kReadChunkBytes);
        // Every read may queue pongs: what is unsent is looked at as often as anything is read.
        QObject::connect(tcp, &QAbstractSocket::readyRead, this, [this, weak] {
            if (const auto s = weak.lock())
                checkUnsent(s);
        });
    }
    // A service that stalled lets a handshake through and then takes nothing, at first into the
    // network's buffers, and may still send empty results, so a stream is on probation until it has
    // shown that it carries audio. A side's first stream is no trouble meanwhile: a stall shows by the
    // send queue within seconds, and a healthy session is not called unhealthy until its first words.
    // After trouble, the side is reconnecting until a stream has proved itself.
    if (channel(stream->speaker).linkTrouble())
        setLinkTrouble(stream->speaker, QStringLiteral("reconnecting to Deepgram"));
    stream->probationTimer.start(kCarryProbation, [this, weak] {
        if (const auto s = weak.lock())
            endProbation(s);
    });
    stream->keepAliveTimer.start(kKeepAliveInterval, [this, weak] {
        if (const auto s = weak.lock())
            onKeepAlive(s);
    });
    stream->wakeup->wake();
}

void DeepgramEngine::onFrame(const std::shared_ptr<Stream>& stream, const QString& text)
{
    if (stream->ended)
        return;
    if (!stream->heardFrom) {
        // A socket that has delivered anything is open at the other end: the back-off starts over.
        stream->heardFrom = true;
        channel(stream->speaker).recordHealthy();
    }
    // Only words show that the service reads what it is sent: a stalled one may still send empty
    // results, and metadata says nothing either.
    if (!text.isEmpty() && handleMessage(text, stream->speaker) && !stream->proven) {
        stream->proven = true;
        stream->probationTimer.cancel();
        onCarried(stream);
    }
}

QString DeepgramEngine::refusalText(int httpStatus) const
{
    if (m_route.isDirect()) {
        return QStringLiteral("Deepgram refused your API key (HTTP %1) — check the Deepgram key in Settings.")
            .arg(httpStatus);
    }
    return QStringLiteral("The relay refused this app's request signature (HTTP %1), so Deepgram can't transcribe — "
                          "add your own Deepgram key in Settings.")
        .arg(httpStatus);
}

DeepgramEngine::Failure DeepgramEngine::disconnectedFailure(Speaker speaker) const
{
    return Failure{QStringLiteral("Deepgram %1 disconnected — reconnecting…").arg(rawValue(speaker)),
                   QStringLiteral("reconnecting to Deepgram"), true};
}

DeepgramEngine::Failure DeepgramEngine::stalledFailure(Speaker speaker) const
{
    return Failure{QStringLiteral("Deepgram %1: the network is stalled — reconnecting…").arg(rawValue(speaker)),
                   QStringLiteral("the network is stalled"), true};
}

DeepgramEngine::Failure DeepgramEngine::oversizedFailure(Speaker speaker) const
{
    return Failure{QStringLiteral("Deepgram %1 sent a message larger than %2 MB — reconnecting…")
                       .arg(rawValue(speaker))
                       .arg(kMaxIncomingMessageBytes / (1024 * 1024)),
                   QStringLiteral("reconnecting to Deepgram"), true, true};
}

void DeepgramEngine::onReceiveFailed(const std::shared_ptr<Stream>& stream, const QString& description,
                                     const std::optional<Failure>& failure)
{
    if (stream->ended)
        return;
    if (m_closed) {
        // The service closing after CloseStream is the normal end, not trouble.
        endStream(stream, true);
        m_finishWakeup->wake();
        return;
    }
    qCCritical(lcDeepgramEngine).noquote()
        << QStringLiteral("receive loop ended for %1: %2 — tearing down so next feed reconnects")
               .arg(rawValue(stream->speaker), description);
    failStream(stream, failure ? *failure : disconnectedFailure(stream->speaker));
}

void DeepgramEngine::failStream(const std::shared_ptr<Stream>& stream, const Failure& failure)
{
    const Speaker speaker = stream->speaker;
    recordFailure(speaker);
    if (channel(speaker).stream == stream)
        channel(speaker).stream.reset();
    // A socket still connected is closed properly (the close frame waits behind what is queued);
    // one that is gone is only released.
    endStream(stream, !failure.dropConnection);
    emitError(Error{kDomain, streamFailedCode(speaker), failure.userText}, speaker, failure.endsWithSession);
    setLinkTrouble(speaker, failure.linkTrouble);
}

void DeepgramEngine::setLinkTrouble(Speaker speaker, const std::optional<QString>& trouble)
{
    if (channel(speaker).setLinkTrouble(trouble) && m_callbacks.onLinkChanged)
        m_callbacks.onLinkChanged(speaker, trouble);
}

void DeepgramEngine::onKeepAlive(const std::shared_ptr<Stream>& stream)
{
    const Speaker speaker = stream->speaker;
    // An old socket's timer never pings its successor.
    if (channel(speaker).stream != stream || stream->ended)
        return;
    QWebSocket* socket = stream->socket;
    const bool sent = socket->state() == QAbstractSocket::ConnectedState
                      && socket->sendTextMessage(QString::fromLatin1(kKeepAliveMessage)) == kKeepAliveMessage.size();
    if (!sent) {
        qCCritical(lcDeepgramEngine).noquote() << QStringLiteral("keepalive failed for %1: %2 — tearing down")
                                                      .arg(rawValue(speaker), describe(socket->errorString()));
        failStream(stream, Failure{QStringLiteral("Deepgram %1 keepalive failed — reconnecting…").arg(rawValue(speaker)),
                                   QStringLiteral("reconnecting to Deepgram"), true});
        return;
    }
    const std::weak_ptr<Stream> weak = stream;
    stream->keepAliveTimer.start(kKeepAliveInterval, [this, weak] {
        if (const auto s = weak.lock())
            onKeepAlive(s);
    });
}

// A connection whose peer stopped reading, or whose network stalled, looks open for ever: Qt only
// notices when the connection itself breaks. What shows it is send progress: bytes queued on the
// socket that do not go down. A service that merely says nothing is fine.
void DeepgramEngine::watchSendProgress(const std::shared_ptr<Stream>& stream, bool progressed)
{
    if (stream->ended || !stream->socket)
        return;
    if (stream->socket->bytesToWrite() == 0) {
        stream->queuedSince.reset();
        stream->stallTimer.cancel();
        if (std::exchange(stream->notCarried, false))
            onCarried(stream);
        return;
    }
    // A trickle through a stalled network puts the give-up off, but the audio counts as carried again
    // only once all that was queued has gone out (above).
    if (progressed || !stream->queuedSince)
        stream->queuedSince = m_clock.steadyNow();
    if (!stream->stallTimer.isActive())
        scheduleSendCheck(stream);
}

void DeepgramEngine::scheduleSendCheck(const std::shared_ptr<Stream>& stream)
{
    const Milliseconds limit = stream->notCarried ? kSendStallLimit : kNotCarriedAfter;
    const auto left = std::chrono::duration_cast<Milliseconds>(*stream->queuedSince + limit - m_clock.steadyNow());
    const std::weak_ptr<Stream> weak = stream;
    stream->stallTimer.start(std::max(left, Milliseconds(0)), [this, weak] {
        if (const auto s = weak.lock())
            checkSendStall(s);
    });
}

void DeepgramEngine::onCarried(const std::shared_ptr<Stream>& stream)
{
    if (channel(stream->speaker).stream != stream || !stream->open || !stream->proven || stream->notCarried)
        return;
    // The speaker's audio reaches the service again.
    endError(stream->speaker);
    setLinkTrouble(stream->speaker, std::nullopt);
}

void DeepgramEngine::endProbation(const std::shared_ptr<Stream>& stream)
{
    if (stream->ended || stream->proven)
        return;
    if (stream->notCarried) {
        // The network took nothing for a while: the probation starts over once it takes audio again.
        const std::weak_ptr<Stream> weak = stream;
        stream->probationTimer.start(kCarryProbation, [this, weak] {
            if (const auto s = weak.lock())
                endProbation(s);
        });
        return;
    }
    stream->proven = true;
    onCarried(stream);
}

void DeepgramEngine::checkSendStall(const std::shared_ptr<Stream>& stream)
{
    if (stream->ended || !stream->socket)
        return;
    const qint64 queued = stream->socket->bytesToWrite();
    if (queued == 0 || !stream->queuedSince) {
        stream->queuedSince.reset();
        return;
    }
    const auto stalledFor = m_clock.steadyNow() - *stream->queuedSince;
    if (!stream->notCarried && stalledFor >= kNotCarriedAfter) {
        // Not given up yet, but what the speaker says now is not transcribed: the status says so.
        stream->notCarried = true;
        qCWarning(lcDeepgramEngine).noquote()
            << QStringLiteral("the network took nothing of %1's %2 queued bytes for %3 seconds — its audio is not "
                              "carried")
                   .arg(rawValue(stream->speaker))
                   .arg(queued)
                   .arg(kNotCarriedAfter.count() / 1000);
        if (channel(stream->speaker).stream == stream)
            setLinkTrouble(stream->speaker, QStringLiteral("the network is stalled"));
    }
    if (stalledFor < kSendStallLimit) {
        scheduleSendCheck(stream); // progress came meanwhile, or the give-up is still to come
        return;
    }
    qCCritical(lcDeepgramEngine).noquote()
        << QStringLiteral("the network took nothing of %1's %2 queued bytes for %3 seconds — tearing down so next "
                          "feed reconnects")
               .arg(rawValue(stream->speaker))
               .arg(queued)
               .arg(kSendStallLimit.count() / 1000);
    failStream(stream, stalledFailure(stream->speaker));
}

bool DeepgramEngine::checkUnsent(const std::shared_ptr<Stream>& stream)
{
    if (stream->ended || !stream->socket)
        return true;
    const qint64 unsent = stream->socket->bytesToWrite();
    if (unsent <= kMaxUnsentBytes)
        return false;
    qCCritical(lcDeepgramEngine).noquote()
        << QStringLiteral("%1's stream holds %2 bytes unsent (answers to the service's pings included), over its "
                          "bound of %3 — tearing down so next feed reconnects")
               .arg(rawValue(stream->speaker))
               .arg(unsent)
               .arg(kMaxUnsentBytes);
    if (m_closed) {
        // The stop is waiting for the last results; it ends what it cannot close.
        endStream(stream, false);
        m_finishWakeup->wake();
        return true;
    }
    // What is queued would only hold a closing handshake back: the connection is dropped.
    Failure failure = stalledFailure(stream->speaker);
    failure.dropConnection = true;
    failStream(stream, failure);
    return true;
}

bool DeepgramEngine::send(const std::shared_ptr<Stream>& stream, const QByteArray& pcm)
{
    QWebSocket* socket = stream->socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return false;
    return socket->sendBinaryMessage(pcm) == pcm.size();
}

bool DeepgramEngine::handleMessage(const QString& text, Speaker speaker)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (!document.isObject())
        return false;
    const QJsonObject message = document.object();
    const QJsonValue typeValue = message.value(QLatin1String("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();

    if (type == QLatin1String("Results")) {
        const QJsonValue isFinal = message.value(QLatin1String("is_final"));
        const QJsonValue channel = message.value(QLatin1String("channel"));
        if (!channel.isObject())
            return false;
        const QJsonValue alternatives = channel.toObject().value(QLatin1String("alternatives"));
        if (!alternatives.isArray() || alternatives.toArray().isEmpty())
            return false;
        const QJsonValue first = alternatives.toArray().first();
        if (!first.isObject())
            return false;
        const QJsonValue transcript = first.toObject().value(QLatin1String("transcript"));
        if (!transcript.isString())
            return false;
        // The service's words go to the screen, the prompts and the files: no control character of theirs.
        const QString trimmed = text::trimmed(text::withoutControlCharacters(transcript.toString()));
        if (!(isFinal.isBool() && isFinal.toBool())) {
            if (!trimmed.isEmpty() && m_callbacks.onInterim)
                m_callbacks.onInterim(speaker, trimmed);
            return !trimmed.isEmpty();
        }
        const QJsonValue speechFinal = message.value(QLatin1String("speech_final"));
        // An empty final that ends speech still delivers what is pending.
        m_assembler.appendFinal(trimmed, speechFinal.isBool() && speechFinal.toBool(), speaker);
        return !trimmed.isEmpty();
    }
    if (type == QLatin1String("Error")) {
        const QJsonValue description = message.value(QLatin1String("description"));
        const QJsonValue fallback = message.value(QLatin1String("message"));
        const QString reason = description.isString() ? description.toString()
                               : fallback.isString()  ? fallback.toString()
                                                      : QStringLiteral("unknown Deepgram error");
        const QString shown = text::withoutControlCharacters(reason);
        qCCritical(lcDeepgramEngine).noquote() << QStringLiteral("Deepgram error: %1").arg(shown);
        // The service's own errors are shown every time and leave the socket alone.
        if (m_callbacks.onError)
            m_callbacks.onError(Error{kDomain, ServiceError, QStringLiteral("Deepgram: ") + shown});
    }
    // "Metadata" and every other type are of no use here.
    return false;
}

void DeepgramEngine::recordFailure(Speaker speaker)
{
    const auto [delay, failures] = channel(speaker).recordFailure();
    qCInfo(lcDeepgramEngine).noquote() << QStringLiteral("%1 failure #%2 — next attempt in %3s")
                                              .arg(rawValue(speaker))
                                              .arg(failures)
                                              .arg(double(delay.count()) / 1000.0, 0, 'f', 6);
}

void DeepgramEngine::emitError(const Error& error, Speaker speaker, bool endsWithSession)
{
    if (channel(speaker).admitError(error, endsWithSession) && m_callbacks.onError)
        m_callbacks.onError(error);
}

void DeepgramEngine::endError(Speaker speaker)
{
    const std::optional<DeepgramChannel::ShownError> shown = channel(speaker).takeShownError();
    if (shown && m_callbacks.onErrorEnded)
        m_callbacks.onErrorEnded(shown->error);
}

void DeepgramEngine::teardown(Speaker speaker)
{
    if (const std::shared_ptr<Stream> stream = std::move(channel(speaker).stream))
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
    stream->stallTimer.cancel();
    stream->probationTimer.cancel();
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
    stream->wakeup->wake();
}

bool DeepgramEngine::anyStreamOpen() const
{
    return std::any_of(m_channels.begin(), m_channels.end(),
                       [](const auto& entry) { return entry.second.stream && !entry.second.stream->ended; });
}

} // namespace ostrevane

#include "DeepgramEngine.moc"
