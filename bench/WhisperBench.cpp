// The on-device Whisper runtime on random weights of the real shapes, each figure beside a
// baseline measured in the same run:
// - BM_TranscribeChunk: one 4 s chunk (padded to the 30 s window): log-mel, encoder, language
//   detection and a fixed number of decoder steps, alone or as two speakers at once; the `rtf`
//   counter is wall seconds per second of audio (below 1 keeps up with live speech), the median
//   over the iterations, with the best (`best_rtf`) and the encoder's seconds (`enc_s`) beside it.
// - BM_EncoderAndStep: the encoder's FLOP rate against OpenBLAS sgemm on as many threads (both
//   with OpenBLAS's own threads and split into single-threaded bands as the runtime does), and a
//   decoder step's weight-read rate against a plain parallel copy of as many bytes.
// - BM_DecoderStep: decoder steps alone, the median over several runs of a window's steps (a
//   single run moves a lot with other work on the machine); BM_DecoderStepsLong the same over 200
//   steps, where the attention over the cache weighs more.
// - BM_PeakMemory: peak resident memory of one transcription against the model file plus the
//   key/value caches plus 64 MiB. Run it alone (--benchmark_filter=PeakMemory/...) so the peak
//   is its own.
// - BM_LoadModel: reading and packing a model file already in the page cache.
// Random weights never choose end-of-text, so each decode runs a fixed number of steps, about what
// 4 s of speech needs. The large files are written once under the temporary folder and reused.
//
// The kernels are chosen once per process (see WhisperCompute), and OpenBLAS chooses its own when
// it is loaded: the context at the top of the output names both, with the load average. To
// compare paths, run the program once per setting (OPENBLAS_CORETYPE=Haswell for the forced AVX2
// kernels, OSTREVANE_WHISPER_BF16=0 for fp32 products, OSTREVANE_WHISPER_KERNELS=avx2); to
// compare with an older build, run both: scripts/bench-whisper does all of it and prints ratios.

#include "whisper/LogMel.h"
#include "whisper/ThreadTeam.h"
#include "whisper/WhisperCompute.h"
#include "whisper/WhisperKernels.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTranscriber.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <cblas.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <thread>

using namespace ostrevane;

namespace {

constexpr int kChunkSamples = 4 * 16000;
constexpr int kDecoderSteps = 24;

struct Shape {
    const char* name;
    int encoderLayers;
    int decoderLayers;
    int width;
    int heads;
    int mels;
    int vocab;
};
const Shape kShapes[] = {
    {"tiny", 4, 4, 384, 6, 80, 51865},
    {"base", 6, 6, 512, 8, 80, 51865},
    {"large-v3-turbo", 32, 4, 1280, 20, 128, 51866},
};
enum ShapeIndex { kTiny, kBase, kTurbo };

const char* typeName(WhisperWeightType type)
{
    switch (type) {
    case WhisperWeightType::F32:
        return "f32";
    case WhisperWeightType::F16:
        return "f16";
    case WhisperWeightType::Q8_0:
        return "q8_0";
    case WhisperWeightType::Q5_0:
        return "q5_0";
    }
    return "?";
}

// Cheap random numbers: the values only need to be plausible, not good.
struct XorShift {
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 11);
    }
    float uniform(float scale) { return (float(next() & 0xffffff) / float(0x800000) - 1.0f) * scale; }
};

// Writes a multilingual model of the given shape with random weights, matrices in `type` (the
// convolutions in fp16, as quantising tools leave them), in pieces of at most 1 MiB.
QString writeRandomModel(const Shape& shape, WhisperWeightType type)
{
    const QString path = QDir::tempPath() + QStringLiteral("/ostrevane-whisper-bench-%1-%2.bin")
                                                .arg(QString::fromLatin1(shape.name), QString::fromLatin1(typeName(type)));
    if (QFileInfo::exists(path))
        return path;
    QFile file(path + QStringLiteral(".part"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const int d = shape.width;
    auto putInt = [&](int32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    putInt(0x67676d6c);
    const int fileType = type == WhisperWeightType::F16 ? 1 : type == WhisperWeightType::Q8_0 ? 7 : 8;
    for (int v : {shape.vocab, 1500, d, shape.heads, shape.encoderLayers, 448, d, shape.heads, shape.decoderLayers,
                  shape.mels, fileType})
        putInt(v);
    XorShift random;
    putInt(shape.mels);
    putInt(201);
    for (int i = 0; i < shape.mels * 201; ++i) {
        const float f = std::abs(random.uniform(0.02f));
        file.write(reinterpret_cast<const char*>(&f), 4);
    }
    putInt(50257);
    for (int i = 0; i < 50257; ++i) {
        const std::string token = i < 256 ? std::string(1, char(i)) : " w" + std::to_string(i);
        putInt(int32_t(token.size()));
        file.write(token.data(), qint64(token.size()));
    }
    auto tensor = [&](const std::string& name, std::vector<int> shapeOuterFirst) {
        const bool matrix = shapeOuterFirst.size() >= 2 && name.find("positional") == std::string::npos
            && name.find("bias") == std::string::npos;
        WhisperWeightType stored = WhisperWeightType::F32;
        if (matrix)
            stored = shapeOuterFirst.size() == 2 && shapeOuterFirst.back() % 32 == 0 ? type : WhisperWeightType::F16;
        putInt(int32_t(shapeOuterFirst.size()));
        putInt(int32_t(name.size()));
        putInt(int32_t(stored));
        long count = 1;
        for (auto it = shapeOuterFirst.rbegin(); it != shapeOuterFirst.rend(); ++it) {
            putInt(*it);
            count *= *it;
        }
        file.write(name.data(), qint64(name.size()));
        const size_t bytes = size_t(count / shapeOuterFirst.back()) * weightRowBytes(stored, shapeOuterFirst.back());
        std::vector<char> piece;
        for (size_t written = 0; written < bytes;) {
            piece.resize(std::min<size_t>(bytes - written, size_t(1) << 20));
            if (stored == WhisperWeightType::F32) {
                for (size_t i = 0; i + 4 <= piece.size(); i += 4) {
                    const float f = random.uniform(0.05f);
                    std::memcpy(piece.data() + i, &f, 4);
                }
            } else if (stored == WhisperWeightType::F16) {
                for (size_t i = 0; i + 2 <= piece.size(); i += 2) {
                    const uint16_t h = floatToHalf(random.uniform(0.035f));
                    std::memcpy(piece.data() + i, &h, 2);
                }
            } else { // random blocks, each with the same small scale where it starts in this piece
                const size_t block = stored == WhisperWeightType::Q8_0 ? kQ8_0BlockBytes : kQ5_0BlockBytes;
                for (size_t i = 0; i < piece.size(); ++i)
                    piece[i] = char(random.next());
                const uint16_t scale = floatToHalf(0.002f);
                for (size_t at = (block - written % block) % block; at + 2 <= piece.size(); at += block)
                    std::memcpy(piece.data() + at, &scale, 2);
            }
            file.write(piece.data(), qint64(piece.size()));
            written += piece.size();
        }
    };
    auto block = [&](const std::string& p, bool cross) {
        std::vector<std::string> attentions{"attn"};
        if (cross)
            attentions.push_back("cross_attn");
        for (const auto& a : attentions) {
            tensor(p + "." + a + "_ln.weight", {d});
            tensor(p + "." + a + "_ln.bias", {d});
            for (const char* part : {"query", "key", "value", "out"}) {
                tensor(p + "." + a + "." + part + ".weight", {d, d});
                if (std::string(part) != "key")
                    tensor(p + "." + a + "." + part + ".bias", {d});
            }
        }
        tensor(p + ".mlp_ln.weight", {d});
        tensor(p + ".mlp_ln.bias", {d});
        tensor(p + ".mlp.0.weight", {4 * d, d});
        tensor(p + ".mlp.0.bias", {4 * d});
        tensor(p + ".mlp.2.weight", {d, 4 * d});
        tensor(p + ".mlp.2.bias", {d});
    };
    tensor("encoder.conv1.weight", {d, shape.mels, 3});
    tensor("encoder.conv1.bias", {d, 1});
    tensor("encoder.conv2.weight", {d, d, 3});
    tensor("encoder.conv2.bias", {d, 1});
    tensor("encoder.positional_embedding", {1500, d});
    for (int i = 0; i < shape.encoderLayers; ++i)
        block("encoder.blocks." + std::to_string(i), false);
    tensor("encoder.ln_post.weight", {d});
    tensor("encoder.ln_post.bias", {d});
    tensor("decoder.token_embedding.weight", {shape.vocab, d});
    tensor("decoder.positional_embedding", {448, d});
    for (int i = 0; i < shape.decoderLayers; ++i)
        block("decoder.blocks." + std::to_string(i), true);
    tensor("decoder.ln.weight", {d});
    tensor("decoder.ln.bias", {d});
    file.close();
    if (!QFile::rename(file.fileName(), path))
        return {};
    return path;
}

std::shared_ptr<const WhisperModel> modelFor(int shapeIndex, WhisperWeightType type)
{
    static std::map<std::pair<int, int>, std::shared_ptr<const WhisperModel>> models;
    const auto key = std::make_pair(shapeIndex, int(type));
    if (!models.count(key)) {
        auto loaded = WhisperModel::load(writeRandomModel(kShapes[shapeIndex], type));
        if (!loaded.ok()) {
            fprintf(stderr, "%s\n", qPrintable(loaded.error().description));
            return nullptr;
        }
        models[key] = *loaded;
    }
    return models[key];
}

// The model named by a benchmark's first two arguments (shape, stored type); none, with the
// benchmark marked skipped, where it could not be written.
std::shared_ptr<const WhisperModel> benchmarkModel(benchmark::State& state)
{
    auto model = modelFor(int(state.range(0)), WhisperWeightType(state.range(1)));
    if (!model)
        state.SkipWithError("model not written");
    return model;
}

std::vector<float> testChunk()
{
    std::vector<float> chunk(kChunkSamples);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = 0.2f * float(std::sin(2 * M_PI * 220.0 * double(i) / 16000.0));
    return chunk;
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One chunk: log-mel, encoder, language detection and a fixed number of decoder steps. Returns
// the encoder's seconds.
double transcribeChunk(WhisperTranscriber& transcriber, const WhisperModel& model, const std::vector<float>& chunk)
{
    const LogMel mel = LogMel::compute(chunk.data(), chunk.size(), LogMel::kWindowSamples, model.melFilters().data(),
                                       model.hparams().nMels);
    const auto start = std::chrono::steady_clock::now();
    transcriber.inference().encode(mel.window(0, mel.nFrames - LogMel::kWindowFrames));
    const double encodeSeconds = secondsSince(start);
    const int language = transcriber.detectLanguage();
    transcriber.decodeWindow(transcriber.prompt(language, DecodingOptions::Task::Transcribe), 0.0f, kDecoderSteps, 5,
                             true);
    return encodeSeconds;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string label(int shapeIndex, WhisperWeightType type, int threads)
{
    return std::string(kShapes[shapeIndex].name) + " " + typeName(type) + ", " + std::to_string(threads) + " threads";
}

// The label of a benchmark whose arguments are shape, stored type and threads.
std::string label(const benchmark::State& state)
{
    return label(int(state.range(0)), WhisperWeightType(state.range(1)), int(state.range(2)));
}

void BM_TranscribeChunk(benchmark::State& state)
{
    const int shapeIndex = int(state.range(0));
    const auto type = WhisperWeightType(state.range(1));
    const int threads = int(state.range(2));
    const int speakers = int(state.range(3));
    auto model = benchmarkModel(state);
    if (!model)
        return;
    const std::vector<float> chunk = testChunk();
    std::vector<std::unique_ptr<WhisperTranscriber>> transcribers;
    for (int s = 0; s < speakers; ++s)
        transcribers.push_back(std::make_unique<WhisperTranscriber>(model, threads));

    std::vector<double> walls, encodes;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> running;
        for (int s = 1; s < speakers; ++s)
            running.emplace_back([&, s] { transcribeChunk(*transcribers[size_t(s)], *model, chunk); });
        encodes.push_back(transcribeChunk(*transcribers[0], *model, chunk));
        for (auto& t : running)
            t.join();
        walls.push_back(secondsSince(start));
    }
    state.SetLabel(label(shapeIndex, type, threads) + " per speaker, " + std::to_string(speakers) + " speaker(s)");
    // Wall seconds per chunk over the 4 s of audio every speaker produced meanwhile: the median
    // over the iterations (other work on the machine moves single ones a lot), the best beside it;
    // and the first speaker's encoder seconds (median).
    state.counters["rtf"] = median(walls) / 4.0;
    state.counters["best_rtf"] = *std::min_element(walls.begin(), walls.end()) / 4.0;
    state.counters["enc_s"] = median(encodes);
}

BENCHMARK(BM_TranscribeChunk)
    ->ArgsProduct({{kTiny, kBase}, {int(WhisperWeightType::F16)}, {1, 2, 4}, {1}})
    ->Args({kBase, int(WhisperWeightType::F16), 2, 2})
    ->Args({kTiny, int(WhisperWeightType::F16), 2, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK(BM_TranscribeChunk)
    ->ArgsProduct({{kTurbo}, {int(WhisperWeightType::F16), int(WhisperWeightType::Q5_0)}, {4, 8}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The multiply-adds of one encoder pass, counted as two operations each.
double encoderFlops(const WhisperHParams& hp)
{
    const double d = hp.nAudioState;
    const double ctx = hp.nAudioCtx;
    const double frames = 2 * ctx;
    const double convs = 2 * frames * d * hp.nMels * 3 + 2 * ctx * d * d * 3;
    const double perLayer = 2 * ctx * d * d * 4 /* q, k, v, out */ + 2 * ctx * d * 4 * d * 2 /* MLP */
        + 2 * ctx * ctx * d * 2 /* scores and their sum over values */;
    return convs + perLayer * hp.nAudioLayer;
}

// What one decoder step reads: every decoder matrix but the cross-attention keys and values
// (those are applied once per window), and the token embedding for the logits.
double stepWeightBytes(const WhisperModel& model)
{
    double bytes = double(model.tokenEmbedding.rowBytes()) * double(model.tokenEmbedding.rows);
    for (const WhisperBlock& b : model.decoderBlocks)
        for (const WhisperWeight* w : {&b.attn.queryWeight, &b.attn.keyWeight, &b.attn.valueWeight, &b.attn.outWeight,
                                       &b.crossAttn.queryWeight, &b.crossAttn.outWeight, &b.fc1Weight, &b.fc2Weight})
            bytes += double(w->rowBytes()) * double(w->rows);
    return bytes;
}

// OpenBLAS sgemm on its own `threads` threads, on the shape of the encoder's first MLP product.
double sgemmFlopRate(const WhisperHParams& hp, int threads)
{
    const int m = hp.nAudioCtx;
    const int n = 4 * hp.nAudioState;
    const int k = hp.nAudioState;
    std::vector<float> a(size_t(m) * k, 0.5f), b(size_t(n) * k, 0.25f), c(size_t(m) * n);
    openblas_set_num_threads(threads);
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRepeats = 4;
    for (int r = 0; r < kRepeats; ++r)
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, c.data(), n);
    const double seconds = secondsSince(start);
    openblas_set_num_threads(1); // the runtime's products run single-threaded inside its own team
    return 2.0 * m * n * k * kRepeats / seconds;
}

// The same product as `threads` single-threaded OpenBLAS calls on bands of its columns, as the
// runtime splits its products.
double splitSgemmFlopRate(const WhisperHParams& hp, int threads)
{
    const int m = hp.nAudioCtx;
    const int n = 4 * hp.nAudioState;
    const int k = hp.nAudioState;
    std::vector<float> a(size_t(m) * k, 0.5f), b(size_t(n) * k, 0.25f), c(size_t(m) * n);
    openblas_set_num_threads(1);
    ThreadTeam team(threads);
    auto product = [&] {
        team.forRange(n, [&](long c0, long c1) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, int(c1 - c0), k, 1.0f, a.data(), k,
                        b.data() + c0 * k, k, 0.0f, c.data() + c0, n);
        });
    };
    product();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRepeats = 4;
    for (int r = 0; r < kRepeats; ++r)
        product();
    return 2.0 * m * n * k * kRepeats / secondsSince(start);
}

// A plain copy of `bytes` split across `threads` threads: the bytes read per second.
double copyRate(double bytes, int threads)
{
    const size_t size = size_t(bytes);
    std::vector<char> from(size, 1), to(size, 0);
    ThreadTeam team(threads);
    auto copy = [&] {
        team.forRange(long(size / 64), [&](long b0, long b1) {
            std::memcpy(to.data() + b0 * 64, from.data() + b0 * 64, size_t(b1 - b0) * 64);
        });
    };
    copy();
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRepeats = 5;
    for (int r = 0; r < kRepeats; ++r)
        copy();
    benchmark::DoNotOptimize(to.data());
    return bytes * kRepeats / secondsSince(start);
}

// The mel window of the test chunk, as a transcription hands it to the encoder.
std::vector<float> testWindow(const WhisperModel& model)
{
    const std::vector<float> chunk = testChunk();
    const LogMel mel = LogMel::compute(chunk.data(), chunk.size(), LogMel::kWindowSamples, model.melFilters().data(),
                                       model.hparams().nMels);
    return mel.window(0, mel.nFrames - LogMel::kWindowFrames);
}

// A transcribing window's prompt, then `steps` tokens: the mean seconds of one token's step.
double timeDecoderSteps(WhisperInference& inference, const WhisperModel& model, int steps)
{
    inference.resetDecoder();
    const auto& special = model.special();
    inference.decode({special.sot, special.firstLanguage, special.transcribe, special.noTimestamps});
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < steps; ++s)
        benchmark::DoNotOptimize(inference.decode({256 + s}).data());
    return secondsSince(start) / steps;
}

void BM_EncoderAndStep(benchmark::State& state)
{
    auto model = benchmarkModel(state);
    if (!model)
        return;
    const int threads = int(state.range(2));
    const auto& hp = model->hparams();
    WhisperInference inference(*model, threads);
    const std::vector<float> window = testWindow(*model);
    const double sgemmRate = sgemmFlopRate(hp, threads);
    const double splitSgemmRate = splitSgemmFlopRate(hp, threads);
    const double weightBytes = stepWeightBytes(*model);
    const double copyBytesPerSecond = copyRate(weightBytes, threads);

    double encodeSeconds = 0.0;
    double stepSeconds = 0.0;
    constexpr int kSteps = 16;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        inference.encode(window);
        encodeSeconds += secondsSince(start);
        stepSeconds += timeDecoderSteps(inference, *model, kSteps);
    }
    const double iterations = double(state.iterations());
    const double encoderRate = encoderFlops(hp) / (encodeSeconds / iterations);
    const double weightRate = weightBytes / (stepSeconds / iterations);
    state.SetLabel(label(state));
    state.counters["enc_s"] = encodeSeconds / iterations;
    state.counters["enc_GFLOPs"] = encoderRate / 1e9;
    state.counters["sgemm_GFLOPs"] = sgemmRate / 1e9;
    state.counters["enc_vs_sgemm"] = encoderRate / sgemmRate;
    state.counters["split_sgemm_GFLOPs"] = splitSgemmRate / 1e9;
    state.counters["enc_vs_split"] = encoderRate / splitSgemmRate;
    state.counters["step_ms"] = 1e3 * stepSeconds / iterations;
    state.counters["step_GBps"] = weightRate / 1e9;
    state.counters["copy_GBps"] = copyBytesPerSecond / 1e9;
    state.counters["step_vs_copy"] = weightRate / copyBytesPerSecond;
}

BENCHMARK(BM_EncoderAndStep)
    ->ArgsProduct({{kBase, kTurbo}, {int(WhisperWeightType::F16)}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_EncoderAndStep)
    ->ArgsProduct({{kTurbo}, {int(WhisperWeightType::Q5_0)}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Anonymous memory of this process in transparent huge pages, in MiB: a decoder step reads its
// weights and caches at about half the rate from small pages, so where the system gives none
// (huge pages off, or memory too fragmented) the step figures mean something else.
double hugePageMiB()
{
    std::ifstream file("/proc/self/smaps_rollup");
    std::string key;
    double kib = 0.0;
    while (file >> key) {
        if (key == "AnonHugePages:") {
            file >> kib;
            break;
        }
        file.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return kib / 1024.0;
}

// Decoder steps alone, the way a live window runs them: the prompt, then kSteps tokens, the whole
// run repeated kRuns times after one encoder pass. A step reads every decoder weight once, so its
// time is mostly memory; other work on the machine moves single runs a lot, so the figure is the
// median of the runs' mean step times (`step_ms`), with the fastest run beside it (`best_step_ms`).
void decoderSteps(benchmark::State& state, int steps, int runs)
{
    auto model = benchmarkModel(state);
    if (!model)
        return;
    WhisperInference inference(*model, int(state.range(2)));
    inference.encode(testWindow(*model));
    std::vector<double> times;
    for (auto _ : state) {
        for (int run = 0; run < runs; ++run)
            times.push_back(timeDecoderSteps(inference, *model, steps));
    }
    std::sort(times.begin(), times.end());
    state.SetLabel(label(state) + ", " + std::to_string(steps) + " steps");
    state.counters["step_ms"] = 1e3 * times[times.size() / 2];
    state.counters["best_step_ms"] = 1e3 * times.front();
    state.counters["step_GBps"] = stepWeightBytes(*model) / times[times.size() / 2] / 1e9;
    state.counters["huge_MiB"] = hugePageMiB();
}

void BM_DecoderStep(benchmark::State& state)
{
    decoderSteps(state, kDecoderSteps, 9);
}

BENCHMARK(BM_DecoderStep)
    ->ArgsProduct({{kBase, kTurbo}, {int(WhisperWeightType::F16)}, {1, 2, 4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A long window's worth of steps: the attention over the cache grows with every step, so its cost
// shows here more than in the first 24.
void BM_DecoderStepsLong(benchmark::State& state)
{
    decoderSteps(state, 200, 3);
}

BENCHMARK(BM_DecoderStepsLong)
    ->ArgsProduct({{kBase}, {int(WhisperWeightType::F16)}, {1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_PeakMemory(benchmark::State& state)
{
    const int shapeIndex = int(state.range(0));
    const auto type = WhisperWeightType(state.range(1));
    const int threads = int(state.range(2));
    // Written first (in small pieces) so that writing does not count.
    const QString path = writeRandomModel(kShapes[shapeIndex], type);
    auto model = benchmarkModel(state);
    if (!model)
        return;
    const std::vector<float> chunk = testChunk();
    for (auto _ : state) {
        WhisperTranscriber transcriber(model, threads);
        transcribeChunk(transcriber, *model, chunk);
    }
    const auto& hp = model->hparams();
    const double kv = 2.0 * hp.nTextLayer * (hp.nTextCtx + hp.nAudioCtx) * hp.nTextState * sizeof(float);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double mib = 1024.0 * 1024.0;
    const double peak = double(usage.ru_maxrss) * 1024.0;
    const double budget = double(QFileInfo(path).size()) + kv + 64 * mib;
    state.SetLabel(label(shapeIndex, type, threads));
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / mib;
    state.counters["kv_MiB"] = kv / mib;
    state.counters["peak_MiB"] = peak / mib;
    state.counters["budget_MiB"] = budget / mib;
    state.counters["peak_vs_budget"] = peak / budget;
}

BENCHMARK(BM_PeakMemory)
    ->ArgsProduct({{kBase, kTurbo}, {int(WhisperWeightType::F16), int(WhisperWeightType::Q5_0)}, {4, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_LoadModel(benchmark::State& state)
{
    const int shapeIndex = int(state.range(0));
    const auto type = WhisperWeightType(state.range(1));
    const QString path = writeRandomModel(kShapes[shapeIndex], type);
    {
        QFile file(path); // into the page cache, so that the disk does not count
        if (file.open(QIODevice::ReadOnly))
            while (!file.read(1 << 24).isEmpty()) {
            }
    }
    for (auto _ : state) {
        auto loaded = WhisperModel::load(path);
        if (!loaded.ok()) {
            state.SkipWithError("model not loaded");
            return;
        }
    }
    state.SetLabel(std::string(kShapes[shapeIndex].name) + " " + typeName(type));
}

BENCHMARK(BM_LoadModel)
    ->Args({kTurbo, int(WhisperWeightType::F16)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("whisper_kernels", WhisperCompute::current().summary());
    benchmark::AddCustomContext("openblas_coretype", qEnvironmentVariable("OPENBLAS_CORETYPE", QStringLiteral("(unset)")).toStdString());
    benchmark::AddCustomContext("load_average_at_start", loadAverage());
    benchmark::RunSpecifiedBenchmarks();
    std::fprintf(stderr, "load average at the end: %s\n", loadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
