// The C++ runtime against the torch reference on random models of the real layout: a small one in
// every stored format, and the widths of tiny, base and large-v3-turbo (the last with 4 of its 32
// encoder layers, to keep the reference quick).
//
// Tolerances: the two sides compute in float32 with different summation orders, so values are
// compared with an absolute bound scaled to their magnitude: 1e-4 for the log-mel (values near
// 1), 1e-3 for the encoder output (unit scale after its layer norm) and 2e-3 for logits (which
// reach about ±20). The greedy tokens must be identical.
//
// Where the encoder's products run in bf16 (AVX512_BF16), the reference computes the same way
// (both operands of every packed product rounded to bf16, sums in fp32): the encoder output must
// stay within kBf16Encoder of it and the logits within kBf16Logits of it, the logits within
// kBf16LogitsOfFp32 of the fp32 reference (logits reach about ±20), and the greedy tokens must
// equal the fp32 reference's.

#include "whisper/LogMel.h"
#include "whisper/WhisperCompute.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTranscriber.h"
#include "tests/whisper/WhisperReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using namespace ostrevane;

namespace {

constexpr int kSampleLength = 32; // keeps the reference, which has no cache, quick

// Measured on AVX512_BF16 (the test prints its figures): the encoder output within 0.013 of the
// bf16 reference, the logits within 0.004 of it and within 0.16 of the fp32 reference on the
// large-v3-turbo widths, as close as torch's own bf16 logits are to its fp32 ones (0.16).
constexpr float kBf16Encoder = 2e-2f;
constexpr float kBf16Logits = 1e-2f;
constexpr float kBf16LogitsOfFp32 = 2.5e-1f;

float largestDifference(const std::vector<float>& actual, const float* expected, size_t count)
{
    float worst = 0.0f;
    for (size_t i = 0; i < std::min(count, actual.size()); ++i)
        worst = std::max(worst, std::fabs(actual[i] - expected[i]));
    return worst;
}

// Largest absolute difference, and where.
::testing::AssertionResult closeTo(const std::vector<float>& actual, const float* expected, size_t count, float tolerance)
{
    if (actual.size() < count)
        return ::testing::AssertionFailure() << "got " << actual.size() << " values, expected " << count;
    size_t worst = 0;
    float worstDiff = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const float diff = std::fabs(actual[i] - expected[i]);
        if (!(diff <= worstDiff)) { // also catches NaN
            worstDiff = diff;
            worst = i;
        }
    }
    if (worstDiff <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "largest difference " << worstDiff << " at " << worst << " (" << actual[worst]
                                         << " vs " << expected[worst] << "), tolerance " << tolerance;
}

struct Variant {
    const char* name;
    const char* storedAs; // the reference script's --type
    WhisperWeightType matrices;
    int mels;
    int languages;
    const char* shape; // the reference script's --shape
};

// The level the processor and the environment allow (the start-up check must not have lowered it).
WhisperKernelLevel expectedLevel()
{
    const QByteArray cap = qgetenv("OSTREVANE_WHISPER_KERNELS");
    if (cap == "portable")
        return WhisperKernelLevel::Portable;
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c") && __builtin_cpu_supports("fma");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    if (avx512 && cap != "avx2")
        return WhisperKernelLevel::Avx512;
    return avx2 ? WhisperKernelLevel::Avx2 : WhisperKernelLevel::Portable;
}

class WhisperGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(WhisperGolden, MatchesTheReferenceFromLogMelToGreedyTokens)
{
    const Variant& variant = GetParam();
    const WhisperCompute& compute = WhisperCompute::current();
    EXPECT_EQ(kernels::level(), expectedLevel());
    // bf16 as asked for, and where the processor has it: AMX tiles whenever there are any, else
    // the AVX512_BF16 dot products when asked for (left to their speed otherwise).
    const QByteArray bf16Setting = qgetenv("OSTREVANE_WHISPER_BF16");
    if (kernels::level() != WhisperKernelLevel::Avx512 || !__builtin_cpu_supports("avx512bf16") || bf16Setting == "0") {
        EXPECT_FALSE(compute.bf16Products());
    } else if (bf16Setting == "avx512") {
        EXPECT_EQ(compute.productKernel(), WhisperProductKernel::Avx512Bf16);
    } else if (WhisperPackedWeight::enableMatrixTiles()) {
        EXPECT_EQ(compute.productKernel(), WhisperProductKernel::AmxBf16);
    }
    EXPECT_EQ(compute.libraryProducts(), qgetenv("OSTREVANE_WHISPER_BLAS") != "own");
    const bool bf16 = compute.bf16Products();

    QStringList arguments{QStringLiteral("--sample-len"), QString::number(kSampleLength)};
    arguments << QStringLiteral("--type") << QString::fromLatin1(variant.storedAs);
    if (variant.mels != 80)
        arguments << QStringLiteral("--n-mels") << QString::number(variant.mels) << QStringLiteral("--languages")
                  << QString::number(variant.languages);
    if (std::string(variant.shape) != "small")
        arguments << QStringLiteral("--shape") << QString::fromLatin1(variant.shape);
    arguments << QStringLiteral("--bf16"); // one reference for every path
    const auto& ref = test::whisperReference(arguments);
    auto loaded = WhisperModel::load(ref.modelPath);
    ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
    const WhisperModel& model = **loaded;

    // Matrices stay in the file's precision; those that only meet many rows are packed (in bf16 on
    // the bf16 path), unless quantised or on the portable level.
    const WhisperWeight& encoderMatrix = model.encoderBlocks[0].fc1Weight;
    EXPECT_EQ(encoderMatrix.type, variant.matrices);
    EXPECT_EQ(model.decoderBlocks[0].fc1Weight.type, variant.matrices);
    EXPECT_EQ(model.tokenEmbedding.type, variant.matrices);
    const bool packable = kernels::vectorised()
        && (variant.matrices == WhisperWeightType::F32 || variant.matrices == WhisperWeightType::F16);
    ASSERT_EQ(encoderMatrix.packed != nullptr, packable);
    EXPECT_EQ(model.decoderBlocks[0].crossAttn.keyWeight.packed != nullptr, packable);
    EXPECT_FALSE(model.decoderBlocks[0].fc1Weight.packed);
    if (packable) {
        EXPECT_EQ(encoderMatrix.packed->format(), compute.packedFormat(variant.matrices));
    }

    // Special tokens follow the real layout above the byte-level vocabulary.
    const auto& s = model.special();
    EXPECT_EQ(s.eot, ref.json.value("eot").toInt());
    EXPECT_EQ(s.sot, s.eot + 1);
    EXPECT_EQ(model.hparams().nMels, variant.mels);
    EXPECT_EQ(s.languageCount, variant.languages);
    EXPECT_EQ(s.timestampBegin, model.hparams().nVocab - 1501);

    // Log-mel of the chunk, padded as a 30 s window.
    const std::vector<float> audio = ref.floats("audio.f32");
    const LogMel mel = LogMel::compute(audio.data(), audio.size(), LogMel::kWindowSamples, model.melFilters().data(),
                                       model.hparams().nMels);
    EXPECT_EQ(mel.nFrames - LogMel::kWindowFrames, long(audio.size()) / LogMel::kHopSamples);
    const std::vector<float> window = mel.window(0, mel.nFrames - LogMel::kWindowFrames);
    const std::vector<float> expectedMel = ref.floats("mel.f32");
    ASSERT_EQ(window.size(), expectedMel.size());
    EXPECT_TRUE(closeTo(window, expectedMel.data(), expectedMel.size(), 1e-4f)) << "log-mel";

    // Encoder, fed the reference's own mel so that each stage is judged on its own.
    const QJsonObject bf16Ref = ref.json.value("bf16").toObject();
    WhisperTranscriber transcriber(*loaded, 2);
    WhisperInference& inference = transcriber.inference();
    inference.encode(expectedMel);
    const std::vector<float> encoded(inference.encoderOutput().begin(), inference.encoderOutput().end());
    const std::vector<float> expectedAudio = ref.floats(bf16 ? "encoder_bf16.f32" : "encoder.f32");
    EXPECT_TRUE(closeTo(encoded, expectedAudio.data(), expectedAudio.size(), bf16 ? kBf16Encoder : 1e-3f))
        << "encoder";

    // Language detection and the prompt: the same as in fp32.
    const int language = transcriber.detectLanguage();
    EXPECT_EQ(language, ref.json.value("language").toInt());
    const std::vector<int> prompt = transcriber.prompt(language, DecodingOptions::Task::Transcribe);
    EXPECT_EQ(prompt, ref.ints("prompt"));

    // Decoder logits: the prompt at once, then a fixed continuation one token at a time through
    // the key/value cache, then all of it at once (more rows than a step: the products' other path).
    const size_t vocab = size_t(model.hparams().nVocab);
    const std::vector<float> fp32Logits = ref.floats("steps_logits.f32");
    const std::vector<float> stepsLogits = bf16 ? ref.floats("steps_logits_bf16.f32") : fp32Logits;
    const float tolerance = bf16 ? kBf16Logits : 2e-3f;
    auto expectLogits = [&](const std::vector<float>& logits, size_t row, size_t count, const std::string& what) {
        EXPECT_TRUE(closeTo(logits, stepsLogits.data() + row * vocab, count * vocab, tolerance)) << what;
        if (bf16) {
            EXPECT_TRUE(closeTo(logits, fp32Logits.data() + row * vocab, count * vocab, kBf16LogitsOfFp32))
                << what << ", against fp32";
        }
    };
    inference.resetDecoder();
    expectLogits(inference.decode(prompt), 0, prompt.size(), "prompt logits");
    const std::vector<int> steps = ref.ints("steps");
    for (size_t i = 0; i < steps.size(); ++i)
        expectLogits(inference.decode({steps[i]}), prompt.size() + i, 1,
                     "logits after cached step " + std::to_string(i));
    std::vector<int> together = prompt;
    together.insert(together.end(), steps.begin(), steps.end());
    inference.resetDecoder();
    const std::vector<float> allLogits = inference.decode(together);
    expectLogits(allLogits, 0, together.size(), "logits of prompt and steps at once");
    if (bf16) // the figures behind the tolerances, in the test's output
        std::cout << productKernelName(*compute.productKernel()) << ", " << variant.name << ": encoder output within "
                  << largestDifference(encoded, expectedAudio.data(), expectedAudio.size())
                  << " of the bf16 reference; logits within "
                  << largestDifference(allLogits, stepsLogits.data(), stepsLogits.size())
                  << " of the bf16 reference and "
                  << largestDifference(allLogits, fp32Logits.data(), fp32Logits.size())
                  << " of the fp32 one, where torch's own bf16 logits are within "
                  << largestDifference(stepsLogits, fp32Logits.data(), fp32Logits.size()) << " of its fp32 ones\n";

    // Greedy decoding with the same suppressed tokens gives the fp32 reference's tokens.
    const std::vector<int> suppressed = ref.ints("suppressed");
    EXPECT_EQ(transcriber.suppressedTokens(), suppressed);
    const WhisperDecodeResult greedy = transcriber.decodeWindow(prompt, 0.0f, kSampleLength, 5);
    EXPECT_EQ(greedy.tokens, ref.ints("tokens"));
    const QJsonObject& scores = bf16 ? bf16Ref : ref.json;
    const double scoreTolerance = bf16 ? 2e-2 : 2e-3;
    EXPECT_NEAR(greedy.avgLogProb, scores.value("avg_logprob").toDouble(), scoreTolerance);
    EXPECT_NEAR(greedy.firstTokenLogProb, scores.value("first_logprob").toDouble(), scoreTolerance);
    EXPECT_NEAR(greedy.noSpeechProb, scores.value("no_speech_prob").toDouble(),
                (bf16 ? 5e-2 : 1e-2) * scores.value("no_speech_prob").toDouble() + 1e-7);
    EXPECT_EQ(QByteArray::fromStdString(greedy.text).toHex(), ref.json.value("text_hex").toString().toLatin1());
    EXPECT_NEAR(greedy.compressionRatio, ref.json.value("compression_ratio").toDouble(), 1e-9);
}

// The large-v3 models have 128 mel bins and a hundredth language token. The quantised files hold
// q8_0 or q5_0 matrices (the convolutions stay fp16), and the reference computes with the values
// its own dequantisation gives.
INSTANTIATE_TEST_SUITE_P(Layouts, WhisperGolden,
                         ::testing::Values(Variant{"fp32", "f32", WhisperWeightType::F32, 80, 99, "small"},
                                           Variant{"fp16", "f16", WhisperWeightType::F16, 80, 99, "small"},
                                           Variant{"fp16_v3", "f16", WhisperWeightType::F16, 128, 100, "small"},
                                           Variant{"q8_0", "q8_0", WhisperWeightType::Q8_0, 80, 99, "small"},
                                           Variant{"q5_0", "q5_0", WhisperWeightType::Q5_0, 80, 99, "small"}),
                         [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

// The widths of the real models, in fp16 as they ship.
INSTANTIATE_TEST_SUITE_P(Shapes, WhisperGolden,
                         ::testing::Values(Variant{"tiny", "f16", WhisperWeightType::F16, 80, 99, "tiny"},
                                           Variant{"base", "f16", WhisperWeightType::F16, 80, 99, "base"},
                                           Variant{"large_v3_turbo", "f16", WhisperWeightType::F16, 128, 100, "turbo"}),
                         [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

} // namespace
