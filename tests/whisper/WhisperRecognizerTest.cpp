// Transcription through the recognizer layer: model lookup, the decoding options, overlapping
// calls, and a real model when one is at hand.

#include "whisper/WhisperModelLocation.h"
#include "whisper/WhisperRecognizer.h"
#include "whisper/WhisperRecognizerFactory.h"
#include "whisper/WhisperTranscriber.h"
#include "tests/whisper/WhisperReference.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrevane;

namespace {

// The reference was made with a 32-token sample length, which matches the sampleLength of
// withoutThresholds.
const test::WhisperReference& greedyReference()
{
    return test::whisperReference({QStringLiteral("--sample-len"), QStringLiteral("32")});
}

// Leans towards end-of-text, so greedy decoding stops by itself after a token or so.
const test::WhisperReference& speakingReference()
{
    return test::whisperReference({QStringLiteral("--sample-len"), QStringLiteral("32"), QStringLiteral("--eot-bias"),
                                   QStringLiteral("15")});
}

// Every threshold is cleared here; each test turns single thresholds back on from this starting
// point.
DecodingOptions withoutThresholds()
{
    DecodingOptions options;
    options.sampleLength = 32;
    options.compressionRatioThreshold.reset();
    options.logProbThreshold.reset();
    options.firstTokenLogProbThreshold.reset();
    options.noSpeechThreshold.reset();
    return options;
}

// A sine at hz with amplitude 0.3, sampled at 16 kHz; for example, 2.0 s gives 32000 samples.
std::vector<float> tone(double seconds, double hz)
{
    std::vector<float> samples(size_t(seconds * 16000));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(0.3 * std::sin(2 * M_PI * hz * double(i) / 16000.0));
    return samples;
}

// test::run needs a default-constructible value, which Result is not.
template <typename T>
Result<T> await(QCoro::Task<Result<T>>&& task)
{
    // Runs the task through a wrapper coroutine while the event loop turns for up to five minutes.
    // It returns the task's Result, or a test Error with code -1 if it never finished. running
    // stays alive as a local for the whole wait.
    std::optional<Result<T>> out;
    auto wrapper = [](QCoro::Task<Result<T>> t, std::optional<Result<T>>* o) -> QCoro::Task<void> {
        *o = co_await std::move(t);
    };
    auto running = wrapper(std::move(task), &out);
    EXPECT_TRUE(test::waitUntil([&] { return out.has_value(); }, std::chrono::minutes(5)));
    return out ? std::move(*out) : Result<T>(Error{QStringLiteral("test"), -1, QStringLiteral("timed out")});
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Missing parent folders are made first, as the model paths below go several folders deep.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// Each case starts from withoutThresholds, changes some options, then checks how many decoding
// passes were made and whether the window was skipped.
TEST(WhisperTranscriber, DecodingOptionsDriveFallbackAndSkipping)
{
    const auto& ref = greedyReference();
    auto model = WhisperModel::shared(ref.modelPath);
    ASSERT_TRUE(model.ok());
    const std::vector<float> audio = ref.floats("audio.f32");
    // The reference text is stored hex-encoded in the reference's JSON and is decoded back to its
    // bytes.
    const std::string referenceText = QByteArray::fromHex(ref.json.value("text_hex").toString().toLatin1()).toStdString();

    struct Case {
        const char* name;
        std::function<void(DecodingOptions&)> set;
        int passes; // 0: more than one
        bool skipped;
    };
    const std::vector<Case> cases = {
        {"no thresholds: one greedy pass", [](DecodingOptions&) {}, 1, false},
        // The reference's greedy text repeats one token, so it compresses far better than 2.4.
        {"repetitive text falls back", [](DecodingOptions& o) { o.compressionRatioThreshold = 2.4f; }, 0, false},
        {"first token below its threshold uses every fallback",
         [](DecodingOptions& o) {
             // A first-token threshold of 0 can be met only by a first token of probability 1. The
             // case expects both fallbacks to run: 1 + 2 = 3 passes.
             o.firstTokenLogProbThreshold = 0.0f;
             o.temperatureFallbackCount = 2;
         },
         3, false},
        {"silence is skipped, not retried",
         [](DecodingOptions& o) {
             // With both thresholds at 0, the case expects the window to be skipped after one pass
             // with empty text, rather than retried.
             o.logProbThreshold = 0.0f;
             o.noSpeechThreshold = 0.0f;
         },
         1, true},
        {"likely speech is kept despite no-speech probability",
         [](DecodingOptions& o) {
             // With the log-prob threshold at -100, the case expects the window to be kept after
             // one pass even though the no-speech threshold is 0.
             o.logProbThreshold = -100.0f;
             o.noSpeechThreshold = 0.0f;
         },
         1, false},
    };
    for (const Case& c : cases) {
        DecodingOptions options = withoutThresholds();
        c.set(options);
        WhisperTranscriber transcriber(*model, 2);
        const auto texts = transcriber.transcribe(audio, options);
        ASSERT_TRUE(texts.ok()) << c.name;
        ASSERT_EQ(texts->size(), 1u) << c.name;
        // Text is compared with the reference only for single-pass, unskipped cases, since
        // fallback passes decode with other options.
        if (c.passes > 0) {
            EXPECT_EQ(transcriber.stats().decodePasses, c.passes) << c.name;
        } else {
            EXPECT_GT(transcriber.stats().decodePasses, 1) << c.name;
        }
        EXPECT_EQ(transcriber.stats().skippedWindows, c.skipped ? 1 : 0) << c.name;
        if (c.skipped) {
            EXPECT_TRUE(texts->front().empty()) << c.name;
        } else if (c.passes == 1) {
            EXPECT_EQ(texts->front(), referenceText) << c.name;
        }
    }
}

TEST(WhisperTranscriber, WindowsLanguageAndEmptyInput)
{
    auto model = WhisperModel::shared(greedyReference().modelPath);
    ASSERT_TRUE(model.ok());
    WhisperTranscriber transcriber(*model, 1);
    DecodingOptions options = withoutThresholds();
    // Four tokens per window keep these runs short.
    options.sampleLength = 4;

    // Empty input gives no windows and no texts, not an error.
    auto none = transcriber.transcribe({}, options);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(transcriber.stats().windows, 0);

    // Samples that are not numbers count as silence rather than poisoning the window.
    std::vector<float> broken = tone(2.0, 440.0);
    broken[100] = std::nanf("");
    broken[200] = INFINITY;
    auto cleaned = transcriber.transcribe(broken, options);
    // The bad samples are set to zero in place, so the second run differs only at those two
    // samples.
    broken[100] = broken[200] = 0.0f;
    auto clean = transcriber.transcribe(broken, options);
    ASSERT_TRUE(cleaned.ok() && clean.ok());
    EXPECT_EQ(*cleaned, *clean);

    // Past 30 s a second window starts; the language is detected once.
    auto two = transcriber.transcribe(tone(31.0, 440.0), options);
    ASSERT_TRUE(two.ok());
    EXPECT_EQ(two->size(), 2u);
    EXPECT_EQ(transcriber.stats().windows, 2);
    // The detected token is at least firstLanguage, so it lies among the language tokens.
    EXPECT_GE(transcriber.stats().language, (*model)->special().firstLanguage);

    options.language = QStringLiteral("de");
    ASSERT_TRUE(transcriber.transcribe(tone(1.0, 440.0), options).ok());
    // A given language replaces detection, and its token maps back to the same code.
    EXPECT_EQ(transcriber.stats().language, (*model)->languageToken(QStringLiteral("de")));
    EXPECT_EQ((*model)->languageCode(transcriber.stats().language), QStringLiteral("de"));

    options.language = QStringLiteral("xx");
    // An unknown code is an error whose text quotes the code.
    auto unknown = transcriber.transcribe(tone(1.0, 440.0), options);
    ASSERT_FALSE(unknown.ok());
    EXPECT_TRUE(unknown.error().description.contains(QLatin1String("\"xx\"")));
}

// Each test points XDG_DATA_HOME into its own temporary folder, so data-folder lookup never sees
// the user's models.
class WhisperRecognizerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        m_savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
    }
    // gtest runs TearDown even after a failed ASSERT, so the variable is always restored.
    void TearDown() override { qputenv("XDG_DATA_HOME", m_savedDataHome); }

    QTemporaryDir m_data;
    QByteArray m_savedDataHome;
};

TEST_F(WhisperRecognizerTest, MissingModelNamesTheFoldersAndTheFile)
{
    // The folder given holds no model, so the error must list the file name and each place
    // searched: that folder, the resource folder and the data folder.
    WhisperRecognizerFactory factory(1);
    QTemporaryDir empty;
    SpeechRecognizerConfig config{QStringLiteral("openai_whisper-large-v3-v20240930_turbo"), empty.path(), {}};
    const auto created = await(factory.create(config));
    ASSERT_FALSE(created.ok());
    const QString message = created.error().description;
    EXPECT_TRUE(message.contains(QLatin1String("ggml-model.bin"))) << message.toStdString();
    EXPECT_TRUE(message.contains(empty.path())) << message.toStdString();
    EXPECT_TRUE(message.contains(resourceFolder() + QStringLiteral("/Resources/Models/openai_whisper-large-v3-v20240930_turbo")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(m_data.path() + QStringLiteral("/Ostrevane/models"))) << message.toStdString();
}

TEST_F(WhisperRecognizerTest, ModelIsFoundInEachPlace)
{
    const QByteArray model = readFile(speakingReference().modelPath);
    QTemporaryDir folder;
    const QString name = QStringLiteral("openai_whisper-large-v3-v20240930_turbo");

    // The user's data folder, under the model's name.
    writeFile(m_data.path() + QStringLiteral("/Ostrevane/models/") + name + QStringLiteral("/ggml-model.bin"), model);
    // Only the data folder holds the model so far, so it is found there.
    auto found = WhisperModelLocation::find({name, {}, {}});
    ASSERT_TRUE(found.ok());
    EXPECT_TRUE(found->startsWith(m_data.path()));

    // A given folder comes first; its only .bin file is taken whatever its name.
    writeFile(folder.filePath(QStringLiteral("ggml-large-v3-turbo.bin")), model);
    found = WhisperModelLocation::find({name, folder.path(), {}});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, folder.filePath(QStringLiteral("ggml-large-v3-turbo.bin")));

    // Two .bin files without ggml-model.bin: neither is guessed, the search goes on.
    writeFile(folder.filePath(QStringLiteral("other.bin")), model);
    found = WhisperModelLocation::find({name, folder.path(), {}});
    ASSERT_TRUE(found.ok());
    // The search falls through to the data-folder copy written at the start.
    EXPECT_TRUE(found->startsWith(m_data.path()));

    // With several, ggml-model.bin is the one.
    writeFile(folder.filePath(QStringLiteral("ggml-model.bin")), model);
    found = WhisperModelLocation::find({name, folder.path(), {}});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, folder.filePath(QStringLiteral("ggml-model.bin")));

    // The folder setting may name the file itself.
    found = WhisperModelLocation::find({name, folder.filePath(QStringLiteral("other.bin")), {}});
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, folder.filePath(QStringLiteral("other.bin")));
}

TEST(WhisperRecognizerName, TheFilesOwnNameElseThePublishedSizeItsDimensionsSay)
{
    auto hparams = [](int width, int mels, int textLayers) {
        WhisperHParams h;
        h.nAudioState = width;
        h.nMels = mels;
        h.nTextLayer = textLayers;
        return h;
    };
    struct Case {
        const char* file;
        WhisperHParams hparams;
        bool multilingual;
        QString name;
    };
    const Case cases[] = {
        {"/m/ggml-large-v3-turbo.bin", hparams(1280, 128, 4), true, QStringLiteral("large-v3-turbo")},
        {"/m/ggml-small.en.bin", hparams(768, 80, 12), false, QStringLiteral("small.en")},
        {"/m/ggml-large-v3-turbo-q5_0.bin", hparams(1280, 128, 4), true, QStringLiteral("large-v3-turbo-q5_0")},
        {"/m/distil.bin", hparams(1280, 128, 2), true, QStringLiteral("distil")}, // the file knows better
        {"/m/ggml-model.bin", hparams(384, 80, 4), true, QStringLiteral("tiny")},
        {"/m/ggml-model.bin", hparams(512, 80, 6), false, QStringLiteral("base.en")},
        {"/m/ggml-model.bin", hparams(1024, 80, 24), true, QStringLiteral("medium")},
        {"/m/ggml-model.bin", hparams(1280, 80, 32), true, QStringLiteral("large")},
        {"/m/ggml-model.bin", hparams(1280, 128, 32), true, QStringLiteral("large-v3")},
        {"/m/ggml-model.bin", hparams(1280, 128, 4), true, QStringLiteral("large-v3-turbo")},
        {"/m/ggml-model.bin", hparams(64, 80, 2), true, QString()}, // no published size: not guessed
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WhisperRecognizer::modelNameOf(QString::fromLatin1(c.file), c.hparams, c.multilingual), c.name)
            << c.file << " " << c.hparams.nAudioState;
    }
}

// The bytes are the small reference model, but the file name ggml-small.en.bin decides the
// reported name.
TEST_F(WhisperRecognizerTest, TheRecognizerNamesTheModelFileItLoaded)
{
    QTemporaryDir folder;
    writeFile(folder.filePath(QStringLiteral("ggml-small.en.bin")), readFile(speakingReference().modelPath));
    WhisperRecognizerFactory factory(1);
    auto created = await(factory.create({{}, folder.path(), {}}));
    ASSERT_TRUE(created.ok()) << created.error().description.toStdString();
    EXPECT_EQ((*created)->modelName(), QStringLiteral("small.en"));
    EXPECT_EQ((*created)->modelFile(), folder.filePath(QStringLiteral("ggml-small.en.bin")));
}

// Results from calls made one at a time are the baseline. Running all four at once must give the
// same texts, window by window.
TEST_F(WhisperRecognizerTest, OverlappingCallsEachGetTheirOwnText)
{
    const auto& ref = speakingReference();
    WhisperRecognizerFactory factory(2);
    auto created = await(factory.create({{}, ref.folder, {}}));
    ASSERT_TRUE(created.ok()) << created.error().description.toStdString();
    std::shared_ptr<SpeechRecognizer> recognizer = *created;
    // Made with what this device can do: two speakers' chunks timed at once, and one alone.
    ASSERT_TRUE(recognizer->realTimeFactor().has_value());
    EXPECT_GT(*recognizer->realTimeFactor(), 0.0);
    ASSERT_TRUE(recognizer->aloneRealTimeFactor().has_value());
    EXPECT_GT(*recognizer->aloneRealTimeFactor(), 0.0);

    // The inputs are the reference audio, two tones and an empty input, and the empty input must
    // give no results.
    const std::vector<std::vector<float>> inputs = {ref.floats("audio.f32"), tone(4.0, 300.0), tone(4.0, 3000.0), {}};
    // One at a time first.
    std::vector<std::vector<RecognitionResult>> alone;
    for (const auto& input : inputs) {
        auto result = await(recognizer->transcribe(input, withoutThresholds()));
        ASSERT_TRUE(result.ok());
        alone.push_back(*result);
    }
    ASSERT_EQ(alone[0].size(), 1u);
    // Compared as hex of the UTF-8 bytes, the form stored in the JSON.
    EXPECT_EQ(alone[0][0].text.toUtf8().toHex(), ref.json.value("text_hex").toString().toLatin1());
    EXPECT_FALSE(alone[0][0].text.isEmpty());
    EXPECT_TRUE(alone[3].empty());

    // Then all at once, on the worker pool: the loop keeps turning while they run.
    int ticks = 0;
    // A 1 ms timer counts event-loop turns. ticksAtEnd records the count as each call finishes, so
    // a non-zero value for the reference audio means the loop ran during it.
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    std::vector<std::optional<Result<std::vector<RecognitionResult>>>> together(inputs.size());
    std::vector<int> ticksAtEnd(inputs.size(), -1);
    // Arguments are taken as parameters, not captures, so the coroutine frame holds its own
    // recognizer and samples across suspension.
    auto runOne = [](std::shared_ptr<SpeechRecognizer> r, std::vector<float> samples,
                     std::optional<Result<std::vector<RecognitionResult>>>* out, const int* ticking,
                     int* ticksSeen) -> QCoro::Task<void> {
        *out = co_await r->transcribe(std::move(samples), withoutThresholds());
        *ticksSeen = *ticking;
    };
    // The vector keeps each started coroutine alive until all results are in.
    std::vector<QCoro::Task<void>> tasks;
    for (size_t i = 0; i < inputs.size(); ++i)
        tasks.push_back(runOne(recognizer, inputs[i], &together[i], &ticks, &ticksAtEnd[i]));
    ASSERT_TRUE(test::waitUntil([&] {
        return std::all_of(together.begin(), together.end(), [](const auto& r) { return r.has_value(); });
    }, std::chrono::minutes(5)));
    EXPECT_GT(ticksAtEnd[0], 0) << "the calling loop was blocked during a transcription";
    for (size_t i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(together[i]->ok());
        ASSERT_EQ((*together[i])->size(), alone[i].size()) << i;
        for (size_t w = 0; w < alone[i].size(); ++w)
            EXPECT_EQ((**together[i])[w].text, alone[i][w].text) << i;
    }
}

// A real model, when one is named in OSTREVANE_WHISPER_MODEL, hears a sentence spoken by espeak-ng.
TEST(WhisperRealModel, TranscribesSpeech)
{
    const QString path = qEnvironmentVariable("OSTREVANE_WHISPER_MODEL");
    if (path.isEmpty())
        GTEST_SKIP() << "OSTREVANE_WHISPER_MODEL is not set: no real Whisper model to test with";
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    const QString raw = dir.filePath(QStringLiteral("speech.raw"));
    // espeak-ng writes the sentence to a WAV file. sox then converts it to 16 kHz mono 16-bit
    // signed raw samples, the form read below.
    ASSERT_EQ(QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wav,
                                                               QStringLiteral("The quick brown fox jumps over the lazy dog.")}),
              0);
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"), {wav, QStringLiteral("-r"), QStringLiteral("16000"),
                                                         QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                         QStringLiteral("16"), QStringLiteral("-e"),
                                                         QStringLiteral("signed-integer"), raw}),
              0);
    const QByteArray pcm = readFile(raw);
    // Each 16-bit sample divided by 32768 falls in [-1, 1); for example, -32768 gives -1.0 and
    // 16384 gives 0.5.
    std::vector<float> samples(size_t(pcm.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(reinterpret_cast<const int16_t*>(pcm.constData())[i]) / 32768.0f;

    // A factory with default arguments, as in normal use.
    WhisperRecognizerFactory factory;
    auto created = await(factory.create({{}, path, {}}));
    ASSERT_TRUE(created.ok()) << created.error().description.toStdString();
    DecodingOptions options;
    options.language = QStringLiteral("en");
    auto result = await((*created)->transcribe(samples, options));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    // The texts of all windows are joined.
    QString text;
    for (const auto& r : *result)
        text += r.text;
    // Only "fox" is looked for, case-insensitively, leaving room for how the model renders the
    // rest of the sentence.
    EXPECT_TRUE(text.contains(QLatin1String("fox"), Qt::CaseInsensitive)) << text.toStdString();
}

} // namespace
