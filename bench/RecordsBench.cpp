// Session records at realistic sizes: saving a long session, listing a full history folder, rendering the
// report of a two-hour meeting. Each has a baseline measured in the same run (the plain file or folder
// work underneath), so the figures read as a cost over what the disk alone takes.
#include "records/PDFExporter.h"
#include "records/SessionStore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace ostrevane;

namespace {

// A fixed start makes every timestamp and file name the same from run to run.
const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'770'000'000, Qt::UTC);

QList<Utterance> makeTranscript(int count)
{
    QList<Utterance> transcript;
    transcript.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Speaker is Me when i is a multiple of 3 and Them otherwise (0 Me, 1 and 2 Them). Lines
        // are one second apart.
        transcript.append(Utterance::make(i % 3 ? Speaker::Them : Speaker::Me,
                                          QStringLiteral("Line %1: we should look at the numbers again before Friday's review.").arg(i),
                                          kStart.addSecs(i)));
    }
    return transcript;
}

QList<Suggestion> makeSuggestions(int count)
{
    QList<Suggestion> suggestions;
    // Suggestions are appended newest first: with 200, the first is at 6,000 s and the last at 30
    // s.
    for (int i = count; i > 0; --i) {
        suggestions.append(Suggestion::make(CueKind::Question, QStringLiteral("Ask about the budget owner %1").arg(i),
                                            QStringLiteral("Who signs off on this?"), kStart.addSecs(i * 30)));
    }
    return suggestions;
}

SessionSummary makeSummary(int keyMoments)
{
    SessionSummary summary;
    summary.overall = QStringLiteral("A productive two hours; pricing is still open.");
    summary.narrative = QStringLiteral("The team walked through the roadmap, then spent an hour on pricing.\n").repeated(6);
    summary.language = QStringLiteral("English");
    for (int i = 0; i < keyMoments; ++i) {
        // Odd indexes are attributed to ME and even ones to THEM.
        summary.keyMoments.append({i % 2 ? QStringLiteral("ME") : QStringLiteral("THEM"),
                                   QStringLiteral("Quote %1 about the roadmap and what ships first").arg(i),
                                   QStringLiteral("Why moment %1 mattered for the decision").arg(i)});
    }
    // Every list gets eight entries whatever keyMoments is, so the number of key moments is the
    // only size that varies.
    for (int i = 0; i < 8; ++i) {
        summary.topics.append(QStringLiteral("Topic %1").arg(i));
        summary.decisions.append(QStringLiteral("Decision %1").arg(i));
        summary.actionItems.append(QStringLiteral("Action %1 for the team").arg(i));
        summary.contributions.me.append(QStringLiteral("Proposed option %1").arg(i));
        summary.contributions.them.append(QStringLiteral("Raised concern %1").arg(i));
        summary.userParticipation.strongMoments.append(QStringLiteral("Strong point %1").arg(i));
        summary.userParticipation.missedOpportunities.append(QStringLiteral("Missed point %1").arg(i));
    }
    return summary;
}

void BM_SaveSession(benchmark::State& state)
{
    QTemporaryDir root;
    const SessionStore store(root.path());
    const QList<Utterance> transcript = makeTranscript(static_cast<int>(state.range(0)));
    const QList<Suggestion> suggestions = makeSuggestions(200);
    const SessionSummary summary = makeSummary(20);
    for (auto _ : state) {
        // With 10,000 lines, 200 suggestions and 20 key moments, the session ends two hours after
        // it starts. A nullopt result skips the benchmark rather than timing a failed save.
        const std::optional<QString> path =
            store.save(kStart, transcript, suggestions, {}, summary, kStart.addSecs(7200));
        benchmark::DoNotOptimize(path);
        if (!path)
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveSession)->Arg(10000)->Unit(benchmark::kMillisecond);

// Baseline: the same number of bytes written atomically, without building the JSON.
void BM_SaveSessionBaselineAtomicWrite(benchmark::State& state)
{
    QTemporaryDir root;
    const SessionStore store(root.path());
    // One real save yields the exact bytes the store writes. The loop then rewrites only those
    // bytes, so the difference from BM_SaveSession is the cost of building them.
    const std::optional<QString> path = store.save(kStart, makeTranscript(static_cast<int>(state.range(0))),
                                                   makeSuggestions(200), {}, makeSummary(20), kStart.addSecs(7200));
    QFile file(*path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    for (auto _ : state) {
        QSaveFile out(root.filePath(QStringLiteral("baseline.json")));
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        // commit renames the temporary file into place. That is the atomic step the baseline has
        // to include.
        benchmark::DoNotOptimize(out.commit());
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_SaveSessionBaselineAtomicWrite)->Arg(10000)->Unit(benchmark::kMillisecond);

// A history folder of `count` sessions of an hour each, most with their report beside them.
struct HistoryFolder {
    QTemporaryDir root;
    QString folder;
    SessionFilenameFormatter formatter{QTimeZone::utc()};

    // One genuine session is saved to get its bytes, then removed. Copies are then written under
    // formatter names spaced 4,000 s apart, so no two stems collide. Indexes not divisible by 4
    // get a stub PDF: 750 of 1,000.
    explicit HistoryFolder(int count)
    {
        const SessionStore store(root.path());
        folder = *store.sessionsDirectory();
        const QList<Utterance> transcript = makeTranscript(600);
        const QList<Suggestion> suggestions = makeSuggestions(40);
        const SessionSummary summary = makeSummary(8);
        const std::optional<QString> first =
            store.save(kStart, transcript, suggestions, {}, summary, kStart.addSecs(3600));
        QFile file(*first);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        file.close();
        QFile::remove(*first);
        for (int i = 0; i < count; ++i) {
            // The stem uses the same UTC formatter the listing is given, so the listing can read
            // each name back.
            const QString stem = formatter.format(kStart.addSecs(i * 4000));
            QFile json(QDir(folder).filePath(stem + QStringLiteral(".json")));
            json.open(QIODevice::WriteOnly);
            json.write(bytes);
            if (i % 4 != 0) {
                QFile pdf(QDir(folder).filePath(stem + QStringLiteral(".pdf")));
                pdf.open(QIODevice::WriteOnly);
                pdf.write("%PDF-1.4\n");
            }
        }
    }
};

void BM_ListHistory(benchmark::State& state)
{
    HistoryFolder history(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The listing is capped at 60 records. Returning any other count out of 1,000 files counts
        // as failure.
        const QList<SessionRecord> records = SessionStore::listRecordsIn(history.folder, 60, history.formatter);
        benchmark::DoNotOptimize(records);
        if (records.size() != 60)
            state.SkipWithError("wrong record count");
    }
}
BENCHMARK(BM_ListHistory)->Arg(1000)->Unit(benchmark::kMillisecond);

// Baseline: listing the folder and reading the newest 60 files whole, without decoding them.
void BM_ListHistoryBaselineReadFiles(benchmark::State& state)
{
    HistoryFolder history(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Names are taken in reverse order and the first 60 are read whole, mirroring the
        // listing's cap.
        QStringList names = QDir(history.folder).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name | QDir::Reversed);
        qint64 bytes = 0;
        for (const QString& name : names.mid(0, 60)) {
            QFile file(QDir(history.folder).filePath(name));
            file.open(QIODevice::ReadOnly);
            bytes += file.readAll().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_ListHistoryBaselineReadFiles)->Arg(1000)->Unit(benchmark::kMillisecond);

QCoro::Task<std::optional<Result<void>>> render(const QString& html, const QString& path)
{
    PDFExporter exporter;
    // The exporter lives on the coroutine frame until run finishes. The check below needs both a
    // value and a successful result.
    Result<void> result = co_await exporter.run(html, path);
    co_return result;
}

// Includes the exporter's two fixed settling waits (1 s together).
void BM_RenderTwoHourReport(benchmark::State& state)
{
    QTemporaryDir root;
    // The report covers 30 key moments and 2,400 lines one second apart, spanning the two hours.
    const QString html = PDFExporter::buildHTML(makeSummary(30), makeTranscript(2400), kStart, kStart.addSecs(7200),
                                                QStringLiteral("Bench Model"), QStringLiteral("Cloud transcription"));
    const QString path = root.filePath(QStringLiteral("report.pdf"));
    for (auto _ : state) {
        const std::optional<Result<void>> result = QCoro::waitFor(render(html, path));
        if (!result || !*result)
            state.SkipWithError("render failed");
    }
    state.counters["pdf_bytes"] = static_cast<double>(QFileInfo(path).size());
}
// Real time is used because the run includes waits and work on other threads, which CPU time would
// not count.
BENCHMARK(BM_RenderTwoHourReport)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Without a display the offscreen platform is used, but a platform already chosen in the
    // environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // This attribute has to be set before the application object exists, as Qt WebEngine requires.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Qt takes its own options out of argv first. Anything the benchmark library then does not
    // recognise makes the program exit with 1.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
