/*
 * Builds a session's parts in dependency order: the language-model clients from the catalogue,
 * then the transcription engine for the chosen mode, then the pipeline that owns them. The engine
 * reaches the pipeline through a shared weak reference that is filled only after the pipeline
 * exists. Engine callbacks that come before that point, or after the pipeline is gone, do nothing.
 * Any failure returns an error whose text tells the user what to change in Settings.
 */
#include "engine/SessionFactory.h"

#include "engine/CaptureSources.h"
#include "engine/llm/LLMClient.h"
#include "engine/llm/LLMModel.h"
#include "engine/transcription/DeepgramEngine.h"
#include "engine/transcription/DeepgramLanguage.h"
#include "engine/transcription/LocalWhisperEngine.h"
#include "engine/transcription/WhisperTranscriptionEngine.h"
#include "platform/Logging.h"
#include "platform/DetachedTask.h"

namespace ostrevane {

namespace {

Error sessionError(QString description)
{
    // Every factory error has the domain "SessionFactory" and code 1, so callers can tell them
    // apart only by their description.
    return Error{QStringLiteral("SessionFactory"), 1, std::move(description)};
}

} // namespace

RealSessionFactory::RealSessionFactory(ServiceEndpoints endpoints, std::shared_ptr<CaptureFactory> captures,
                                       Clock& clock)
    : m_endpoints(std::move(endpoints)), m_captures(std::move(captures)), m_clock(clock)
{
}

std::shared_ptr<LanguageModel> RealSessionFactory::makeLanguageModel(const QString& modelID, const SessionKeys& keys)
{
    const std::optional<LLMModel> model = findLLMModel(modelID);
    // An id the catalogue does not know is logged and yields null, which makePipeline turns into a
    // user-facing error.
    if (!model) {
        consoleLine(QStringLiteral("AppState"), QStringLiteral("Unknown model id: ") + modelID);
        return nullptr;
    }
    // Anthropic models take the Anthropic key and every other provider takes the OpenRouter key.
    // An empty key is routed through the relay.
    const QString& key = model->provider == LLMProvider::Anthropic ? keys.anthropic : keys.openRouter;
    return std::make_shared<LLMClient>(model->provider, ProxyRoute::forKey(key), model->id, m_endpoints,
                                       LLMClient::Timeouts(), m_clock);
}

Result<std::shared_ptr<MeetingPipeline>> RealSessionFactory::makePipeline(const SessionSnapshot& snapshot,
                                                                          MeetingPipeline::Callbacks callbacks,
                                                                          EngineCallbacks engineCallbacks)
{
    std::shared_ptr<LanguageModel> suggestionLLM = makeLanguageModel(snapshot.suggestionModelID, snapshot.keys);
    // The suggestions model is always required, so its failure returns before any engine is built.
    if (!suggestionLLM) {
        return sessionError(QStringLiteral("Couldn't initialise the suggestions model (") + snapshot.suggestionModelID +
                            QStringLiteral("). Pick a different model in Settings."));
    }
    std::shared_ptr<LanguageModel> translationLLM;
    // The translation model is made only when translation is enabled. Otherwise the pointer stays
    // null and is passed to the pipeline as null.
    if (snapshot.translationEnabled) {
        translationLLM = makeLanguageModel(snapshot.translationModelID, snapshot.keys);
        if (!translationLLM) {
            return sessionError(QStringLiteral("Couldn't initialise the translation model (") +
                                snapshot.translationModelID +
                                QStringLiteral("). Pick a different model in Settings, or disable translation."));
        }
    }

    // The engine hands final utterances to the pipeline made below, holding it weakly: the pipeline owns
    // the engine, never the other way round.
    auto pipelineRef = std::make_shared<std::weak_ptr<MeetingPipeline>>();
    // The lambda captures the shared box by value, so it sees the pipeline once that pipeline is
    // stored into the box after create. Before that point, and after the pipeline is destroyed,
    // lock fails and the utterance is dropped.
    auto onEngineUtterance = [pipelineRef](Speaker speaker, const QString& text) {
        if (std::shared_ptr<MeetingPipeline> pipeline = pipelineRef->lock()) {
            // Each final utterance starts handleFinalUtterance as a detached task, and the locked
            // shared pointer is passed along with the call.
            startDetached(&MeetingPipeline::handleFinalUtterance, std::move(pipeline), speaker, text);
        }
    };

    std::shared_ptr<TranscriptionEngine> engine;
    if (snapshot.mode == TranscriptionMode::Whisper) {
        // Whisper mode needs both the on-device engine and its ready model. Either one missing
        // returns an error instead of a pipeline.
        if (!snapshot.whisper)
            return sessionError(QStringLiteral("Whisper engine not initialised."));
        if (!snapshot.whisperReady) {
            return sessionError(QStringLiteral(
                "Whisper model is not ready yet. Wait for the download to finish, or switch engine in Settings."));
        }
        // Only the utterance and error callbacks are wired in this mode. Interim text, ended
        // errors and link changes are not, so the pipeline's transcription trouble is never set by
        // this engine.
        engine = std::make_shared<WhisperTranscriptionEngine>(snapshot.whisper, std::nullopt, onEngineUtterance,
                                                              engineCallbacks.onError, 4.0, 16000);
    } else {
        // The meeting language is mapped to the Deepgram code, and both are logged so a wrong
        // mapping shows up in the console.
        const QString code = deepgramLanguageCode(snapshot.meetingLanguage);
        consoleLine(QStringLiteral("AppState"), QStringLiteral("starting Deepgram with meetingLanguage=") +
                                                    snapshot.meetingLanguage + QStringLiteral(" → dg code=") + code);
        DeepgramEngine::Callbacks deepgram;
        deepgram.onUtterance = onEngineUtterance;
        deepgram.onInterim = engineCallbacks.onInterim;
        deepgram.onError = engineCallbacks.onError;
        deepgram.onErrorEnded = engineCallbacks.onErrorEnded;
        // Link changes go straight to the live pipeline's setTranscriptionTrouble. A null trouble
        // means the speaker's audio reaches the service again.
        deepgram.onLinkChanged = [pipelineRef](Speaker speaker, const std::optional<QString>& trouble) {
            if (const std::shared_ptr<MeetingPipeline> pipeline = pipelineRef->lock())
                pipeline->setTranscriptionTrouble(speaker, trouble);
        };
        engine = std::make_shared<DeepgramEngine>(ProxyRoute::forKey(snapshot.keys.deepgram), code, m_endpoints,
                                                  std::move(deepgram), m_clock);
    }

    // translationDrainLimit is not set here, so it keeps the default from Options.
    MeetingPipeline::Options options;
    options.translationEnabled = snapshot.translationEnabled;
    options.translationLanguage = snapshot.translationLanguage;
    options.brief = snapshot.brief;
    options.pace = snapshot.pace;
    std::shared_ptr<MeetingPipeline> pipeline =
        MeetingPipeline::create(std::move(engine), std::move(suggestionLLM), std::move(translationLLM),
                                std::move(options), std::move(callbacks), m_captures, m_clock);
    *pipelineRef = pipeline;
    // The weak reference is filled before the caller receives the pipeline, so every engine
    // callback after this point can reach it.
    return pipeline;
}

} // namespace ostrevane
