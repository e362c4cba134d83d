#pragma once

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/AppState.h"
#include "core/CueBoard.h"
#include "core/CueListModel.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "engine/MeetingPipeline.h"
#include "model/SessionModels.h"
#include "model/SessionSummary.h"
#include "platform/Error.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/PlaceholderReports.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <QJsonDocument>
#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ostrevane::test {

// The summary model's reply that carries `summary` as it is.
inline QString debriefReply(const SessionSummary& summary)
{
    return QString::fromUtf8(QJsonDocument(summary.toJson()).toJson(QJsonDocument::Compact));
}

// A debrief with the common sections filled.
inline SessionSummary sampleDebrief()
{
    SessionSummary summary;
    summary.overall = QStringLiteral("We agreed on the plan.");
    summary.topics = {QStringLiteral("Budget")};
    summary.decisions = {QStringLiteral("Ship in March")};
    summary.actionItems = {QStringLiteral("Send the notes")};
    return summary;
}

// Brings a real AppState to the states a test needs through the program's own paths, never by setting them:
// a session started as the Start button starts it, built by the scripted factory; lines, cues, translations,
// statuses and capture states delivered the way the pipeline delivers them; a stop whose debrief the test
// holds or answers; the on-device model loaded (or failing) through the fake recognizer factory.
class SessionDriver {
public:
    SessionDriver(AppState& state, ScriptedSessionFactory& factory) : m_state(state), m_factory(factory)
    {
        // The summary model is the driver's; every other model id goes where the test sent it.
        m_factory.languageModel = [this, others = std::move(m_factory.languageModel)](
                                      const QString& modelID) -> std::shared_ptr<LanguageModel> {
            if (modelID == m_state.settings()->summaryModelID())
                return summaryModel;
            return others ? others(modelID) : nullptr;
        };
    }
    SessionDriver(const SessionDriver&) = delete;
    SessionDriver& operator=(const SessionDriver&) = delete;

    // What the debriefs are asked of; script it before a stop (stop() and stopHeld() script it for you).
    std::shared_ptr<ScriptedLanguageModel> summaryModel = std::make_shared<ScriptedLanguageModel>();

    SessionController& session() const { return *m_state.session(); }

    // Starts a session as the user's Start does, once the keys are read, and waits until its captures have
    // reported (the pipeline's own first status has come). Fails the test when no session runs.
    void start()
    {
        ASSERT_TRUE(waitUntil([&] { return m_state.keys()->apiKeysRead(); }));
        session().startSession();
        ASSERT_TRUE(session().isRunning()) << session().lastErrorText().value_or(QString()).toStdString();
        ASSERT_TRUE(waitUntil([&] { return !session().micPending(); }));
    }
    void ensureRunning()
    {
        if (!session().isRunning())
            start();
    }

    // A final line, as the engine's end of an utterance delivers it; starts a session when none runs.
    void say(const Utterance& line)
    {
        ensureRunning();
        callbacks().onUtterance(line);
    }
    void say(const QList<Utterance>& lines)
    {
        for (const Utterance& line : lines)
            say(line);
    }
    // A cue from the cue engine; it goes on top of the list.
    void cue(const Suggestion& suggestion)
    {
        ensureRunning();
        callbacks().onSuggestion(suggestion);
    }
    // Cues listed newest first, as the list shows them: delivered oldest first.
    void cues(const QList<Suggestion>& newestFirst)
    {
        for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
            cue(*it);
    }
    void translate(const TranslatedUtterance& translation)
    {
        ensureRunning();
        callbacks().onTranslation(translation);
    }
    void translate(const QList<TranslatedUtterance>& translations)
    {
        for (const TranslatedUtterance& translation : translations)
            translate(translation);
    }
    void status(const QString& text)
    {
        ensureRunning();
        callbacks().onStatus(text);
    }
    // The captures' state as the pipeline reports it.
    void capture(bool micActive, bool systemActive, bool micResolved = true)
    {
        ensureRunning();
        callbacks().onCaptureState(CaptureState{micActive, systemActive, micResolved});
    }
    // A failure the running session reports (a lost stream, a refused key).
    void sessionError(const Error& error)
    {
        ensureRunning();
        callbacks().onError(error);
    }
    // The same where only its words matter: reported as a meeting audio that did not start.
    void sessionError(const QString& text)
    {
        sessionError(Error{QLatin1String(MeetingPipeline::kErrorDomain), MeetingPipeline::SystemAudioFailed, text});
    }

    // Stops the running session with its debrief held: it stays finalizing and generating the summary until
    // answerDebrief(). A session without a line is given one, so a debrief is asked for.
    void stopHeld(const QString& reply = debriefReply(sampleDebrief()))
    {
        ensureRunning();
        if (m_state.transcript()->rowCount() == 0)
            say(Utterance::make(Speaker::Them, QStringLiteral("Let's begin."), m_state.clock().wallNow()));
        summaryModel->replyHeld(reply);
        session().stopSession();
        ASSERT_TRUE(waitUntil([&] { return session().isGeneratingSummary(); }));
    }
    // Answers the held debrief and waits for the end of the finish.
    void answerDebrief()
    {
        ASSERT_TRUE(summaryModel->releaseNext());
        ASSERT_TRUE(waitUntil([&] { return !session().isFinalizing(); }));
    }
    // Stops the running session, answers the debrief with `reply` (a failure when nothing) and waits until
    // the session is finished: file, debrief and report.
    void stop(const std::optional<QString>& reply = debriefReply(sampleDebrief()))
    {
        if (reply)
            summaryModel->reply(*reply);
        else
            summaryModel->fail(Error{QStringLiteral("ScriptedLanguageModel"), 1, QStringLiteral("no debrief")});
        session().stopSession();
        ASSERT_TRUE(waitUntil([&] { return !session().isFinalizing(); }));
    }

    // Loads the on-device model through the fake recognizer factory: ready, or failed with `failure`. The
    // settings must choose the on-device engine.
    static void loadModel(AppState& state, FakeSpeechRecognizerFactory& recognizers,
                          const std::optional<QString>& failure = std::nullopt)
    {
        if (failure)
            recognizers.failNextWith(*failure);
        state.onDeviceModel()->ensureWhisperEngine();
        ASSERT_TRUE(waitUntil([&] {
            const ModelStatus::State now = state.onDeviceModel()->modelStatus().state;
            return now == ModelStatus::State::Ready || now == ModelStatus::State::Failed;
        }));
    }

private:
    const MeetingPipeline::Callbacks& callbacks() const { return m_factory.lastCallbacks; }

    AppState& m_state;
    ScriptedSessionFactory& m_factory;
};

} // namespace ostrevane::test
