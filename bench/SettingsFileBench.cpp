// A settings write holds the event loop for as long as it reads, merges and writes the file: one write of
// a file of each shape and size the program accepts (many short lines another program added, or one long
// value such as a pasted brief), which should stay within a frame or two at the bound. And a quit while
// another program rewrites the file every 100 ms: the wait the README states, plus one write. And how long
// another program's in-place save waits in open() for the program while it writes, again and again.
#include "core/AppSettingsFile.h"
#include "core/AppSettingsWriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace ostrevane;

namespace {

QByteArray fileOf(qint64 bytes, bool manyLines)
{
    QByteArray text = "[General]\nrelayURL=https://relay.example.org\n";
    if (manyLines) {
        // Up to the most lines a settings file may have, less room for the program's own.
        for (int i = 0; text.size() < bytes && text.count('\n') < AppSettingsFile::kMostLines - 10; ++i)
            text += "userKey" + QByteArray::number(i) + "=a value another program keeps here, number " +
                    QByteArray::number(i) + "\n";
    } else {
        text += "meetingContext=" + QByteArray(bytes - text.size() - 16, 'x') + "\n";
    }
    return manyLines ? text : text.left(bytes);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The settings opened over a file of `bytes` at `path`; no store, and the benchmark skipped, where that fails.
AppSettingsFile::Opened openedOver(const QString& path, const QByteArray& bytes, benchmark::State& bench)
{
    if (!writeFile(path, bytes)) {
        bench.SkipWithError("the file could not be written");
        return {};
    }
    AppSettingsFile::Opened opened = AppSettingsFile::open(path);
    if (opened.problem) {
        bench.SkipWithError(opened.problem->toStdString().c_str());
        return {};
    }
    return opened;
}

// range(0): the file's size in KiB; range(1): 1 for many short lines (up to the most a settings file may
// have), 0 for one long value. The time is one
// write's, from the change to the file written; `loop_held_ms` is the longest the event loop went without a
// pass meanwhile, which is what the user sees.
void BM_SettingsWriteOfAFileThisLarge(benchmark::State& bench)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrevane.conf"));
    AppSettingsFile::Opened opened = openedOver(path, fileOf(bench.range(0) * 1024, bench.range(1) == 1), bench);
    if (!opened.store)
        return;
    AppSettingsWriter::Timing timing;
    timing.quiet = std::chrono::milliseconds(0);
    AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store, timing);
    // Once before the count: the file the program wrote last is at rest at once, as the user's own file is
    // once it has not changed for a moment.
    opened.store->setValue(QStringLiteral("meetingTopic"), QStringLiteral("Pricing"));
    writer->flush();

    QElapsedTimer sincePass;
    qint64 longestPass = 0;
    QTimer pass;
    pass.setInterval(0);
    QObject::connect(&pass, &QTimer::timeout, [&] {
        longestPass = std::max(longestPass, sincePass.restart());
    });
    int n = 0;
    for (auto _ : bench) {
        opened.store->setValue(QStringLiteral("meetingTopic"), QStringLiteral("Pricing %1").arg(++n));
        AppSettingsWriter::noteChange(*opened.store, QStringLiteral("meetingTopic"));
        sincePass.start();
        pass.start();
        while (writer->hasPendingWrite())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        pass.stop();
    }
    bench.counters["keys"] = double(opened.store->allKeys().size());
    bench.counters["loop_held_ms"] = double(longestPass);
}
BENCHMARK(BM_SettingsWriteOfAFileThisLarge)
    ->ArgsProduct({{4, 1024, 16 * 1024 - 1}, {0, 1}})
    ->ArgNames({"KiB", "lines"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_QuitWhileAnotherProgramKeepsChangingTheFile(benchmark::State& bench)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrevane.conf"));
    const QByteArray text = fileOf(4 * 1024, true);
    writeFile(path, text);
    for (auto _ : bench) {
        AppSettingsFile::Opened opened = AppSettingsFile::open(path);
        AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store);
        std::atomic<bool> done{false};
        std::thread other([&] {
            for (int i = 0; !done; ++i) {
                writeFile(path, text + "tick=" + QByteArray::number(i) + "\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        opened.store->setValue(QStringLiteral("meetingTopic"), QStringLiteral("Pricing"));
        // As the program quits: the quit itself, the application's last signal and the state going each
        // ask for the write.
        const auto start = std::chrono::steady_clock::now();
        for (int flush = 0; flush < 3; ++flush)
            writer->flush();
        const auto took = std::chrono::steady_clock::now() - start;
        done = true;
        other.join();
        bench.SetIterationTime(std::chrono::duration<double>(took).count());
    }
}
BENCHMARK(BM_QuitWhileAnotherProgramKeepsChangingTheFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Every core kept busy, for as long as it lives.
class BusyCores {
public:
    BusyCores()
    {
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
            m_threads.emplace_back([this] {
                while (!m_done.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores()
    {
        m_done = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_done{false};
    std::vector<std::thread> m_threads;
};

// range(0): the file's size in KiB (4: the program's own file; 15 * 1024 in many lines: near the bounds);
// range(1): 1 with every core busy. Each iteration is one write of the program's, from a change to the file
// written, while another program opens the file for writing, as a save in place begins, every millisecond. It
// closes it at once and writes nothing, so that the program's writes go on; a read lease held by the program
// would keep that open() waiting all the same. `open_wait_p99_ms` and `open_wait_max_ms` are how long its open()
// took: the time the program kept it waiting, plus its own.
void BM_OtherProgramsOpenWhileTheProgramWrites(benchmark::State& bench)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Ostrevane.conf"));
    const QByteArray text = fileOf(bench.range(0) * 1024, true);
    AppSettingsFile::Opened opened = openedOver(path, text, bench);
    if (!opened.store)
        return;
    AppSettingsWriter::Timing timing;
    timing.quiet = std::chrono::milliseconds(0);
    timing.settle = std::chrono::milliseconds(0);
    AppSettingsWriter* writer = AppSettingsWriter::attach(*opened.store, timing);
    std::optional<BusyCores> busy;
    if (bench.range(1) == 1)
        busy.emplace();

    std::atomic<bool> done{false};
    std::vector<double> waitsMs;
    std::thread other([&] {
        const QByteArray name = QFile::encodeName(path);
        while (!done) {
            const auto start = std::chrono::steady_clock::now();
            const int fd = ::open(name.constData(), O_WRONLY | O_CLOEXEC);
            waitsMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int n = 0;
    for (auto _ : bench) {
        opened.store->setValue(QStringLiteral("meetingTopic"), QStringLiteral("Pricing %1").arg(++n));
        AppSettingsWriter::noteChange(*opened.store, QStringLiteral("meetingTopic"));
        while (writer->hasPendingWrite())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    done = true;
    other.join();
    std::sort(waitsMs.begin(), waitsMs.end());
    if (!waitsMs.empty()) {
        bench.counters["opens"] = double(waitsMs.size());
        bench.counters["open_wait_p99_ms"] = waitsMs[std::min(waitsMs.size() - 1, waitsMs.size() * 99 / 100)];
        bench.counters["open_wait_max_ms"] = waitsMs.back();
    }
}
BENCHMARK(BM_OtherProgramsOpenWhileTheProgramWrites)
    ->ArgsProduct({{4, 15 * 1024}, {0, 1}})
    ->ArgNames({"KiB", "busy"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

} // namespace
