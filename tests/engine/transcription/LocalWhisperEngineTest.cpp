/*
 * Checks LocalWhisperEngine through test doubles. A fake recognizer factory records each
 * configuration. A gated factory holds a load open mid-creation. A manual clock times
 * transcriptions, and a category log captures what a load writes. The tests call load() before
 * transcribe(), because the engine refuses transcription until a load succeeds. They then read
 * back the ModelStatus reports sent to the status callback, the configuration the factory received
 * and the speed figures the engine keeps from timed chunks.
 */
#include "engine/transcription/LocalWhisperEngine.h"

#include "platform/Clock.h"
#include "tests/support/CategoryLog.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

// Packs samples as 16-bit little-endian PCM, low byte first: 300 becomes 0x2C then 0x01, and
// -32768 becomes 0x00 then 0x80.
QByteArray pcm(std::initializer_list<std::int16_t> samples)
{
    QByteArray bytes;
    for (std::int16_t s : samples) {
        bytes.append(static_cast<char>(s & 0xff));
        bytes.append(static_cast<char>((s >> 8) & 0xff));
    }
    return bytes;
}


// Members initialize in declaration order, so factory and statuses exist before the engine that
// takes the factory. The engine's callback captures this and appends to statuses, so a Fixture
// must stay where it was built; each test makes one and never copies it.
struct Fixture {
    std::shared_ptr<test::FakeSpeechRecognizerFactory> factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    std::vector<ModelStatus> statuses;
    std::shared_ptr<LocalWhisperEngine> engine = std::make_shared<LocalWhisperEngine>(
        factory, std::nullopt, [this](const ModelStatus& s) { statuses.push_back(s); });
};

} // namespace

TEST(LocalWhisperEngine, Pcm16ToFloatsScalesBy1Over32768AndIgnoresAnOddByte)
{
    EXPECT_TRUE(LocalWhisperEngine::pcm16ToFloats(QByteArray("\x01", 1)).empty());
    // The trailing 0x7f has no partner byte and is dropped, leaving three samples; -32768 maps to
    // exactly -1.0, while 32767 stays just below 1.0.
    const auto samples = LocalWhisperEngine::pcm16ToFloats(pcm({-32768, 32767, 0}) + QByteArray("\x7f", 1));
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_FLOAT_EQ(samples[0], -1.0f);
    EXPECT_FLOAT_EQ(samples[1], 32767.0f / 32768.0f);
    EXPECT_FLOAT_EQ(samples[2], 0.0f);
}

TEST(LocalWhisperEngine, TranscribeBeforeLoadFailsFirstEvenForEmptyInput)
{
    Fixture f;
    // Empty input, a lone byte and two whole samples all get the same not-loaded error (domain
    // LocalWhisperEngine, code 1), so the load check comes before any length check.
    for (const QByteArray& input : {QByteArray(), QByteArray("\x01", 1), pcm({1, 2})}) {
        const Result<QString> result = test::run(f.engine->transcribe(input, std::nullopt));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), (Error{QStringLiteral("LocalWhisperEngine"), 1,
                                         QStringLiteral("Transcription model not loaded yet.")}));
    }
}

// A factory that downloads while it creates, as the on-device one does when no model is found.
class DownloadingFactory final : public SpeechRecognizerFactory {
public:
    // Hands the engine's progress sink to whileCreating first, then suspends on the gate, and only
    // after it opens delegates to the fake factory, so a test can keep a load suspended inside
    // creation.
    QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> create(SpeechRecognizerConfig config) override
    {
        if (whileCreating)
            whileCreating(config.onDownloadProgress);
        co_await gate.wait();
        co_return co_await m_inner.create(std::move(config));
    }
    // Reports through the progress sink the engine hands over with the configuration.
    std::function<void(const std::function<void(qint64, qint64)>&)> whileCreating;
    test::Gate gate; // create() answers once it is open

private:
    test::FakeSpeechRecognizerFactory m_inner;
};

TEST(LocalWhisperEngine, DownloadProgressDuringALoadBecomesTheLoadingStatusMessage)
{
    auto factory = std::make_shared<DownloadingFactory>();
    std::vector<ModelStatus> statuses;
    auto engine = std::make_shared<LocalWhisperEngine>(factory, std::nullopt,
                                                       [&](const ModelStatus& s) { statuses.push_back(s); });
    engine->reportDownloadProgress(1, 100); // no load under way: nothing to say
    EXPECT_TRUE(statuses.empty());

    // Sizes count 1,000,000 bytes to the megabyte: 1,624,000,000 reads as 1624 MB, and 812,000,000
    // of it as 50 % and 812 MB.
    const qint64 total = 1'624'000'000;
    factory->whileCreating = [&](const std::function<void(qint64, qint64)>& progress) {
        ASSERT_TRUE(progress);
        progress(0, total);
        progress(1000, total); // same percent and megabyte: no new report
        progress(812'000'000, total);
        // A negative total means the size is unknown, so the message gives only the megabytes so
        // far: 3,000,000 bytes reads as 3 MB.
        progress(3'000'000, -1);
    };
    test::run(engine->load());
    const std::vector<QString> messages = {QStringLiteral("Downloading the speech model: 0 % (0 of 1624 MB)"),
                                           QStringLiteral("Downloading the speech model: 50 % (812 of 1624 MB)"),
                                           QStringLiteral("Downloading the speech model: 3 MB")};
    // Loading, then one status per distinct message, then ready: five in all, since the repeated 0
    // % report at 1000 bytes adds none.
    ASSERT_EQ(statuses.size(), 2 + messages.size());
    EXPECT_EQ(statuses.front(), ModelStatus::loading());
    for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(statuses[i + 1], (ModelStatus{ModelStatus::State::Loading, messages[i]}));
    EXPECT_EQ(statuses.back(), ModelStatus::ready());
}

TEST(LocalWhisperEngine, ALoadOwnsItsEngineAndTheFactoryUntilItEnds)
{
    auto factory = std::make_shared<DownloadingFactory>();
    // A closed gate keeps create() suspended, so the load is still under way when both owners are
    // dropped below.
    factory->gate.close();
    std::vector<ModelStatus> statuses;
    auto engine = std::make_shared<LocalWhisperEngine>(factory, std::nullopt,
                                                       [&](const ModelStatus& s) { statuses.push_back(s); });
    std::function<void(qint64, qint64)> progress;
    factory->whileCreating = [&](const std::function<void(qint64, qint64)>& sink) { progress = sink; };
    QCoro::Task<> loading = engine->load();
    const std::weak_ptr<LocalWhisperEngine> weakEngine = engine;
    const std::weak_ptr<DownloadingFactory> weakFactory = factory;
    // Kept as a raw pointer so the gate can be opened after the last shared_ptr outside the load
    // is gone; the load keeps the factory alive until then.
    DownloadingFactory* creating = factory.get();
    engine.reset();
    factory.reset();
    // The owner let go while the model was being made: the load still holds both.
    EXPECT_FALSE(weakEngine.expired());
    EXPECT_FALSE(weakFactory.expired());
    progress(5'000'000, -1);
    creating->gate.open();
    test::run(std::move(loading));
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[1].message, QStringLiteral("Downloading the speech model: 5 MB"));
    EXPECT_EQ(statuses.back(), ModelStatus::ready());
    // The test still holds the progress sink here, yet the engine has expired, so the sink does
    // not keep the engine alive once the load ends.
    EXPECT_TRUE(weakEngine.expired());
    EXPECT_TRUE(weakFactory.expired());
    progress(6'000'000, -1); // a late report from the factory finds no engine and does nothing
    EXPECT_EQ(statuses.size(), 3u);
}

TEST(LocalWhisperEngine, LoadReportsLoadingThenReadyOnceAndTranscribesWithItsOptions)
{
    Fixture f;
    test::run(f.engine->load());
    EXPECT_EQ(f.statuses, (std::vector<ModelStatus>{ModelStatus::loading(), ModelStatus::ready()}));
    ASSERT_EQ(f.factory->configs.size(), 1u);
    // With no resource folder, the engine asks for the turbo large-v3 model by name and leaves the
    // model folder empty.
    EXPECT_EQ(f.factory->configs[0].modelName, QStringLiteral("openai_whisper-large-v3-v20240930_turbo"));
    EXPECT_TRUE(f.factory->configs[0].modelFolder.isEmpty());

    test::run(f.engine->load()); // already loaded: nothing happens, nothing reported
    EXPECT_EQ(f.statuses.size(), 2u);
    EXPECT_EQ(f.factory->configs.size(), 1u);

    auto& recognizer = *f.factory->lastCreated;
    // One byte: empty text without asking the recognizer.
    EXPECT_EQ(*test::run(f.engine->transcribe(QByteArray("\x01", 1), std::nullopt)), QString());
    EXPECT_TRUE(recognizer.calls().empty());

    // Results are joined with one blank, inner blanks kept, ends trimmed.
    recognizer.scriptTexts({" Hello", " world \n"});
    EXPECT_EQ(*test::run(f.engine->transcribe(pcm({100, 200, 300}) + QByteArray("\x05", 1), QStringLiteral("en"))),
              QStringLiteral("Hello  world"));
    ASSERT_EQ(recognizer.calls().size(), 1u);
    // Three samples, not four: the trailing 0x05 byte is dropped before the recognizer sees the
    // audio.
    EXPECT_EQ(recognizer.calls()[0].samples.size(), 3u);
    const DecodingOptions& options = recognizer.calls()[0].options;
    EXPECT_EQ(options.task, DecodingOptions::Task::Transcribe);
    EXPECT_EQ(options.language, QStringLiteral("en"));
    EXPECT_TRUE(options.skipSpecialTokens);
    EXPECT_TRUE(options.withoutTimestamps);
    EXPECT_EQ(options.temperatureFallbackCount, 5);

    recognizer.scriptTexts({});
    EXPECT_EQ(*test::run(f.engine->transcribe(pcm({1}), std::nullopt)), QString());
    // No language given means the options carry none.
    EXPECT_FALSE(recognizer.calls().back().options.language.has_value());

    recognizer.script(Error{QStringLiteral("Whisper"), 3, QStringLiteral("decoder blew up")});
    const Result<QString> failed = test::run(f.engine->transcribe(pcm({1}), std::nullopt));
    ASSERT_FALSE(failed.ok());
    // A recognizer error comes back as the call's error with its description unchanged.
    EXPECT_EQ(failed.error().description, QStringLiteral("decoder blew up"));
}

TEST(LocalWhisperEngine, TheLoadsLogNamesTheModelFileItFoundAndClaimsNoOther)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("ggml-base.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 147,951,465 bytes shows in the log line rounded to 148 MB.
    ASSERT_TRUE(file.resize(147'951'465)); // the size of the published base model
    file.close();

    struct Case {
        QString name;
        QString file;
        QString loaded; // the "loaded model:" line, empty: none
    };
    // A name and a file give "name (path, size)"; a file alone gives "path, size"; a name alone
    // gives just the name; with neither, no loaded line appears at all.
    const QList<Case> cases = {
        {QStringLiteral("base"), path, QStringLiteral("loaded model: base (%1, 148 MB)").arg(path)},
        {QString(), path, QStringLiteral("loaded model: %1, 148 MB").arg(path)},
        {QStringLiteral("small"), QString(), QStringLiteral("loaded model: small")},
        {QString(), QString(), QString()},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.factory->modelName = c.name;
        f.factory->modelFile = c.file;
        // Captures the lines logged under the engine's category while this one load runs.
        test::CategoryLog log("com.dunmorra.Ostrevane.LocalWhisperEngine");
        test::run(f.engine->load());
        const QStringList lines = log.lines();
        const QString all = lines.join(QLatin1Char('|'));
        EXPECT_TRUE(c.loaded.isEmpty() ? !all.contains(QStringLiteral("loaded model:")) : lines.contains(c.loaded))
            << all.toStdString();
        // Before the factory has found a file, nothing says which model it will be; a first run may download one.
        EXPECT_FALSE(all.contains(QStringLiteral("large-v3"))) << all.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("loading the speech model"))) << all.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("creating the speech engine; it may download about 1.5 GB on the "
                                                  "first run")))
            << all.toStdString();
    }
}

TEST(LocalWhisperEngine, FailedLoadReportsTheDescriptionAndALaterLoadStartsOver)
{
    Fixture f;
    // The failure text must reach the failed status verbatim.
    f.factory->failNextWith(QStringLiteral("No Whisper model found in /x"));
    test::run(f.engine->load());
    EXPECT_EQ(f.statuses, (std::vector<ModelStatus>{ModelStatus::loading(),
                                                    ModelStatus::failed(QStringLiteral("No Whisper model found in /x"))}));
    EXPECT_FALSE(f.engine->isLoaded());
    // The second load starts over from loading: loading and ready are appended to the two earlier
    // reports, four in all.
    test::run(f.engine->load());
    EXPECT_EQ(f.statuses.size(), 4u);
    EXPECT_EQ(f.statuses.back(), ModelStatus::ready());
}

TEST(LocalWhisperEngine, LooksForTheModelAndTokenizerEachOnItsOwnInTheResourceFolder)
{
    QTemporaryDir resources;
    // Only the tokenizer folder exists at first, so the first configuration names it and leaves
    // the model folder empty; once the model folder is made, the next engine's configuration names
    // it too.
    ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("Resources/Tokenizer/whisper-large-v3")));
    std::shared_ptr<test::FakeSpeechRecognizerFactory> factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    {
        // A null status callback is accepted; this engine is destroyed at the block's end, while
        // the factory keeps the configuration it received.
        auto engine = std::make_shared<LocalWhisperEngine>(factory, resources.path(), nullptr);
        test::run(engine->load());
    }
    ASSERT_EQ(factory->configs.size(), 1u);
    EXPECT_TRUE(factory->configs[0].modelFolder.isEmpty());
    EXPECT_EQ(factory->configs[0].tokenizerFolder, resources.path() + QStringLiteral("/Resources/Tokenizer/whisper-large-v3"));

    ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("Resources/Models/openai_whisper-large-v3-v20240930_turbo")));
    auto engine = std::make_shared<LocalWhisperEngine>(factory, resources.path(), nullptr);
    test::run(engine->load());
    EXPECT_EQ(factory->configs[1].modelFolder,
              resources.path() + QStringLiteral("/Resources/Models/openai_whisper-large-v3-v20240930_turbo"));
}

TEST(LocalWhisperEngine, ARecognizerTooSlowForTwoLiveSpeakersIsReadyWithAPlainNoteOnItsSpeed)
{
    struct Case {
        std::optional<double> realTimeFactor;
        QString note;
    };
    // Factors up to and including 1.0 give a ready status with no note. Above that, the note shows
    // the factor rounded up to a tenth, so 1.01 reads 1.1 rather than 1.0, and 1.37 reads 1.4.
    const Case cases[] = {
        {std::nullopt, {}},
        {0.4, {}},
        {1.0, {}}, // just keeps up
        {1.37, QStringLiteral("On-device transcription runs at 1.4\u00D7 real time here: lines will lag; a smaller model "
                              "keeps up")},
        {1.01, QStringLiteral("On-device transcription runs at 1.1\u00D7 real time here: lines will lag; a smaller model "
                              "keeps up")},
        {3.0, QStringLiteral("On-device transcription runs at 3.0\u00D7 real time here: lines will lag; a smaller model "
                             "keeps up")},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.factory->speed = c.realTimeFactor;
        test::run(f.engine->load());
        EXPECT_EQ(f.statuses, (std::vector<ModelStatus>{ModelStatus::loading(), ModelStatus::ready(c.note)}))
            << c.realTimeFactor.value_or(-1);
        // However slow the recognizer, the status stays ready and only carries the note.
        EXPECT_TRUE(f.statuses.back().isReady());
    }
}

TEST(LocalWhisperEngine, TheSpeedNoteFollowsWhatTheChunksReallyCost)
{
    // The load's short measurement says the model keeps up; chunks that decode long say otherwise.
    ManualClock clock;
    auto factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    // The load's measured factor, 0.5, becomes the starting figure and gives no note.
    factory->speed = 0.5;
    std::vector<ModelStatus> statuses;
    auto engine = std::make_shared<LocalWhisperEngine>(
        factory, std::nullopt, [&](const ModelStatus& s) { statuses.push_back(s); }, clock);
    test::run(engine->load());
    ASSERT_EQ(statuses.back(), ModelStatus::ready());
    EXPECT_EQ(engine->secondsPerAudioSecond(), 0.5);
    test::FakeSpeechRecognizer& recognizer = *factory->lastCreated;
    // hold() keeps each recognizer call pending until releaseOne(), so the manual clock can be
    // advanced while calls are under way.
    recognizer.hold();
    // 16000 samples a second at two bytes each: 128,000 bytes is 4 s of audio.
    const QByteArray chunk(4 * 16000 * 2, 1); // 4 s

    // Both speakers' chunks at once, each taking 7.4 s.
    auto both = [&](Milliseconds took) {
        std::vector<QCoro::Task<Result<QString>>> calls;
        calls.push_back(engine->transcribe(chunk, std::nullopt));
        calls.push_back(engine->transcribe(chunk, std::nullopt));
        clock.advance(took);
        recognizer.releaseOne();
        recognizer.releaseOne();
        for (auto& call : calls)
            EXPECT_TRUE(test::run(std::move(call)).ok());
    };
    both(Milliseconds(7400));
    // 7.4 s spent on 4 s of audio is 1.85 seconds per audio second, shown rounded up as 1.9× in
    // the note.
    EXPECT_DOUBLE_EQ(*engine->secondsPerAudioSecond(), 1.85);
    EXPECT_EQ(statuses.back(), ModelStatus::ready(QStringLiteral(
        "On-device transcription runs at 1.9\u00D7 real time here: lines will lag; a smaller model keeps up")));
    EXPECT_TRUE(statuses.back().isReady());

    // Only a whole chunk says what a chunk costs: a rest takes about as long however short it is, and longer
    // audio (a voice memo) shares its windows.
    for (const qsizetype seconds : {1, 2, 8, 40}) {
        // Inputs of 1 s, 2 s, 8 s and 40 s each take 30 s on the clock yet leave the figure at
        // 1.85, because only 4 s chunks are measured.
        auto other = engine->transcribe(QByteArray(seconds * 16000 * 2, 1), std::nullopt);
        clock.advance(Milliseconds(30000));
        recognizer.releaseOne();
        EXPECT_TRUE(test::run(std::move(other)).ok());
        EXPECT_DOUBLE_EQ(*engine->secondsPerAudioSecond(), 1.85) << seconds << " s";
    }

    // Once the latest chunks keep up again, so does the note: the window holds the last six.
    for (int i = 0; i < 3; ++i)
        both(Milliseconds(1000));
    // Three rounds give six chunks at 1 s per 4 s, 0.25 each; they fill the window and push out
    // both 1.85 figures, so the note goes away.
    EXPECT_DOUBLE_EQ(*engine->secondsPerAudioSecond(), 0.25);
    EXPECT_EQ(statuses.back(), ModelStatus::ready());
}


TEST(LocalWhisperEngine, EachChunkIsTimedAsAloneOrBesideAnotherCall)
{
    ManualClock clock;
    auto factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    factory->speed = 0.5;
    auto engine = std::make_shared<LocalWhisperEngine>(factory, std::nullopt, nullptr, clock);
    test::run(engine->load());
    // The measurement made at load counts toward neither figure.
    EXPECT_EQ(engine->aloneSecondsPerAudioSecond(), std::nullopt);
    EXPECT_EQ(engine->besideSecondsPerAudioSecond(), std::nullopt);
    test::FakeSpeechRecognizer& recognizer = *factory->lastCreated;
    recognizer.hold();
    const QByteArray chunk(4 * 16000 * 2, 1);
    auto call = [&](const QByteArray& pcm) { return engine->transcribe(pcm, std::nullopt); };
    auto end = [&](QCoro::Task<Result<QString>> task) {
        recognizer.releaseOne();
        EXPECT_TRUE(test::run(std::move(task)).ok());
    };

    auto alone = call(chunk);
    clock.advance(Milliseconds(3000));
    end(std::move(alone));
    // 3 s for one 4 s chunk with no other call running gives 0.75 for the alone figure.
    EXPECT_EQ(engine->aloneSecondsPerAudioSecond(), 0.75);
    EXPECT_EQ(engine->besideSecondsPerAudioSecond(), std::nullopt);

    auto first = call(chunk);
    auto second = call(chunk);
    clock.advance(Milliseconds(6000));
    end(std::move(first));
    end(std::move(second));
    EXPECT_EQ(engine->aloneSecondsPerAudioSecond(), 0.75);
    // Two chunks overlapping for their whole 6 s give 1.5 for the beside figure and leave the
    // alone one as it was.
    EXPECT_EQ(engine->besideSecondsPerAudioSecond(), 1.5);

    // Half alone and half beside another says neither, though it is timed; a tenth of the time beside another
    // still says what a call alone costs. A rest says nothing.
    const quint64 before = engine->costMeasurements();
    auto early = call(chunk);
    clock.advance(Milliseconds(2000));
    auto late = call(chunk);
    clock.advance(Milliseconds(2000));
    end(std::move(early));
    // early ran 4 s, 2 s alone and 2 s beside late; it counts as a measurement yet changes neither
    // figure.
    EXPECT_EQ(engine->costMeasurements(), before + 1);
    clock.advance(Milliseconds(4000));
    // late ran 6 s with its first 2 s beside early, two thirds alone, which is still not enough to
    // count as alone.
    end(std::move(late));
    auto rest = call(QByteArray(16000 * 2, 1));
    clock.advance(Milliseconds(9000));
    // A 1 s input is not a whole chunk, so its 9 s leaves both figures unchanged.
    end(std::move(rest));
    EXPECT_EQ(engine->aloneSecondsPerAudioSecond(), 0.75);
    EXPECT_EQ(engine->besideSecondsPerAudioSecond(), 1.5);
    auto mostlyAlone = call(chunk);
    clock.advance(Milliseconds(9000));
    auto briefly = call(chunk);
    clock.advance(Milliseconds(1000));
    end(std::move(mostlyAlone));
    // mostlyAlone ran 10 s with only its last 1 s beside briefly, a tenth, so it counts as alone
    // at 10 / 4 = 2.5, averaged with the earlier 0.75.
    EXPECT_DOUBLE_EQ(*engine->aloneSecondsPerAudioSecond(), (0.75 + 2.5) / 2.0);
    clock.advance(Milliseconds(3000));
    end(std::move(briefly));
    // briefly ran 4 s with its first 1 s beside mostlyAlone, a quarter, and leaves the beside
    // figure at 1.5.
    EXPECT_EQ(engine->besideSecondsPerAudioSecond(), 1.5);
}
