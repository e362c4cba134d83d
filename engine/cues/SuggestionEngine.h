#pragma once

#include "model/SessionModels.h"
#include "engine/cues/SuggestionPace.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace ostrevane {

class LanguageModel;
class TranscriptStore;

// Decides during a live session when to ask the suggestions model for cues, sends it the recent
// transcript and hands each cue of the reply to the session. Confined to the GUI loop: its state
// changes only between co_await points. One engine per session. A request still out when the session
// drops the engine resumes through a QPointer and touches nothing of it.
class SuggestionEngine : public QObject {
public:
    // One accepted cue of a reply.
    struct ParsedCue {
        CueKind kind = CueKind::Question;
        QString text;                  // trimmed, never empty
        std::optional<QString> script; // trimmed, never empty when present

        friend bool operator==(const ParsedCue&, const ParsedCue&) = default;
    };

    // The timing of one pace. Absent figures are never met: that pace asks for nothing on its own.
    struct PaceRule {
        std::optional<Milliseconds> debounce;
        double minIntervalSeconds = 0;
        double questionIntervalSeconds = 0;
        std::optional<std::int64_t> newUtterancesNeeded;
        std::optional<std::int64_t> newCharactersNeeded;
        std::optional<double> pullBackSeconds; // how far an empty reply moves the last request back
    };
    static PaceRule paceRule(SuggestionPace pace);

    struct Callbacks {
        std::function<void(const Suggestion&)> onSuggestion;
        std::function<void(const Error& error)> onError; // the model's failure, as its client reported it
    };

    static constexpr double kTranscriptWindowSeconds = 240;
    static constexpr int kCueMaxTokens = 700;
    static constexpr int kRewordMaxTokens = 400;

    // `transcript` and `clock` must outlive the engine. The model is shared: a request still
    // running when the engine goes keeps it alive until the reply arrives.
    SuggestionEngine(std::shared_ptr<LanguageModel> llm, TranscriptStore& transcript, std::optional<QString> sessionBrief,
                     SuggestionPace pace, Callbacks callbacks, Clock& clock = Clock::system());
    ~SuggestionEngine() override;
    SuggestionEngine(const SuggestionEngine&) = delete;
    SuggestionEngine& operator=(const SuggestionEngine&) = delete;

    // After each accepted utterance: (re)starts the debounce that leads to an automatic request.
    void scheduleAfterUtterance();

    // How one request for cues ended.
    enum class Outcome {
        Delivered,    // cues were handed to the session
        Empty,        // the model answered with no usable cue
        NothingToAsk, // the transcript of the window is empty
        Busy,         // a request was already out (its cues are still to come)
        Failed,       // the model's request failed (reported through onError)
        Held,         // a gate held it back, or the engine is shut down
    };

    // Runs the gates and, when they pass, one cue request. `force` skips the pace gates (time,
    // new utterances, new characters) but not shutdown, a running request or an empty transcript.
    QCoro::Task<Outcome> maybeFire(bool force);

    // The manual cue request: drops the pending debounce or retry and asks at once, forced.
    QCoro::Task<Outcome> cueNow();

    // The session has stopped: no further request starts and no timer fires. A request already
    // running completes; its cues are dropped, its error is still reported.
    void shutdown();

    // A rephrased version of one cue, or nothing when the request or its reply fails. Touches no
    // state of the engine, so it runs regardless of shutdown, pace or a running request.
    QCoro::Task<std::optional<Suggestion>> reword(Suggestion suggestion);

    // The reply reader: the JSON object inside a reply that may carry a code fence or prose, and
    // the usable cues in it (none when the reply is not valid cue JSON).
    static QString extractJSON(const QString& reply);
    static QList<ParsedCue> parseCues(const QString& reply);

    // The user text of a rewording request.
    static QString rewordRequest(const Suggestion& suggestion);

    SuggestionPace pace() const { return m_pace; }
    bool isInFlight() const { return m_inFlight; }
    bool isShutdown() const { return m_isShutdown; }
    bool hasPendingTask() const { return m_pendingDebounce.isActive(); }

private:
    void scheduleRetry(double delaySeconds);
    void startPending(Milliseconds delay);
    void cancelPending();

    std::shared_ptr<LanguageModel> m_llm;
    TranscriptStore& m_transcript;
    std::optional<QString> m_sessionBrief;
    Callbacks m_callbacks;
    Clock& m_clock;
    std::optional<SteadyTime> m_lastFired; // empty: no request yet, the distant past
    SingleShotTimer m_pendingDebounce;     // the debounce or retry; owned, so it dies with the engine
    bool m_inFlight = false;
    bool m_isShutdown = false;
    std::int64_t m_lastFiredUtteranceCount = 0;
    qsizetype m_lastFiredPromptChars = 0;
    SuggestionPace m_pace;
};

} // namespace ostrevane
