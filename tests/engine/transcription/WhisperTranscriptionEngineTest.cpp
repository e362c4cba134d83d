#include "engine/transcription/WhisperTranscriptionEngine.h"

#include "platform/Clock.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

struct Fixture {
    Fixture()
    {
        test::run(whisper->load());
        recognizer = factory->lastCreated.get();
    }
    std::shared_ptr<test::FakeSpeechRecognizerFactory> factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    std::shared_ptr<LocalWhisperEngine> whisper = std::make_shared<LocalWhisperEngine>(factory, std::nullopt, nullptr);
    test::FakeSpeechRecognizer* recognizer = nullptr;
    std::vector<std::pair<Speaker, QString>> utterances;
    QStringList errors;
    WhisperTranscriptionEngine engine{whisper, std::nullopt,
                                      [this](Speaker s, const QString& t) { utterances.emplace_back(s, t); },
                                      [this](const Error& e) { errors.append(e.description); }};
};

QByteArray bytes(qsizetype count, char fill = 1)
{
    return QByteArray(count, fill);
}

} // namespace

TEST(WhisperTranscriptionEngine, CutsExactFourSecondChunksAndKeepsTheRest)
{
    Fixture f;
    EXPECT_EQ(f.engine.chunkBytes(), 128000);

    test::run(f.engine.feed(Speaker::Me, bytes(127998)));
    EXPECT_TRUE(f.recognizer->calls().empty());

    f.recognizer->scriptTexts({"one"});
    f.recognizer->scriptTexts({"two"});
    test::run(f.engine.feed(Speaker::Them, bytes(300000)));
    ASSERT_EQ(f.recognizer->calls().size(), 2u);
    EXPECT_EQ(f.recognizer->calls()[0].samples.size(), 64000u);
    EXPECT_EQ(f.engine.bufferedBytes(Speaker::Them), 44000);
    EXPECT_EQ(f.utterances, (std::vector<std::pair<Speaker, QString>>{{Speaker::Them, QStringLiteral("one")},
                                                                      {Speaker::Them, QStringLiteral("two")}}));

    // finish transcribes each speaker's rest on its own, however short, then nothing is left.
    f.recognizer->scriptTexts({"rest a"});
    f.recognizer->scriptTexts({"rest b"});
    test::run(f.engine.finish());
    ASSERT_EQ(f.recognizer->calls().size(), 4u);
    std::multiset<size_t> restSizes{f.recognizer->calls()[2].samples.size(), f.recognizer->calls()[3].samples.size()};
    EXPECT_EQ(restSizes, (std::multiset<size_t>{63999u, 22000u}));
    EXPECT_EQ(f.engine.bufferedBytes(Speaker::Me), 0);
    test::run(f.engine.finish());
    EXPECT_EQ(f.recognizer->calls().size(), 4u);
}

TEST(WhisperTranscriptionEngine, SpeakersNeverMixAndOneMayFeedWhileTheOtherWaits)
{
    Fixture f;
    f.recognizer->hold();
    bool meDone = false;
    auto feedMe = [&]() -> QCoro::Task<> {
        co_await f.engine.feed(Speaker::Me, bytes(128000, 'm'));
        meDone = true;
    };
    auto me = feedMe(); // the closure outlives the suspended coroutine
    EXPECT_EQ(f.recognizer->waiting(), 1);
    // THEM's feed runs while ME's transcription is pending.
    test::run(f.engine.feed(Speaker::Them, bytes(100000, 't')));
    EXPECT_EQ(f.engine.bufferedBytes(Speaker::Them), 100000);
    EXPECT_FALSE(meDone);
    f.recognizer->releaseAll();
    EXPECT_TRUE(test::waitUntil([&] { return meDone; }));
    EXPECT_EQ(f.engine.bufferedBytes(Speaker::Me), 0);
    const float meSample = f.recognizer->calls()[0].samples[0];
    EXPECT_FLOAT_EQ(meSample, static_cast<float>(('m' << 8) | 'm') / 32768.0f);
}

TEST(WhisperTranscriptionEngine, BlankTextDeliversNothingAndEveryFailingChunkIsReported)
{
    Fixture f;
    f.recognizer->scriptTexts({"  \n "});
    f.recognizer->script(Error{QStringLiteral("Whisper"), 2, QStringLiteral("bad audio")});
    f.recognizer->script(Error{QStringLiteral("Whisper"), 2, QStringLiteral("bad audio")});
    test::run(f.engine.feed(Speaker::Me, bytes(3 * 128000)));
    EXPECT_TRUE(f.utterances.empty());
    EXPECT_EQ(f.errors, (QStringList{QStringLiteral("Whisper: bad audio"), QStringLiteral("Whisper: bad audio")}));
}

TEST(WhisperTranscriptionEngine, ReportsTheUnloadedModel)
{
    std::shared_ptr<test::FakeSpeechRecognizerFactory> factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    auto whisper = std::make_shared<LocalWhisperEngine>(factory, std::nullopt, nullptr);
    QStringList errors;
    WhisperTranscriptionEngine engine(whisper, std::nullopt, {}, [&](const Error& e) { errors.append(e.description); });
    test::run(engine.feed(Speaker::Me, bytes(10)));
    test::run(engine.finish());
    EXPECT_EQ(errors, QStringList{QStringLiteral("Whisper: Transcription model not loaded yet.")});
}

TEST(WhisperTranscriptionEngine, PendingAudioCountsTheBuffersAndTheChunkInFlightUntilFinished)
{
    Fixture f;
    f.recognizer->hold();
    bool fed = false;
    auto feedThem = [&]() -> QCoro::Task<> {
        co_await f.engine.feed(Speaker::Them, bytes(300000));
        fed = true;
    };
    auto them = feedThem();
    ASSERT_EQ(f.recognizer->waiting(), 1);
    EXPECT_EQ(f.engine.pendingAudioMs(), 9375); // 300,000 bytes: the chunk in flight and the two behind it
    test::run(f.engine.feed(Speaker::Me, bytes(32000)));
    EXPECT_EQ(f.engine.pendingAudioMs(), 9375 + 1000);

    f.recognizer->releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return f.recognizer->calls().size() == 2 && f.recognizer->waiting() == 1; }));
    EXPECT_EQ(f.engine.pendingAudioMs(), 5375 + 1000); // the first chunk is done
    f.recognizer->releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return fed; }));
    EXPECT_EQ(f.engine.pendingAudioMs(), 1375 + 1000); // the rests

    bool finished = false;
    auto finish = [&]() -> QCoro::Task<> {
        co_await f.engine.finish();
        finished = true;
    };
    auto finishing = finish();
    ASSERT_TRUE(test::waitUntil([&] {
        f.recognizer->releaseAll();
        return finished;
    }));
    EXPECT_EQ(f.engine.pendingAudioMs(), 0);
}

TEST(WhisperTranscriptionEngine, TheBacklogTakesWhatItsCallsCostAloneOrSideBySide)
{
    ManualClock clock;
    auto factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    factory->speed = 2.0; // two 4 s chunks at once take 8 s each, as measured at load
    auto whisper = std::make_shared<LocalWhisperEngine>(factory, std::nullopt, nullptr, clock);
    test::run(whisper->load());
    test::FakeSpeechRecognizer& recognizer = *factory->lastCreated;
    recognizer.hold();
    WhisperTranscriptionEngine engine(whisper, std::nullopt, {}, {});

    // Nothing held: what is on its way, each speaker's own audio cut into chunks and a rest. The speakers'
    // chunks go side by side (8 s a call) while both have some, the longer run alone, at twice the speed until
    // a call alone is timed (4 s); then the rests one after the other, each as long as a whole chunk alone.
    struct Case {
        TranscriptionEngine::QueuedAudio queued;
        qint64 ms;
    };
    const Case queuedOnly[] = {
        {{}, 0},
        {{{Speaker::Them, 3000}}, 4000},
        {{{Speaker::Them, 8000}}, 8000},
        {{{Speaker::Them, 9000}, {Speaker::Me, 4000}}, 8000 + 4000 + 4000},
        {{{Speaker::Them, 12000}, {Speaker::Me, 8000}}, 2 * 8000 + 4000},
        {{{Speaker::Them, 1000}, {Speaker::Me, 500}}, 8000},
    };
    for (const Case& c : queuedOnly)
        EXPECT_EQ(engine.backlogTimeMs(c.queued), c.ms);

    auto them = engine.feed(Speaker::Them, bytes(12 * 32000 + 16000)); // 12.5 s: three chunks, the first under way
    test::run(engine.feed(Speaker::Me, bytes(32000)));                  // 1 s, held back
    EXPECT_EQ(engine.pendingAudioMs(), 13500);
    EXPECT_EQ(engine.backlogTimeMs({}), 3 * 4000 + 2 * 4000); // Them's three chunks alone, then both rests
    clock.advance(Milliseconds(3000));
    EXPECT_EQ(engine.backlogTimeMs({}), 17000); // the chunk under way has 1 s to go
    clock.advance(Milliseconds(2000));
    EXPECT_EQ(engine.backlogTimeMs({}), 16000); // it outlasts its cost: about done, never less than nothing
    // What is still queued goes to its own speaker: 20 s more of Me go beside Them's two chunks, then alone.
    EXPECT_EQ(engine.backlogTimeMs({{Speaker::Me, 20000}}), 2 * 8000 + 3 * 4000 + 2 * 4000);

    // The chunk took 5 s alone: a new timing, and a call alone now costs 5 s (beside another, twice that).
    const quint64 measured = engine.speedMeasurements();
    recognizer.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.waiting() == 1; }));
    EXPECT_GT(engine.speedMeasurements(), measured);
    EXPECT_EQ(engine.backlogTimeMs({}), 2 * 5000 + 2 * 5000);

    // Me's chunk goes beside Them's: both under way, then Them's last chunk alone and both rests.
    auto me = engine.feed(Speaker::Me, bytes(3 * 32000 + 16000));
    ASSERT_EQ(recognizer.waiting(), 2);
    EXPECT_EQ(engine.backlogTimeMs({}), 10000 + 5000 + 2 * 5000);
    clock.advance(Milliseconds(8000));
    EXPECT_EQ(engine.backlogTimeMs({}), 2000 + 5000 + 2 * 5000); // a fifth of each is left
    // Both took 8 s beside each other: that is what a call beside another costs now.
    recognizer.releaseOne();
    recognizer.releaseOne();
    test::run(std::move(me));
    ASSERT_EQ(recognizer.waiting(), 1);
    EXPECT_EQ(engine.backlogTimeMs({}), 5000 + 2 * 5000);
    EXPECT_EQ(engine.backlogTimeMs({{Speaker::Me, 8000}}), 8000 + 5000 + 2 * 5000);
    clock.advance(Milliseconds(5000));
    recognizer.releaseOne();
    test::run(std::move(them));
    EXPECT_EQ(engine.backlogTimeMs({}), 2 * 5000);

    // finish() transcribes the rests one after the other.
    bool finished = false;
    auto finish = [&]() -> QCoro::Task<> {
        co_await engine.finish();
        finished = true;
    };
    auto finishing = finish();
    ASSERT_EQ(recognizer.waiting(), 1);
    clock.advance(Milliseconds(2000));
    EXPECT_EQ(engine.backlogTimeMs({}), 3000 + 5000);
    clock.advance(Milliseconds(2000));
    recognizer.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return recognizer.waiting() == 1; }));
    EXPECT_EQ(engine.backlogTimeMs({}), 5000);
    recognizer.releaseOne();
    ASSERT_TRUE(test::waitUntil([&] { return finished; }));
    EXPECT_EQ(engine.backlogTimeMs({}), 0);
    EXPECT_EQ(engine.pendingAudioMs(), 0);
}
