// The cloud streaming engine against the fake speech service on loopback.
//
// BM_FinalResultToUtterance: from the service writing a speech-final result to the engine's
// utterance callback. Reports the median and the 99th percentile, and the same path for a bare
// QWebSocket that only receives the text (the baseline, measured alternately in the same run).
//
// BM_StreamingCpu: CPU time of the engine's thread per second of streamed audio (16 kHz s16le in
// 100 ms chunks), with the service on a thread of its own so that only the client side is
// counted; the baseline is a bare QWebSocket sending the same chunks.
#include "engine/transcription/DeepgramEngine.h"
#include "tests/support/FakeSpeechServer.h"

#include <QCoreApplication>
#include <QThread>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <vector>

using namespace ostrevane;
using test::FakeSpeechServer;

namespace {

constexpr int kChunkBytes = 3200; // 100 ms

double nowUs()
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

void waitFor(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

QByteArray speechChunk(int index)
{
    QByteArray pcm(kChunkBytes, Qt::Uninitialized);
    for (int i = 0; i < kChunkBytes; ++i)
        pcm[i] = char((i * 37 + index) & 0xff);
    return pcm;
}

ServiceEndpoints endpointsFor(const QUrl& base)
{
    ServiceEndpoints endpoints;
    endpoints.deepgram = base;
    return endpoints;
}

void BM_FinalResultToUtterance(benchmark::State& state)
{
    FakeSpeechServer server;
    int delivered = 0;
    DeepgramEngine::Callbacks callbacks;
    callbacks.onUtterance = [&](Speaker, const QString&) { ++delivered; };
    DeepgramEngine engine(ProxyRoute::directKey(QStringLiteral("test-key")), QStringLiteral("en"),
                          endpointsFor(server.baseUrl()), callbacks);
    QCoro::waitFor(engine.feed(Speaker::Them, speechChunk(0)));

    // The baseline client opens second, so it is socket 1.
    QWebSocket bare;
    int bareReceived = 0;
    QObject::connect(&bare, &QWebSocket::textMessageReceived, [&] { ++bareReceived; });
    QUrl bareUrl = engine.streamingUrl().value();
    QNetworkRequest request(bareUrl);
    request.setRawHeader("Authorization", "Token test-key");
    bare.open(request);
    waitFor([&] { return server.connectionCount() == 2 && bare.state() == QAbstractSocket::ConnectedState; });

    std::vector<double> engineUs;
    std::vector<double> bareUs;
    for (auto _ : state) {
        const int expected = delivered + 1;
        const double start = nowUs();
        server.sendResult(0, QStringLiteral("Let us move the launch to Monday."), true, true);
        waitFor([&] { return delivered == expected; });
        const double engineTime = nowUs() - start;
        engineUs.push_back(engineTime);
        state.SetIterationTime(engineTime / 1e6);

        const int bareExpected = bareReceived + 1;
        const double bareStart = nowUs();
        server.sendResult(1, QStringLiteral("Let us move the launch to Monday."), true, true);
        waitFor([&] { return bareReceived == bareExpected; });
        bareUs.push_back(nowUs() - bareStart);
    }
    const double median = percentile(engineUs, 0.5);
    const double baseline = percentile(bareUs, 0.5);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = percentile(engineUs, 0.99);
    state.counters["bare_median_us"] = baseline;
    state.counters["ratio_to_bare"] = median / baseline;
    bare.abort();
}
BENCHMARK(BM_FinalResultToUtterance)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The fake service on its own thread, counting the audio bytes it received.
class ServerThread {
public:
    ServerThread()
    {
        m_thread.start();
        m_anchor.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_anchor,
            [this] {
                m_server = new FakeSpeechServer;
                m_server->setAudioHandler([this](int, const QByteArray& pcm) { m_audioBytes += pcm.size(); });
                m_base = m_server->baseUrl();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ServerThread()
    {
        QMetaObject::invokeMethod(&m_anchor, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_anchor.moveToThread(QThread::currentThread());
        m_thread.quit();
        m_thread.wait();
    }
    QUrl baseUrl() const { return m_base; }
    qint64 audioBytes() const { return m_audioBytes; }

private:
    QThread m_thread;
    QObject m_anchor;
    FakeSpeechServer* m_server = nullptr;
    QUrl m_base;
    std::atomic<qint64> m_audioBytes{0};
};

// Sends `seconds` of audio through `send`, letting the loop write between chunks, and returns the
// CPU milliseconds this thread spent until the service had all of it.
template <typename Send>
double cpuForAudio(int seconds, const ServerThread& server, qint64 alreadyReceived, Send send)
{
    const int chunks = seconds * 10;
    const double cpuStart = threadCpuMs();
    for (int i = 0; i < chunks; ++i) {
        send(speechChunk(i));
        QCoreApplication::processEvents();
    }
    const qint64 target = alreadyReceived + qint64(chunks) * kChunkBytes;
    while (server.audioBytes() < target) {
        QCoreApplication::processEvents();
        QThread::usleep(100); // sleeping costs no CPU
    }
    return threadCpuMs() - cpuStart;
}

void BM_StreamingCpu(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    ServerThread server;
    DeepgramEngine engine(ProxyRoute::directKey(QStringLiteral("test-key")), QStringLiteral("en"),
                          endpointsFor(server.baseUrl()), {});
    QCoro::waitFor(engine.feed(Speaker::Me, speechChunk(0)));
    waitFor([&] { return server.audioBytes() == kChunkBytes; });

    QWebSocket bare;
    QNetworkRequest request(engine.streamingUrl().value());
    request.setRawHeader("Authorization", "Token test-key");
    bare.open(request);
    waitFor([&] { return bare.state() == QAbstractSocket::ConnectedState; });

    double engineMs = 0;
    double bareMs = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        engineMs += cpuForAudio(seconds, server, server.audioBytes(),
                                [&](const QByteArray& pcm) { QCoro::waitFor(engine.feed(Speaker::Me, pcm)); });
        bareMs += cpuForAudio(seconds, server, server.audioBytes(),
                              [&](const QByteArray& pcm) { bare.sendBinaryMessage(pcm); });
        audioSeconds += seconds;
    }
    state.counters["cpu_ms_per_audio_s"] = engineMs / audioSeconds;
    state.counters["bare_cpu_ms_per_audio_s"] = bareMs / audioSeconds;
    state.counters["ratio_to_bare"] = engineMs / bareMs;
    state.counters["cpu_pct_of_one_core"] = 100.0 * engineMs / (audioSeconds * 1000.0);
    bare.abort();
}
BENCHMARK(BM_StreamingCpu)->Arg(600)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The engine's log lines are still formatted, as in the product, but not printed.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
