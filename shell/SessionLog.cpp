/*
 * Turns the session controller's signals and the two list models' inserts into console lines, so a
 * run can be read back from its log. The constructor wires every connection once. Each handler
 * reads the current value from the object it watches when the signal arrives, and the only state
 * kept is the running flag captured in the first handler.
 */
#include "shell/SessionLog.h"

#include "core/AppState.h"
#include "core/CueListModel.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "platform/Logging.h"

#include <QFileInfo>

namespace ostrevane {

namespace {
// Every line goes through consoleLine with a tag naming its source: Session, Transcript or Cues.
void log(const QString& tag, const QString& text)
{
    consoleLine(tag, text);
}
} // namespace

SessionLog::SessionLog(AppState& state, QObject* parent) : QObject(parent)
{
    SessionController* session = state.session();
    // The property says every assignment; the log says changes.
    connect(session, &SessionController::isRunningChanged, this, [session, running = session->isRunning()]() mutable {
        // The captured flag starts at the value the session had when the log was built, so a
        // repeated assignment logs nothing: true then true stays quiet, true then false logs
        // stopped.
        if (session->isRunning() == running)
            return;
        running = session->isRunning();
        log(QStringLiteral("Session"), running ? QStringLiteral("running") : QStringLiteral("stopped"));
    });
    connect(session, &SessionController::lastSavedSessionChanged, this, [session] {
        // Only a set path is logged, and only its file name, not the folder; an empty optional
        // says nothing.
        if (const auto& path = session->lastSavedSession())
            log(QStringLiteral("Session"), QStringLiteral("saved as ") + QFileInfo(*path).fileName());
    });
    connect(session, &SessionController::lastSavedPDFChanged, this, [session] {
        if (const auto& path = session->lastSavedPDF())
            log(QStringLiteral("Session"), QStringLiteral("report saved as ") + QFileInfo(*path).fileName());
    });

    TranscriptModel* transcript = state.transcript();
    connect(transcript, &QAbstractItemModel::rowsInserted, this, [transcript](const QModelIndex&, int first, int last) {
        for (int row = first; row <= last; ++row) {
            const Utterance& line = transcript->at(row);
            log(QStringLiteral("Transcript"), QStringLiteral("line %1 from %2").arg(row + 1).arg(rawValue(line.speaker)));
        }
    });
    CueListModel* cues = state.suggestions();
    connect(cues, &QAbstractItemModel::rowsInserted, this, [cues](const QModelIndex&, int first, int last) {
        // The total is read after the insert, so it already counts the new rows.
        for (int row = first; row <= last; ++row)
            log(QStringLiteral("Cues"), QStringLiteral("new %1 cue; %2 in all").arg(rawValue(cues->at(row).kind)).arg(cues->count()));
    });
}

} // namespace ostrevane
