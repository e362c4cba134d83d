#pragma once

#include "model/SessionModels.h"
#include "engine/llm/ProxyRoute.h"
#include "engine/llm/ServiceEndpoints.h"
#include "engine/transcription/DeepgramChannel.h"
#include "engine/transcription/TranscriptionEngine.h"
#include "engine/transcription/UtteranceAssembler.h"
#include "platform/Clock.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>

OSTREVANE_DECLARE_LOGGING_CATEGORY(lcDeepgramEngine)

namespace ostrevane {

class DeepgramWakeup;

// The cloud transcription engine: one streaming WebSocket per speaker to the speech service,
// opened on that speaker's first chunk, carrying the canonical PCM as binary frames and bringing
// back JSON results. Interim text goes to the live caption; final text is joined into utterances
// by an UtteranceAssembler. A failed socket is dropped and reopened by a later chunk after an
// exponential back-off; connection trouble reaches the user at most once per speaker every
// 15 seconds. Every piece of state is per speaker: one speaker's trouble never touches the other.
// A service that says nothing is not in trouble (a quiet speaker gets no results): only a connection
// that breaks, or one whose queued bytes stop going out, is.
//
// Confined to the thread that made it (the GUI loop); its coroutines interleave only at co_await.
// A coroutine suspended in the engine holds what it waits on and resumes through a QPointer check,
// so destroying the engine ends every feed and finish in flight on a later pass of the loop.
class DeepgramEngine final : public QObject, public TranscriptionEngine {
public:
    // The domain of the errors the engine reports, and their codes. A speaker's stream trouble has one
    // code per speaker, so that the end of one side's trouble is never taken for the other's.
    static constexpr char kErrorDomain[] = "DeepgramEngine";
    enum ErrorCode {
        UrlNotFormed = 1,    // the streaming request's URL cannot be formed from the settings
        KeyUnusable = 2,     // the user's key cannot be sent
        NoRelay = 3,         // the relay route without the relay's address and signing key
        ServiceError = 4,    // the service's own "Error" message
        MeStreamFailed = 5,  // the microphone side's stream was refused, dropped or stalled
        ThemStreamFailed = 6 // the meeting-audio side's
    };
    static int streamFailedCode(Speaker speaker) { return speaker == Speaker::Me ? MeStreamFailed : ThemStreamFailed; }

    struct Callbacks {
        std::function<void(Speaker, const QString&)> onUtterance; // a finished utterance
        std::function<void(Speaker, const QString&)> onInterim;   // the latest interim text
        std::function<void(const Error&)> onError;                // its description is the text the user reads
        // The trouble of an error reported before (the same domain and code) is over: the speaker's stream
        // is back, or finish ended the retries a "reconnecting" text spoke of.
        std::function<void(const Error&)> onErrorEnded;
        // Whether the speaker's audio reaches the service now: a short reason while it does not
        // (refused, stalled, reconnecting), nothing once audio goes out on a stream again. Not rate-limited.
        std::function<void(Speaker, const std::optional<QString>& trouble)> onLinkChanged;
    };

    static constexpr Milliseconds kKeepAliveInterval{8000};
    // Qt's WebSocket has no handshake time-out of its own; a handshake that has not finished by
    // then counts as a failed socket.
    static constexpr Milliseconds kHandshakeTimeout{60000};
    static constexpr Milliseconds kErrorReportInterval = DeepgramChannel::kErrorReportInterval;
    static constexpr Milliseconds kMaxBackoff = DeepgramChannel::kMaxBackoff;
    // How long finish waits, in all, for the service to send its last results and close.
    static constexpr Milliseconds kFinishWait{2000};
    // Qt's write buffer has no limit of its own: a feed returns only once what its socket still
    // holds to write is under about 2 s of audio, so a service that stops reading slows the feeds
    // (and the pipeline's bounded streams drop the oldest audio) instead of filling memory. The
    // kernel's send buffer of each socket is held to the same size: on a stalled network it would
    // otherwise grow to megabytes of stale audio that a recovering network delivers first.
    static constexpr qint64 kMaxQueuedBytes = 64000;
    // A socket whose queued bytes have not gone down for this long is on a stalled network (or its
    // peer stopped reading): it is given up. Silence from the service never counts.
    static constexpr Milliseconds kSendStallLimit{20000};
    // Long before that, a socket whose queued bytes have not gone down for this long no longer carries
    // the speaker's audio: the link status says so until they move again.
    static constexpr Milliseconds kNotCarriedAfter{3000};
    // A stream shows that it carries audio when the service answers on it with words, or when the
    // network has taken audio for this long (longer than the network's own buffers take to fill on a
    // stalled network); until then a side that has had trouble is reconnecting. An empty result proves
    // nothing: a service that reads no audio may still send them.
    static constexpr Milliseconds kCarryProbation{15000};
    // Qt's WebSocket answers every ping of the service with a pong of the same size, whether or not the
    // service reads: a service that floods pings and reads nothing would make it queue pongs without
    // end. What a stream holds unsent, pongs and audio together, is bounded by this; a stream past it
    // is given up as stalled. It is read from the network this much at a time, so that the pongs one
    // read can queue stay small beside the bound.
    static constexpr qint64 kMaxUnsentBytes = 4 * kMaxQueuedBytes;
    static constexpr qint64 kReadChunkBytes = 64 * 1024;
    // A result is a few kB. A message or frame from the service beyond this is given up with its
    // stream, before it is read: without a bound Qt would gather an endless one in memory.
    static constexpr quint64 kMaxIncomingMessageBytes = 1024 * 1024;

    // `language` is the service's language code (see deepgramLanguageCode). The direct route
    // talks to `endpoints.deepgram`; the relay route to `endpoints.relay`.
    DeepgramEngine(ProxyRoute route, QString language, const ServiceEndpoints& endpoints, Callbacks callbacks,
                   Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~DeepgramEngine() override;

    QCoro::Task<> feed(Speaker speaker, QByteArray pcm) override;
    void beginFinish() override;
    bool isWaitingForNetwork(Speaker speaker) const override;
    QCoro::Task<> finish() override;

    // Whether a socket of the speaker is open or opening.
    bool hasSocket(Speaker speaker) const { return channel(speaker).stream != nullptr; }
    // Bytes written to the speaker's socket that have not gone out to the network yet.
    qint64 queuedBytes(Speaker speaker) const;
    // The kernel's send buffer of the speaker's open socket, as the system reports it; 0 without one.
    qint64 sendBufferBytes(Speaker speaker) const;

    // The request a new socket of this engine opens with, or why none can be made.
    Result<QUrl> streamingUrl() const;

private:
    using Stream = DeepgramStream;

    DeepgramChannel& channel(Speaker speaker) { return m_channels.at(speaker); }
    const DeepgramChannel& channel(Speaker speaker) const { return m_channels.at(speaker); }

    Result<std::shared_ptr<Stream>> connect(Speaker speaker);
    void startStream(const std::shared_ptr<Stream>& stream, const QUrl& url);
    void onOpened(const std::shared_ptr<Stream>& stream);
    void onFrame(const std::shared_ptr<Stream>& stream, const QString& text);
    // What the user is told of a stream given up, and what the link status says meanwhile.
    struct Failure {
        QString userText;
        QString linkTrouble;
        bool endsWithSession = true; // the text speaks of a reconnection
        bool dropConnection = false; // the peer is not worth a closing handshake
    };
    Failure disconnectedFailure(Speaker speaker) const;
    Failure oversizedFailure(Speaker speaker) const;
    Failure stalledFailure(Speaker speaker) const;
    void onReceiveFailed(const std::shared_ptr<Stream>& stream, const QString& description,
                         const std::optional<Failure>& failure = std::nullopt);
    // Gives the stream up (closing it properly where the socket still can) and starts the back-off.
    void failStream(const std::shared_ptr<Stream>& stream, const Failure& failure);
    QString refusalText(int httpStatus) const;
    void onKeepAlive(const std::shared_ptr<Stream>& stream);
    bool send(const std::shared_ptr<Stream>& stream, const QByteArray& pcm);
    // True when the message was a result with words: the service transcribes what it is sent.
    bool handleMessage(const QString& text, Speaker speaker);
    void recordFailure(Speaker speaker);
    // `endsWithSession`: the text speaks of a reconnection, so it is no longer true after finish.
    void emitError(const Error& error, Speaker speaker, bool endsWithSession = true);
    void endError(Speaker speaker);
    void teardown(Speaker speaker);
    void endStream(const std::shared_ptr<Stream>& stream, bool closeNormally);
    void watchSendProgress(const std::shared_ptr<Stream>& stream, bool progressed);
    void scheduleSendCheck(const std::shared_ptr<Stream>& stream);
    void checkSendStall(const std::shared_ptr<Stream>& stream);
    // Gives the stream up once it holds more unsent than kMaxUnsentBytes.
    bool checkUnsent(const std::shared_ptr<Stream>& stream);
    // Audio queued on the stream went out: the speaker's link trouble, and the error that told of it, end.
    void onCarried(const std::shared_ptr<Stream>& stream);
    void endProbation(const std::shared_ptr<Stream>& stream);
    void setLinkTrouble(Speaker speaker, const std::optional<QString>& trouble);
    bool anyStreamOpen() const;

    const ProxyRoute m_route;
    const QString m_language;
    const QUrl m_directBaseUrl;
    const RelayConfig m_relay;
    const Callbacks m_callbacks;
    Clock& m_clock;

    std::map<Speaker, DeepgramChannel> m_channels; // one for each speaker, made with the engine
    bool m_closed = false;
    // From beginFinish on no feed waits for the network to take more; a handshake under way is waited
    // for at most kFinishWait.
    bool m_finishing = false;
    bool m_handshakeWaitsOver = false;
    SingleShotTimer m_handshakeWaitTimer;
    UtteranceAssembler m_assembler;

    // While finish waits for the service to close: what wakes it, and the bound on the wait.
    std::shared_ptr<DeepgramWakeup> m_finishWakeup;
    SingleShotTimer m_finishTimer;
    bool m_finishWaitOver = false;
};

} // namespace ostrevane
