// The C++ runtime against the torch reference on a tiny random model of the real layout.
//
// Tolerances: the two sides compute in float32 with different summation orders, so values are
// compared with an absolute bound scaled to their magnitude: 1e-4 for the log-mel (values near
// 1), 1e-3 for the encoder output (unit scale after its layer norm) and 2e-3 for logits (which
// reach about ±20). The greedy tokens must be identical.

#include "whisper/LogMel.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperTranscriber.h"
#include "tests/whisper/WhisperReference.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrevane;

namespace {

constexpr int kSampleLength = 32; // keeps the reference, which has no cache, quick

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
};

class WhisperGolden : public ::testing::TestWithParam<Variant> {};

TEST_P(WhisperGolden, MatchesTheReferenceFromLogMelToGreedyTokens)
{
    const Variant& variant = GetParam();
    QStringList arguments{QStringLiteral("--sample-len"), QString::number(kSampleLength)};
    arguments << QStringLiteral("--type") << QString::fromLatin1(variant.storedAs);
    if (variant.mels != 80)
        arguments << QStringLiteral("--n-mels") << QString::number(variant.mels) << QStringLiteral("--languages")
                  << QString::number(variant.languages);
    const auto& ref = test::whisperReference(arguments);
    auto loaded = WhisperModel::load(ref.modelPath);
    ASSERT_TRUE(loaded.ok()) << loaded.error().description.toStdString();
    const WhisperModel& model = **loaded;

    // The portable kernels when asked for (the whisper_portable test), else AVX2 where present.
    if (qEnvironmentVariableIsSet("OSTREVANE_WHISPER_PORTABLE"))
        EXPECT_FALSE(kernels::vectorised());
    else
        EXPECT_EQ(kernels::vectorised(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("f16c")
                                             && __builtin_cpu_supports("fma"));

    // Matrices stay in the file's precision.
    EXPECT_EQ(model.encoderBlocks[0].fc1Weight.type, variant.matrices);
    EXPECT_EQ(model.decoderBlocks[0].fc1Weight.type, variant.matrices);
    EXPECT_EQ(model.tokenEmbedding.type, variant.matrices);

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
    WhisperTranscriber transcriber(*loaded, 2);
    WhisperInference& inference = transcriber.inference();
    inference.encode(expectedMel);
    const std::vector<float> expectedAudio = ref.floats("encoder.f32");
    const std::vector<float> encoded(inference.encoderOutput().begin(), inference.encoderOutput().end());
    EXPECT_TRUE(closeTo(encoded, expectedAudio.data(), expectedAudio.size(), 1e-3f)) << "encoder";

    // Language detection and the prompt.
    const int language = transcriber.detectLanguage();
    EXPECT_EQ(language, ref.json.value("language").toInt());
    const std::vector<int> prompt = transcriber.prompt(language, DecodingOptions::Task::Transcribe);
    EXPECT_EQ(prompt, ref.ints("prompt"));

    // Decoder logits: the prompt at once, then a fixed continuation one token at a time
    // through the key/value cache.
    const size_t vocab = size_t(model.hparams().nVocab);
    const std::vector<float> stepsLogits = ref.floats("steps_logits.f32");
    inference.resetDecoder();
    const std::vector<float> promptLogits = inference.decode(prompt);
    EXPECT_TRUE(closeTo(promptLogits, stepsLogits.data(), prompt.size() * vocab, 2e-3f)) << "prompt logits";
    const std::vector<int> steps = ref.ints("steps");
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::vector<float> logits = inference.decode({steps[i]});
        EXPECT_TRUE(closeTo(logits, stepsLogits.data() + (prompt.size() + i) * vocab, vocab, 2e-3f))
            << "logits after cached step " << i;
    }

    // Greedy decoding with the same suppressed tokens.
    const std::vector<int> suppressed = ref.ints("suppressed");
    EXPECT_EQ(transcriber.suppressedTokens(), suppressed);
    const WhisperDecodeResult greedy = transcriber.decodeWindow(prompt, 0.0f, kSampleLength, 5);
    EXPECT_EQ(greedy.tokens, ref.ints("tokens"));
    EXPECT_NEAR(greedy.avgLogProb, ref.json.value("avg_logprob").toDouble(), 2e-3);
    EXPECT_NEAR(greedy.firstTokenLogProb, ref.json.value("first_logprob").toDouble(), 2e-3);
    EXPECT_NEAR(greedy.noSpeechProb, ref.json.value("no_speech_prob").toDouble(),
                1e-2 * ref.json.value("no_speech_prob").toDouble() + 1e-7);
    EXPECT_EQ(QByteArray::fromStdString(greedy.text).toHex(), ref.json.value("text_hex").toString().toLatin1());
    EXPECT_NEAR(greedy.compressionRatio, ref.json.value("compression_ratio").toDouble(), 1e-9);
}

// The large-v3 models have 128 mel bins and a hundredth language token. The quantised files hold
// q8_0 or q5_0 matrices (the convolutions stay fp16), and the reference computes with the values
// its own dequantisation gives.
INSTANTIATE_TEST_SUITE_P(Layouts, WhisperGolden,
                         ::testing::Values(Variant{"fp32", "f32", WhisperWeightType::F32, 80, 99},
                                           Variant{"fp16", "f16", WhisperWeightType::F16, 80, 99},
                                           Variant{"fp16_v3", "f16", WhisperWeightType::F16, 128, 100},
                                           Variant{"q8_0", "q8_0", WhisperWeightType::Q8_0, 80, 99},
                                           Variant{"q5_0", "q5_0", WhisperWeightType::Q5_0, 80, 99}),
                         [](const ::testing::TestParamInfo<Variant>& p) { return std::string(p.param.name); });

} // namespace
