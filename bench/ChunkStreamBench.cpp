// Chunk stream throughput in its real shape: one capture thread makes and pushes 2,700-byte chunks,
// the event loop of the main thread awaits them one by one. Reports chunks per second delivered to
// the consumer, and how many the producer outran (dropped as oldest).
#include "platform/BoundedStream.h"

#include <QCoreApplication>
#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <thread>

using namespace ostrevane;

namespace {

constexpr int kChunkBytes = 2700;

QCoro::Task<std::int64_t> consumeAll(ChunkStream& stream)
{
    std::int64_t bytes = 0;
    while (auto chunk = co_await stream.next())
        bytes += chunk->size();
    co_return bytes;
}

void BM_ChunkStreamProducerToLoop(benchmark::State& state)
{
    const int chunks = static_cast<int>(state.range(0));
    std::int64_t delivered = 0;
    std::int64_t dropped = 0;
    for (auto _ : state) {
        ChunkStream stream;
        std::thread producer([&] {
            for (int i = 0; i < chunks; ++i)
                stream.push(QByteArray(kChunkBytes, static_cast<char>(i)));
            stream.finish();
        });
        const std::int64_t bytes = QCoro::waitFor(consumeAll(stream));
        producer.join();
        delivered += bytes / kChunkBytes;
        dropped += static_cast<std::int64_t>(stream.droppedCount());
    }
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
    state.counters["dropped_pct"] =
        100.0 * static_cast<double>(dropped) / static_cast<double>(std::int64_t(chunks) * state.iterations());
}

// The consumer keeps up at the pace of live audio when the producer paces itself the same way;
// this measures the worst case, a producer that never waits.
BENCHMARK(BM_ChunkStreamProducerToLoop)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
