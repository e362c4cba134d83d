#pragma once

#include "engine/MeetingPipeline.h"
#include "engine/cues/SuggestionPace.h"
#include "engine/llm/LanguageModel.h"
#include "engine/llm/ServiceEndpoints.h"
#include "engine/transcription/TranscriptionMode.h"
#include "model/SessionModels.h"
#include "platform/Clock.h"
#include "platform/Error.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace ostrevane {

class CaptureFactory;
class LocalWhisperEngine;

// The user's own keys at the moment something is built; an empty key means "through the relay".
struct SessionKeys {
    QString anthropic;
    QString openRouter;
    QString deepgram;
};

// Everything a session is built from, copied when it starts so later edits apply to the next one.
struct SessionSnapshot {
    QString suggestionModelID;
    QString translationModelID;
    bool translationEnabled = false;
    QString translationLanguage;
    QString meetingLanguage;
    SuggestionPace pace = SuggestionPace::Balanced;
    std::optional<QString> brief;
    TranscriptionMode mode = TranscriptionMode::Deepgram;
    SessionKeys keys;
    // The on-device engine for the whisper mode (null when not made yet), and whether its model is ready.
    std::shared_ptr<LocalWhisperEngine> whisper;
    bool whisperReady = false;
};

// Where the transcription engine reports what the pipeline does not take: interim text and failures. May be
// called from any thread; the receiver hops onto its own.
struct EngineCallbacks {
    std::function<void(Speaker, const QString&)> onInterim;
    std::function<void(const Error&)> onError; // its description is the text the user reads
    // The trouble an onError error described is over (see MeetingPipeline::Callbacks::onErrorEnded).
    std::function<void(const Error&)> onErrorEnded;
};

// Builds the language-model clients, the transcription engine and the meeting pipeline of a session.
class SessionFactory {
public:
    virtual ~SessionFactory() = default;

    // Whether a request without a key of the user's has somewhere to go: the relay. Which keys a session
    // uses, and whether they can be sent, is decided before a session is asked for (core's ApiKeyUse). A
    // factory whose parts need no service (tests, benchmarks) has nothing missing.
    virtual bool relayConfigured() const { return true; }

    // A client for a catalogue model: the user's own key for its provider when there is one, else the
    // relay; null for an id the catalogue does not know.
    virtual std::shared_ptr<LanguageModel> makeLanguageModel(const QString& modelID, const SessionKeys& keys) = 0;

    // A pipeline ready to start, wired to its engine; on failure an error whose description the user reads.
    virtual Result<std::shared_ptr<MeetingPipeline>> makePipeline(const SessionSnapshot& snapshot,
                                                                  MeetingPipeline::Callbacks callbacks,
                                                                  EngineCallbacks engineCallbacks) = 0;
};

// The program's factory: the catalogue's clients, Deepgram or the on-device Whisper engine, the real pipeline.
class RealSessionFactory : public SessionFactory {
public:
    RealSessionFactory(ServiceEndpoints endpoints, std::shared_ptr<CaptureFactory> captures, Clock& clock);

    bool relayConfigured() const override { return m_endpoints.relay.isConfigured(); }

    std::shared_ptr<LanguageModel> makeLanguageModel(const QString& modelID, const SessionKeys& keys) override;
    Result<std::shared_ptr<MeetingPipeline>> makePipeline(const SessionSnapshot& snapshot,
                                                          MeetingPipeline::Callbacks callbacks,
                                                          EngineCallbacks engineCallbacks) override;

private:
    ServiceEndpoints m_endpoints;
    std::shared_ptr<CaptureFactory> m_captures;
    Clock& m_clock;
};

} // namespace ostrevane
