#pragma once

#include "model/SessionModels.h"
#include "engine/CaptureSources.h"
#include "engine/PipelineStatus.h"
#include "engine/audio/AudioLevels.h"
#include "engine/TranslationQueue.h"
#include "engine/UtteranceFilter.h"
#include "engine/cues/SuggestionEngine.h"
#include "engine/cues/SuggestionPace.h"
#include "engine/llm/LanguageModel.h"
#include "engine/transcription/TranscriptStore.h"
#include "engine/transcription/TranscriptionEngine.h"
#include "platform/BoundedStream.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ostrevane {

class LevelMeter;

// Which capture sources run; reported after every change.
struct CaptureState {
    bool micActive = false;
    bool systemActive = false;
    bool micResolved = false;
    friend bool operator==(const CaptureState&, const CaptureState&) = default;
};

// Runs one live session: both captures into two bounded streams, the streams into the
// transcription engine, final utterances through the noise and echo filters into the transcript,
// the cue engine and the translation queue, and everything torn down in a fixed order at the end.
// Lives on the GUI loop, and so do its callbacks; the capture threads only store the sources' levels
// (levels()) and push chunks into the streams.
class MeetingPipeline : public std::enable_shared_from_this<MeetingPipeline> {
public:
    // The domain of the pipeline's own errors, and their codes; the cue engine's errors come as their
    // client reported them.
    static constexpr char kErrorDomain[] = "MeetingPipeline";
    enum ErrorCode {
        MicrophoneFailed = 1,    // the microphone did not start (the meeting audio did)
        MicrophoneDropped = 2,   // the running microphone was lost
        SystemAudioFailed = 3,   // the meeting audio did not start
        MeetingAudioStopped = 4, // the running meeting audio was lost
    };

    struct Callbacks {
        std::function<void(const QString&)> onStatus;
        std::function<void(const Utterance&)> onUtterance;
        std::function<void(const Suggestion&)> onSuggestion;
        // Its description is the text the user reads.
        std::function<void(const Error&)> onError;
        // The trouble an error reported through onError (the same domain and code) described is over: the
        // source came back, or the session stopped and nothing is being retried any more.
        std::function<void(const Error&)> onErrorEnded;
        std::function<void(const TranslatedUtterance&)> onTranslation;
        std::function<void(const CaptureState&)> onCaptureState;
    };

    struct Options {
        std::optional<QString> brief;
        SuggestionPace pace = SuggestionPace::Balanced;
        bool translationEnabled = false;
        QString translationLanguage;
        // How long stop waits for the translations still queued once the engine has finished.
        Milliseconds translationDrainLimit{3000};
    };

    static constexpr int kTranslationMaxTokens = 1200;
    // The pause before the first new attempt at meeting audio that could not be restarted; it doubles
    // up to the cap and starts over once the audio is back.
    static constexpr Milliseconds kSystemRetryFirstDelay{1000};
    static constexpr Milliseconds kSystemRetryMaxDelay{30000};
    // How long "Meeting audio reconnected" stays before the status says what is heard again.
    static constexpr Milliseconds kReconnectedNoticeDuration{5000};

    static std::shared_ptr<MeetingPipeline> create(std::shared_ptr<TranscriptionEngine> engine,
                                                   std::shared_ptr<LanguageModel> suggestionLLM,
                                                   std::shared_ptr<LanguageModel> translationLLM, Options options,
                                                   Callbacks callbacks, std::shared_ptr<CaptureFactory> captures,
                                                   Clock& clock = Clock::system());
    ~MeetingPipeline();

    // Starts both captures in parallel and reports the status; returns when both attempts ended.
    QCoro::Task<> start();
    // Stops the captures, drains the streams into the engine, shuts the cue engine down, finishes the
    // engine and waits for the queued translations, at most Options::translationDrainLimit: the ones
    // still queued then are dropped (and logged), so a model that stopped answering cannot hold the stop.
    QCoro::Task<> stop();
    // Filters, stores, reports and queues the translation of one final utterance.
    QCoro::Task<> handleFinalUtterance(Speaker speaker, QString text);
    // From the transcription engine: whether a speaker's audio reaches the service now (nothing) or not,
    // and why (a short reason). The status says so while that speaker's audio is captured.
    void setTranscriptionTrouble(Speaker speaker, const std::optional<QString>& trouble);
    bool hasTranscriptionTrouble(Speaker speaker) const;

    SuggestionEngine& suggestionEngine() { return *m_suggestionEngine; }
    TranscriptStore& transcript() { return m_transcript; }
    CaptureState captureState() const { return {m_micActive, m_systemActive, m_micResolved}; }
    // The latest level of each source, stored by the capture threads; read it on a tick of your own.
    std::shared_ptr<const AudioLevels> levels() const { return m_levels; }
    bool isStopped() const { return m_stopped; }

private:
    MeetingPipeline(std::shared_ptr<TranscriptionEngine> engine, std::shared_ptr<LanguageModel> suggestionLLM,
                    std::shared_ptr<LanguageModel> translationLLM, Options options, Callbacks callbacks,
                    std::shared_ptr<CaptureFactory> captures, Clock& clock);

    QCoro::Task<bool> startMicrophone();
    QCoro::Task<bool> startSystemAudio(bool reportFailure = true);
    void handleMicStateChange(bool ok);
    QCoro::Task<> handleSystemAudioStopped();
    QCoro::Task<> reconnectSystemAudio();
    void reportError(const Error& error);
    void endError(std::optional<Error>& shown);
    QCoro::Task<> translate(Speaker speaker, QString text);
    void reportCaptureState();
    // The status line says what is true now; reported when it changes, once start() has finished.
    PipelineStatus status() const;
    void updateStatus();
    void caughtUp(Speaker speaker);
    // Runs `work` on the GUI loop later, if the pipeline still exists then.
    void postToLoop(std::function<void(MeetingPipeline&)> work);

    std::shared_ptr<ChunkStream> makeStream(Speaker speaker);
    static QCoro::Task<> feedLoop(std::shared_ptr<ChunkStream> stream, std::shared_ptr<TranscriptionEngine> engine,
                                  Speaker speaker, std::weak_ptr<MeetingPipeline> pipeline);
    // While a stop drains the streams: how long what is left will take to transcribe, counted down.
    void reportBacklog();
    static QCoro::Task<> translationStep(std::shared_ptr<QCoro::Task<>> previous,
                                         std::weak_ptr<MeetingPipeline> pipeline,
                                         std::shared_ptr<TranslationQueue> queue, Speaker speaker, QString text);

    Clock& m_clock;
    const std::shared_ptr<CaptureFactory> m_captures; // makes each new meeting-audio capture of the session
    std::unique_ptr<MicrophoneSource> m_mic;
    std::unique_ptr<SystemAudioSource> m_system;
    std::shared_ptr<TranscriptionEngine> m_engine;
    std::shared_ptr<LanguageModel> m_suggestionLLM;
    std::shared_ptr<LanguageModel> m_translationLLM;
    TranscriptStore m_transcript;
    std::unique_ptr<SuggestionEngine> m_suggestionEngine;
    Callbacks m_callbacks;
    Options m_options;

    bool m_micActive = false;
    bool m_micResolved = false;
    bool m_systemActive = false;
    bool m_stopped = false;
    std::optional<Error> m_micTrouble;    // the microphone error shown while it is down
    std::optional<Error> m_systemTrouble; // the meeting-audio error shown while it is down
    int m_systemRetries = 0;
    SingleShotTimer m_systemRetryTimer;

    bool m_listening = false; // start() has reported, so the status follows what happens
    QString m_status;         // the status last reported
    std::map<Speaker, std::optional<QString>> m_transcriptionTrouble;
    std::map<Speaker, std::optional<PipelineStatus::DropCause>> m_dropping; // the speaker's stream drops audio
    std::optional<QString> m_notice;
    SingleShotTimer m_noticeTimer;

    std::shared_ptr<LevelMeter> m_micMeter;
    std::shared_ptr<LevelMeter> m_systemMeter;
    const std::shared_ptr<AudioLevels> m_levels = std::make_shared<AudioLevels>();
    std::shared_ptr<ChunkStream> m_micStream;
    std::shared_ptr<ChunkStream> m_systemStream;
    std::vector<QCoro::Task<>> m_feedTasks;
    std::vector<std::pair<Speaker, std::shared_ptr<ChunkStream>>> m_draining; // the streams a stop is emptying
    // The stop's countdown: when the work should be done at the latest estimate, the engine's speed
    // measurements that estimate rests on, and the figure shown last (0: none) and when.
    std::optional<SteadyTime> m_backlogDeadline;
    quint64 m_backlogMeasurements = 0;
    int m_backlogSecondsShown = 0;
    std::optional<SteadyTime> m_backlogShownAt;
    SingleShotTimer m_backlogTick; // counts the backlog down between chunks, until the engine has finished
    bool m_backlogDone = false;
    std::shared_ptr<QCoro::Task<>> m_translationChain;
    std::shared_ptr<TranslationQueue> m_translations = std::make_shared<TranslationQueue>();
    EchoSuppressor m_echoes;
    QObject m_context; // lives on the GUI loop: capture callbacks hop onto it
};

} // namespace ostrevane
