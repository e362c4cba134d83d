// Peak resident memory of a whole speech model download of 1 GiB from a server on 127.0.0.1 (its
// own thread, bytes made as they are taken), against the process at rest just before: an honest
// body of stated length (fetched, written, SHA-1 verified and put in place: the check is part of
// what is measured), and two bodies without a stated length that never end (closed by the server
// only when the client goes; plain and chunked), which the downloader stops at its 1 GiB cap.
// Memory must follow what is written, not what the server sends: each peak should be a few MB.
#include "bench/GeneratedBodyServer.h"
#include "whisper/WhisperModelDownloader.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>

using namespace ostrevane;
using Server = bench::GeneratedBodyServer;

namespace {

constexpr qint64 kModelBytes = qint64(1) << 30;
constexpr double kMB = 1024.0 * 1024.0;

QByteArray sha1OfGenerated(qint64 bytes)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QByteArray& pattern = Server::pattern();
    for (qint64 done = 0; done < bytes; done += pattern.size())
        hash.addData(QByteArrayView(pattern).first(std::min<qint64>(pattern.size(), bytes - done)));
    return hash.result().toHex();
}

void BM_ModelDownloadPeakMemory(benchmark::State& state)
{
    const auto framing = static_cast<Server::Framing>(state.range(0));
    const bool stated = framing == Server::Framing::StatedLength;
    Server server(Server::Body{{}, stated ? kModelBytes : -1, {}, framing});
    QTemporaryDir folder;
    WhisperModelDownloadSettings settings;
    settings.baseUrl = server.url();
    settings.fileName = QStringLiteral("ggml-bench.bin");
    settings.folder = folder.path();
    settings.maxUnstatedBytes = kModelBytes;
    settings.sha1Hex = stated ? sha1OfGenerated(kModelBytes) : QByteArray(40, '0');

    for (auto _ : state) {
        WhisperModelDownloader downloader(settings);
        qint64 written = 0;
        const qint64 rest = bench::ResidentMemory::current();
        bench::ResidentMemory::resetPeak();
        QElapsedTimer took;
        took.start();
        const Result<QString> result =
            bench::waitFor(downloader.ensure([&written](qint64 received, qint64) { written = received; }));
        state.counters["seconds"] = double(took.elapsed()) / 1000.0;
        state.counters["peak_above_rest_MB"] = double(bench::ResidentMemory::peak() - rest) / kMB;
        state.counters["rest_MB"] = double(rest) / kMB;
        state.counters["written_MB"] = double(written) / kMB;
        const bool expected = stated ? result.ok() : !result.ok() && result.error().code == WhisperModelDownloader::kTooLarge;
        if (!expected)
            state.SkipWithError((result.ok() ? QStringLiteral("fetched whole") : result.error().description).toUtf8().constData());
        if (result.ok())
            QFile::remove(*result);
    }
    state.SetLabel(stated ? "stated length, verified" : framing == Server::Framing::Chunked ? "endless, chunked" : "endless, no length");
}

// Arguments: 0 stated length, 1 no length and no end, 2 chunked and no end.
BENCHMARK(BM_ModelDownloadPeakMemory)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
