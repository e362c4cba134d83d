#include "core/SessionFinisher.h"

#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/CueListModel.h"
#include "core/MeetingBrief.h"
#include "core/SessionFinalization.h"
#include "core/TranscriptModel.h"
#include "core/TranslationModel.h"
#include "engine/MeetingPipeline.h"
#include "engine/SessionFactory.h"
#include "engine/cues/DebriefGeneration.h"
#include "engine/llm/LLMModel.h"
#include "platform/Logging.h"
#include "records/PDFExporter.h"
#include "records/SessionStore.h"
#include "platform/DetachedTask.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QDir>
#include <QPointer>

OSTREVANE_LOGGING_CATEGORY(lcSessionFinisher, "SessionFinisher")

namespace ostrevane {

namespace {

const QString kSavedStatus = QStringLiteral("Stopped — session saved");

} // namespace

SessionFinisher::SessionFinisher(SessionFinisherInputs inputs, QObject* parent)
    : QObject(parent), m_in(std::move(inputs))
{
    if (!m_in.renderReport)
        m_in.renderReport = PDFExporter::renderer(m_in.clock);
}

SessionFinisher::~SessionFinisher() = default;

void SessionFinisher::finish(std::shared_ptr<MeetingPipeline> pipeline, std::optional<QDateTime> startedAt,
                             QDateTime stoppedAt, SessionFinalization::Engine engine)
{
    Q_ASSERT(!m_current);
    auto progress = std::make_shared<SessionFinalization>();
    progress->startedAt = std::move(startedAt);
    progress->stoppedAt = std::move(stoppedAt);
    progress->engine = std::move(engine);
    progress->transcriptionDown = pipeline && (pipeline->hasTranscriptionTrouble(Speaker::Me) ||
                                               pipeline->hasTranscriptionTrouble(Speaker::Them));
    m_current = progress;
    run(std::move(pipeline), std::move(progress));
}

QString SessionFinisher::engineNote(const SessionFinalization::Engine& engine)
{
    if (engine.mode == TranscriptionMode::Deepgram)
        return QStringLiteral("transcribed with Deepgram Nova-3");
    if (engine.onDeviceModel.isEmpty())
        return QStringLiteral("transcribed on-device with Whisper");
    return QStringLiteral("transcribed on-device with Whisper ") + engine.onDeviceModel;
}

void SessionFinisher::noteSaved(SessionFinalization& progress, const QString& path)
{
    progress.savedFile = path;
    emit sessionSaved(path);
}

void SessionFinisher::end(const std::shared_ptr<SessionFinalization>& progress)
{
    progress->done = true;
    emit progress->progressed();
    if (m_current == progress)
        m_current.reset();
    emit finished();
}

QCoro::Task<> SessionFinisher::run(std::shared_ptr<MeetingPipeline> pipeline,
                                   std::shared_ptr<SessionFinalization> progress)
{
    const QPointer<SessionFinisher> self(this);
    std::shared_ptr<SessionFactory> factory = m_in.factory; // makes the debrief's client after the stop
    const std::optional<QDateTime> startedAt = progress->startedAt;
    const QDateTime stoppedAt = progress->stoppedAt;

    if (pipeline)
        co_await pipeline->stop();
    pipeline.reset();
    if (!self)
        co_return;

    // The engine's last words are in. From here on only this copy is read: clearing, answers and dismissed
    // cues change what is shown, not what is written.
    progress->content =
        SessionFinalization::Content{m_in.transcript.items(), m_in.suggestions.items(), m_in.translations.items()};
    const SessionFinalization::Content& content = *progress->content;

    if (content.transcript.isEmpty()) {
        const std::optional<QString> saved = m_in.store.save(startedAt, content.transcript, content.suggestions,
                                                             content.translations, std::nullopt, stoppedAt);
        if (saved)
            noteSaved(*progress, *saved);
        progress->saved = progress->saved || saved || content.suggestions.isEmpty();
        // Without a line, whether anything was said is known only when the speech reached the service.
        const bool untranscribed = progress->transcriptionDown;
        if (saved) {
            emit statusChanged(untranscribed ? QStringLiteral("Stopped — session saved, but nothing was transcribed")
                                             : kSavedStatus);
        } else if (!content.suggestions.isEmpty()) {
            // There was something to keep and it could not be written.
            emit failed(Failure::SaveFailed);
            emit statusChanged(QStringLiteral("Stopped"));
        } else {
            emit statusChanged(untranscribed ? QStringLiteral("Stopped — nothing was transcribed")
                                             : QStringLiteral("Stopped — nothing was said"));
        }
        end(progress);
        co_return;
    }

    // The session is on disk now, whatever the language models do; the debrief updates the file when it comes.
    const std::optional<QString> early = m_in.store.save(startedAt, content.transcript, content.suggestions,
                                                         content.translations, std::nullopt, stoppedAt);
    if (early) {
        noteSaved(*progress, *early);
        progress->saved = true;
        emit progress->progressed();
    }

    emit statusChanged(QStringLiteral("Writing your debrief…"));
    emit isGeneratingSummaryChanged(true);
    const QDateTime reportStart = startedAt ? *startedAt : content.transcript.first().timestamp;
    const std::optional<QString> brief = m_in.brief.meetingBrief();
    const QString summaryModelID = m_in.settings.summaryModelID();
    const std::optional<LLMModel> summaryModel = findLLMModel(summaryModelID);
    const QString modelName = summaryModel ? summaryModel->displayName : summaryModelID;
    std::shared_ptr<LanguageModel> client = factory->makeLanguageModel(summaryModelID, m_in.keys.snapshot());

    std::optional<SessionSummary> summary;
    if (!client) {
        consoleLine(QStringLiteral("AppState"), QStringLiteral("No LLM client for summary model ") + summaryModelID);
    } else if (!progress->skipDebrief) {
        // The request runs in a task of its own that owns its client, so that quitting can stop waiting for it.
        startDetached([p = progress, model = client, lines = content.transcript,
                       language = m_in.settings.summaryLanguage(), b = brief]() -> QCoro::Task<> {
            p->debrief = co_await generateSummary(lines, *model, language, b);
            emit p->debriefEnded();
        });
        if (!progress->debriefSettled())
            co_await qCoro(progress.get(), &SessionFinalization::debriefEnded);
        if (!self)
            co_return;
        if (progress->debrief && *progress->debrief)
            summary = progress->debrief->value();
    }
    emit summaryEnded(summary);
    emit isGeneratingSummaryChanged(false);
    // Whatever kept the debrief away (no answer in time, one too large, one of no use), the user has the same
    // thing to do; the cause is in the log, where the debrief's request writes every failure.
    if (!summary)
        emit failed(Failure::DebriefFailed);

    // Without a debrief the file written at the stop already holds everything there is; only a debrief, or a
    // file that is not on disk yet, is worth another write.
    bool debriefOnDisk = false;
    std::optional<Failure> notWritten;
    if (summary || !early) {
        const std::optional<QString> saved = m_in.store.save(startedAt, content.transcript, content.suggestions,
                                                             content.translations, summary, stoppedAt);
        if (saved)
            noteSaved(*progress, *saved);
        debriefOnDisk = saved && summary;
        // What is on disk is said as it is: the file of the stop without its debrief is still a saved session.
        if (!saved)
            notWritten = early ? Failure::DebriefNotSaved : Failure::SaveFailed;
        progress->saved = progress->saved || saved;
        emit progress->progressed();
    }

    std::optional<QString> report;
    if (const std::optional<QString> folder = m_in.store.sessionsDirectory()) {
        const QString path =
            QDir(*folder).filePath(m_in.store.filenameFormatter().format(reportStart) + QStringLiteral(".pdf"));
        const QString html = PDFExporter::buildHTML(summary, content.transcript, reportStart, stoppedAt, modelName,
                                                    engineNote(progress->engine));
        const Result<void> rendered = co_await m_in.renderReport(html, path);
        if (!self)
            co_return;
        if (rendered)
            report = path;
        else
            consoleLine(QStringLiteral("SessionStore"),
                        QStringLiteral("PDF export failed: ") + rendered.error().description);
    }
    emit reportEnded(report);
    if (!report)
        consoleLine(QStringLiteral("AppState"), QStringLiteral("PDF was not produced"));
    // A disk that refused the file mostly refuses the report too: the failure names both when it did.
    if (notWritten == Failure::SaveFailed)
        emit failed(report ? Failure::SaveFailed : Failure::SaveAndReportFailed);
    else if (notWritten == Failure::DebriefNotSaved)
        emit failed(report ? Failure::DebriefNotSaved : Failure::DebriefAndReportNotSaved);
    if (!progress->savedFile)
        emit statusChanged(QStringLiteral("Stopped"));
    else if (summary && !debriefOnDisk)
        emit statusChanged(report ? QStringLiteral("Stopped — session saved without the debrief")
                                  : QStringLiteral("Stopped — session saved without the debrief or the PDF report"));
    else
        emit statusChanged(kSavedStatus);
    end(progress);
}

QCoro::Task<bool> SessionFinisher::saveBeforeQuit(Milliseconds bound)
{
    std::shared_ptr<SessionFinalization> progress = m_current;
    if (!progress)
        co_return true;
    const QPointer<SessionFinisher> self(this);
    const QDeadlineTimer deadline(bound);
    while (!progress->done && !deadline.hasExpired())
        co_await qCoro(progress.get(), &SessionFinalization::progressed, Milliseconds(deadline.remainingTime()));
    if (progress->done)
        co_return progress->saved;

    // Out of time: the stop may still be waiting for the engine or the models. What is in memory is saved
    // now rather than lost; the debrief is given up.
    if (!self)
        co_return progress->saved;
    if (!progress->saved) {
        qCWarning(lcSessionFinisher) << "quitting: saving the session from memory before its stop has finished";
        // Before the pipeline has stopped there is no copy yet: the lists as they stand are all there is.
        const bool copied = progress->content.has_value();
        const QList<Utterance>& transcript = copied ? progress->content->transcript : m_in.transcript.items();
        const QList<Suggestion>& suggestions = copied ? progress->content->suggestions : m_in.suggestions.items();
        const QList<TranslatedUtterance>& translations =
            copied ? progress->content->translations : m_in.translations.items();
        const std::optional<QString> saved = m_in.store.save(progress->startedAt, transcript, suggestions,
                                                             translations, std::nullopt, progress->stoppedAt);
        if (saved)
            noteSaved(*progress, *saved);
        progress->saved = saved || (transcript.isEmpty() && suggestions.isEmpty());
    } else {
        qCWarning(lcSessionFinisher) << "quitting: the session is saved without waiting for the debrief";
    }
    progress->skipDebrief = true;
    emit progress->debriefEnded();
    co_return progress->saved;
}

} // namespace ostrevane
