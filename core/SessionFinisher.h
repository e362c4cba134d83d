#pragma once

#include "core/SessionFinalization.h"
#include "model/SessionSummary.h"
#include "platform/Clock.h"
#include "records/ReportRenderer.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace ostrevane {

class ApiKeys;
class AppSettings;
class CueListModel;
class MeetingBrief;
class MeetingPipeline;
class SessionFactory;
class SessionStore;
class TranscriptModel;
class TranslationModel;

// What the finisher reads; each outlives it.
struct SessionFinisherInputs {
    const AppSettings& settings; // the summary model and language
    const ApiKeys& keys;         // the summary model's route
    const MeetingBrief& brief;
    // The session's lists, copied once its pipeline has stopped.
    const TranscriptModel& transcript;
    const CueListModel& suggestions;
    const TranslationModel& translations;
    std::shared_ptr<SessionFactory> factory; // the summary model's client
    SessionStore& store;
    Clock& clock;
    // Writes the report beside the session file; empty: PDFExporter::renderer over `clock`.
    ReportRenderer renderReport = {};
};

// Finishes a stopped session: waits for its pipeline to stop, so that the engine's last words are in, then
// takes one copy of the transcript, the cues and the translations, and from that copy alone writes the session
// file, asks for the debrief, writes the file again with it and renders the report. What it reaches is
// announced by signals; the controller publishes it. One session at a time; lives on the GUI thread.
class SessionFinisher : public QObject {
    Q_OBJECT
public:
    enum class Failure {
        DebriefFailed,   // no usable debrief came: none in time, one too large to read, or one of no use
        SaveFailed,      // there was something to keep and the session file could not be written
        DebriefNotSaved, // the session file was written before the debrief came, but not again with it
        // As the two above, and the report could not be written either.
        SaveAndReportFailed,
        DebriefAndReportNotSaved,
    };
    Q_ENUM(Failure)

    explicit SessionFinisher(SessionFinisherInputs inputs, QObject* parent = nullptr);
    ~SessionFinisher() override;

    // A session is being finished: from finish() until finished().
    bool isFinishing() const { return m_current != nullptr; }

    // Finishes the session whose pipeline was taken out at `stoppedAt`; `engine` is what it was transcribed
    // with, as fixed at its start. Returns at once. Never called while another session is being finished (the
    // controller refuses a start and a clear until then); a second call is a programming error and asserted.
    void finish(std::shared_ptr<MeetingPipeline> pipeline, std::optional<QDateTime> startedAt, QDateTime stoppedAt,
                SessionFinalization::Engine engine);
    // The report's line on how the session was transcribed.
    static QString engineNote(const SessionFinalization::Engine& engine);
    // For quitting: waits at most `bound` for the session being finished. Past the bound, whatever stage the
    // finish is in, the session is saved from memory (without a debrief that has not come) and the debrief is
    // given up. True when nothing is left unsaved.
    QCoro::Task<bool> saveBeforeQuit(Milliseconds bound);

signals:
    void statusChanged(const QString& status);
    // The session file was written: once the pipeline has stopped, again with the debrief, or from memory
    // when quitting.
    void sessionSaved(const QString& path);
    void isGeneratingSummaryChanged(bool generating);
    // The debrief, or nothing when none came; not announced for a session without a transcript.
    void summaryEnded(const std::optional<ostrevane::SessionSummary>& summary);
    // The report's location, or nothing when none was made; not announced for a session without a transcript.
    void reportEnded(const std::optional<QString>& path);
    // A write failure is announced once the report has been tried, so that it can say whether the report was
    // written.
    void failed(ostrevane::SessionFinisher::Failure failure);
    // The finish ended; every path comes here, with the final status announced just before.
    void finished();

private:
    QCoro::Task<> run(std::shared_ptr<MeetingPipeline> pipeline, std::shared_ptr<SessionFinalization> progress);
    void noteSaved(SessionFinalization& progress, const QString& path);
    void end(const std::shared_ptr<SessionFinalization>& progress);

    SessionFinisherInputs m_in;
    std::shared_ptr<SessionFinalization> m_current; // the session being finished, if any
};

} // namespace ostrevane
