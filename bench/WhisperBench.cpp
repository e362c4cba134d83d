// Time to transcribe one 4 s chunk (padded to Whisper's 30 s window) with random weights of the
// real tiny and base shapes, on 1, 2 and 4 threads, alone and as two speakers at once. Random
// weights never choose end-of-text, so each decode runs a fixed number of steps, about what
// 4 s of speech needs.

#include "whisper/LogMel.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTranscriber.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

using namespace ostrevane;

namespace {

constexpr int kChunkSamples = 4 * 16000;
constexpr int kDecoderSteps = 24;

struct Shape {
    const char* name;
    int layers;
    int width;
    int heads;
};
const Shape kShapes[] = {{"tiny", 4, 384, 6}, {"base", 6, 512, 8}};

uint16_t toHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const int exponent = int((bits >> 23) & 0xff) - 127 + 15;
    if (exponent <= 0)
        return uint16_t(sign);
    if (exponent >= 31)
        return uint16_t(sign | 0x7c00u);
    return uint16_t(sign | (uint32_t(exponent) << 10) | ((bits >> 13) & 0x3ffu));
}

// Writes a multilingual model of the given shape with random fp16 weights.
QString writeRandomModel(const Shape& shape, const QString& folder)
{
    const int nVocab = 51865;
    const int d = shape.width;
    const QString path = folder + QStringLiteral("/") + QString::fromLatin1(shape.name) + QStringLiteral(".bin");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    auto putInt = [&](int32_t v) { file.write(reinterpret_cast<const char*>(&v), 4); };
    putInt(0x67676d6c);
    for (int v : {nVocab, 1500, d, shape.heads, shape.layers, 448, d, shape.heads, shape.layers, 80, 1})
        putInt(v);
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 0.02f);
    putInt(80);
    putInt(201);
    for (int i = 0; i < 80 * 201; ++i) {
        const float f = std::abs(normal(random));
        file.write(reinterpret_cast<const char*>(&f), 4);
    }
    putInt(50257);
    for (int i = 0; i < 50257; ++i) {
        const std::string token = i < 256 ? std::string(1, char(i)) : " w" + std::to_string(i);
        putInt(int32_t(token.size()));
        file.write(token.data(), qint64(token.size()));
    }
    auto tensor = [&](const std::string& name, std::vector<int> shapeOuterFirst) {
        const bool half = shapeOuterFirst.size() >= 2 && name.find("positional") == std::string::npos;
        putInt(int32_t(shapeOuterFirst.size()));
        putInt(int32_t(name.size()));
        putInt(half ? 1 : 0);
        long count = 1;
        for (auto it = shapeOuterFirst.rbegin(); it != shapeOuterFirst.rend(); ++it) {
            putInt(*it);
            count *= *it;
        }
        file.write(name.data(), qint64(name.size()));
        std::vector<char> bytes(size_t(count) * (half ? 2 : 4));
        for (long i = 0; i < count; ++i) {
            const float f = normal(random);
            if (half) {
                const uint16_t h = toHalf(f);
                std::memcpy(bytes.data() + 2 * i, &h, 2);
            } else {
                std::memcpy(bytes.data() + 4 * i, &f, 4);
            }
        }
        file.write(bytes.data(), qint64(bytes.size()));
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
    tensor("encoder.conv1.weight", {d, 80, 3});
    tensor("encoder.conv1.bias", {d, 1});
    tensor("encoder.conv2.weight", {d, d, 3});
    tensor("encoder.conv2.bias", {d, 1});
    tensor("encoder.positional_embedding", {1500, d});
    for (int i = 0; i < shape.layers; ++i)
        block("encoder.blocks." + std::to_string(i), false);
    tensor("encoder.ln_post.weight", {d});
    tensor("encoder.ln_post.bias", {d});
    tensor("decoder.token_embedding.weight", {nVocab, d});
    tensor("decoder.positional_embedding", {448, d});
    for (int i = 0; i < shape.layers; ++i)
        block("decoder.blocks." + std::to_string(i), true);
    tensor("decoder.ln.weight", {d});
    tensor("decoder.ln.bias", {d});
    return path;
}

std::shared_ptr<const WhisperModel> modelFor(int shapeIndex)
{
    static QTemporaryDir folder;
    static std::map<int, std::shared_ptr<const WhisperModel>> models;
    if (!models.count(shapeIndex)) {
        auto loaded = WhisperModel::load(writeRandomModel(kShapes[shapeIndex], folder.path()));
        if (!loaded.ok()) {
            fprintf(stderr, "%s\n", qPrintable(loaded.error().description));
            return nullptr;
        }
        models[shapeIndex] = *loaded;
    }
    return models[shapeIndex];
}

// One chunk: log-mel, encoder, language detection and a fixed number of decoder steps.
void transcribeChunk(WhisperTranscriber& transcriber, const WhisperModel& model, const std::vector<float>& chunk)
{
    const LogMel mel = LogMel::compute(chunk.data(), chunk.size(), LogMel::kWindowSamples, model.melFilters().data(),
                                       model.hparams().nMels);
    transcriber.inference().encode(mel.window(0, mel.nFrames - LogMel::kWindowFrames));
    const int language = transcriber.detectLanguage();
    transcriber.decodeWindow(transcriber.prompt(language, DecodingOptions::Task::Transcribe), 0.0f, kDecoderSteps, 5,
                             true);
}

void BM_TranscribeChunk(benchmark::State& state)
{
    const int shapeIndex = int(state.range(0));
    const int threads = int(state.range(1));
    const int speakers = int(state.range(2));
    auto model = modelFor(shapeIndex);
    if (!model) {
        state.SkipWithError("model not written");
        return;
    }
    std::vector<float> chunk(kChunkSamples);
    for (size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = 0.2f * float(std::sin(2 * M_PI * 220.0 * double(i) / 16000.0));
    std::vector<std::unique_ptr<WhisperTranscriber>> transcribers;
    for (int s = 0; s < speakers; ++s)
        transcribers.push_back(std::make_unique<WhisperTranscriber>(model, threads));

    for (auto _ : state) {
        std::vector<std::thread> running;
        for (int s = 1; s < speakers; ++s)
            running.emplace_back([&, s] { transcribeChunk(*transcribers[size_t(s)], *model, chunk); });
        transcribeChunk(*transcribers[0], *model, chunk);
        for (auto& t : running)
            t.join();
    }
    state.SetLabel(std::string(kShapes[shapeIndex].name) + ", " + std::to_string(threads) + " threads per speaker, "
                   + std::to_string(speakers) + " speaker(s)");
    // Wall seconds per iteration over the 4 s of audio every speaker produced meanwhile.
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * 4.0,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_TranscribeChunk)
    ->ArgsProduct({{0, 1}, {1, 2, 4}, {1}})
    ->Args({1, 2, 2})
    ->Args({0, 2, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
