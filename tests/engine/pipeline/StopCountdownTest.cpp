// The stop's countdown with the on-device engine: a real pipeline and WhisperTranscriptionEngine over a fake
// recognizer whose calls share a simulated device, on a clock that only the test moves.

#include "engine/MeetingPipeline.h"
#include "engine/transcription/WhisperTranscriptionEngine.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <map>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype kSecond = 32000; // bytes of canonical PCM
constexpr std::size_t kChunkSamples = 64000;

using Device = test::FakeSpeechRecognizer::Device;

// A call of `wholeChunkSeconds` for a whole chunk alone, shorter audio a little less: the runtime's encoder
// runs over a whole 30 s window, about two thirds of a base-size model's call; the decoder's steps follow the
// audio.
Device sharedDevice(double wholeChunkSeconds, double sharedSpeed = 0.5)
{
    return Device{[wholeChunkSeconds](std::size_t, std::size_t samples) {
                      return wholeChunkSeconds * (0.7 + 0.3 * double(samples) / double(kChunkSamples));
                  },
                  sharedSpeed};
}

// One on-device session on a device that the recognizer's calls share.
struct OnDeviceSession {
    OnDeviceSession(double speedAtLoad, Device device, std::optional<double> aloneSpeedAtLoad = std::nullopt)
    {
        factory->speed = speedAtLoad;
        factory->aloneSpeed = aloneSpeedAtLoad;
        test::run(whisper->load());
        recognizer = factory->lastCreated.get();
        recognizer->runOn(std::move(device));
        engine = std::make_shared<WhisperTranscriptionEngine>(whisper, std::nullopt, nullptr, nullptr);
        MeetingPipeline::Callbacks callbacks;
        callbacks.onStatus = [this](const QString& text) { statuses.push_back({clock.steadyNow(), text}); };
        pipeline = MeetingPipeline::create(engine, std::make_shared<test::ScriptedLanguageModel>(), nullptr, {},
                                           callbacks, captures, clock);
        test::run(pipeline->start());
    }

    // Moves the clock on by `span`, to the moment each call ends on the way, so that it is timed as it ends.
    // `deliver` runs every 100 ms, as the captures hand over what they heard.
    void play(Milliseconds span, const std::function<void()>& deliver = {}, const std::function<bool()>& until = {})
    {
        for (Milliseconds played{0}; played < span && !(until && until());) {
            Milliseconds step = std::min(100ms - m_sinceDelivery, span - played);
            if (const std::optional<Milliseconds> next = recognizer->untilNextEnd())
                step = std::min(step, *next);
            clock.advance(step);
            recognizer->work(step);
            for (; m_endsSeen < recognizer->ended().size(); ++m_endsSeen)
                endedAt[recognizer->ended()[m_endsSeen]] = clock.steadyNow();
            QCoreApplication::processEvents();
            played += step;
            m_sinceDelivery += step;
            if (m_sinceDelivery == 100ms) {
                m_sinceDelivery = 0ms;
                if (deliver)
                    deliver();
                QCoreApplication::processEvents();
            }
        }
    }

    // Stops the session, the clock running on until the stop ends or `limit` has passed; true once it ended.
    bool stop(Milliseconds limit)
    {
        stoppedAt = clock.steadyNow();
        auto stopTask = [this]() -> QCoro::Task<> {
            co_await pipeline->stop();
            stopped = true;
        };
        auto stopping = stopTask();
        play(limit, {}, [this] { return stopped; });
        return stopped;
    }

    double secondsAfterStop(SteadyTime at) const { return std::chrono::duration<double>(at - stoppedAt).count(); }

    ManualClock clock;
    std::shared_ptr<test::FakeSpeechRecognizerFactory> factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    std::shared_ptr<LocalWhisperEngine> whisper = std::make_shared<LocalWhisperEngine>(factory, std::nullopt, nullptr, clock);
    test::FakeSpeechRecognizer* recognizer = nullptr;
    std::shared_ptr<WhisperTranscriptionEngine> engine;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<MeetingPipeline> pipeline;
    std::vector<std::pair<SteadyTime, QString>> statuses;
    std::map<std::size_t, SteadyTime> endedAt; // by call
    SteadyTime stoppedAt;
    bool stopped = false;

private:
    Milliseconds m_sinceDelivery{0};
    std::size_t m_endsSeen = 0;
};

struct Figure {
    double at; // seconds after the stop
    int seconds;
};

// What the stop showed, and when its work ended.
struct Countdown {
    std::vector<Figure> figures;
    double took = 0;                 // seconds from the stop to the end of the last call
    std::vector<double> timedWholeAt; // when each call of a whole chunk ended, in seconds after the stop
};

Countdown countdownOf(const OnDeviceSession& s)
{
    static const QRegularExpression form(QStringLiteral("^Stopping… about (\\d+) s left to transcribe$"));
    Countdown result;
    for (const auto& [at, text] : s.statuses) {
        if (at < s.stoppedAt)
            continue;
        const QRegularExpressionMatch match = form.match(text);
        EXPECT_TRUE(match.hasMatch()) << text.toStdString(); // never a bare "Stopping…" while work is left
        result.figures.push_back({s.secondsAfterStop(at), match.captured(1).toInt()});
    }
    for (const auto& [call, at] : s.endedAt) {
        result.took = std::max(result.took, s.secondsAfterStop(at));
        if (s.recognizer->calls()[call].samples.size() == kChunkSamples)
            result.timedWholeAt.push_back(s.secondsAfterStop(at));
    }
    return result;
}

// Appended piece by piece: GCC 12 at -O3 gives a false -Wrestrict for a literal + a temporary std::string.
std::string describe(const Countdown& countdown)
{
    std::string text = "took ";
    text += std::to_string(countdown.took);
    text += " s; figures:";
    for (const Figure& figure : countdown.figures) {
        text += ' ';
        text += std::to_string(figure.seconds);
        text += '@';
        text += std::to_string(figure.at);
    }
    return text;
}

// What a countdown owes the user: a figure from the stop on, one a second at most; a figure that goes up only
// after a call was timed since the one before; and a last figure that stays until the work is done.
void expectHonest(const Countdown& countdown)
{
    SCOPED_TRACE(describe(countdown));
    ASSERT_FALSE(countdown.figures.empty());
    EXPECT_EQ(countdown.figures.front().at, 0.0);
    for (std::size_t i = 1; i < countdown.figures.size(); ++i) {
        const Figure& before = countdown.figures[i - 1];
        const Figure& figure = countdown.figures[i];
        SCOPED_TRACE(testing::Message() << "at " << figure.at << " s: " << figure.seconds);
        EXPECT_GE(figure.at - before.at, 1.0 - 1e-9);
        if (figure.seconds > before.seconds) {
            // (a call that ends at the moment a figure is shown is timed after it)
            EXPECT_TRUE(std::any_of(countdown.timedWholeAt.begin(), countdown.timedWholeAt.end(),
                                    [&](double at) { return at >= before.at && at <= figure.at; }));
        }
    }
    EXPECT_GE(countdown.figures.back().seconds, 1);
    EXPECT_LE(countdown.figures.back().at, countdown.took);
}

} // namespace

TEST(OnDeviceStop, TheFirstFigureIsAboutTheTimeTheBacklogTakes)
{
    // A meeting of 90 s on a device too slow for two speakers: both captures deliver what they hear every
    // 0.1 s; a source that hands it over in small buffers keeps only its latest 5 s queued, the other 25 s.
    struct Case {
        const char* name;
        qsizetype meBuffer;   // bytes a buffer; 0: the microphone hears nothing
        qsizetype themBuffer;
        double wholeChunkSeconds;
        double sharedSpeed = 0.5;
        int meHeardFrom = 0; // the delivery from which on the microphone hears the meeting
        bool loadTimesOneAlone = false;
    };
    const Case cases[] = {
        {"two speakers, ME's queue short", 640, 3200, 3.0},
        {"two speakers, queues alike", 3200, 3200, 3.0},
        {"two speakers, THEM's queue short", 3200, 640, 3.0},
        {"one speaker", 0, 3200, 5.0},
        // A device two calls hardly slow down: what a call alone costs was timed while ME was not heard yet.
        {"two speakers, ME's queue short, the device little shared", 640, 3200, 4.5, 0.75, 300},
        // The same device with both heard from the start: only the load timed a call alone.
        {"two speakers, ME's queue short, the device little shared, one alone timed at load", 640, 3200, 4.5, 0.75,
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The load times two calls at once, which share the device.
        OnDeviceSession s(c.wholeChunkSeconds / c.sharedSpeed / 4.0, sharedDevice(c.wholeChunkSeconds, c.sharedSpeed),
                          c.loadTimesOneAlone ? std::optional(c.wholeChunkSeconds / 4.0) : std::nullopt);
        char level = 0;
        int deliveries = 0;
        auto deliver = [&](const PcmCallback& onBuffer, qsizetype bufferBytes) {
            for (qsizetype sent = 0; sent < kSecond / 10; sent += bufferBytes)
                onBuffer(QByteArray(bufferBytes, level));
        };
        s.play(90s, [&] {
            ++level;
            if (c.meBuffer > 0 && deliveries++ >= c.meHeardFrom)
                deliver(s.captures->microphone->onBuffer, c.meBuffer);
            deliver(s.captures->systemCaptures.at(0)->onBuffer, c.themBuffer);
        });
        ASSERT_TRUE(s.stop(300s));
        const Countdown countdown = countdownOf(s);
        EXPECT_GT(countdown.took, 15.0); // a backlog worth counting down
        ASSERT_FALSE(countdown.figures.empty());
        EXPECT_NEAR(countdown.figures.front().seconds, countdown.took, 0.2 * countdown.took) << describe(countdown);
        expectHonest(countdown);
    }
}

TEST(OnDeviceStop, FallsBySecondsAsTheCostsHold)
{
    // Every call needs 3 s of the device, however short its audio; two at once take 6 s each, as the load
    // measured (1.5 s per second of audio).
    OnDeviceSession s(1.5, Device{[](std::size_t, std::size_t) { return 3.0; }, 0.5});
    for (int i = 0; i < 10; ++i)
        s.captures->microphone->onBuffer(QByteArray(kSecond, char(i)));
    for (int i = 0; i < 6; ++i)
        s.captures->systemCaptures.at(0)->onBuffer(QByteArray(kSecond, char(i)));
    QCoreApplication::processEvents();
    ASSERT_EQ(s.recognizer->calls().size(), 2u); // a chunk of each speaker under way
    s.play(2s);

    // Left: both chunks under way, side by side (4 s); ME's second chunk alone (3 s); the two rests, one after
    // the other (6 s).
    ASSERT_TRUE(s.stop(60s));
    ASSERT_EQ(s.recognizer->calls().size(), 5u);
    const Countdown countdown = countdownOf(s);
    EXPECT_DOUBLE_EQ(countdown.took, 13.0);
    ASSERT_EQ(countdown.figures.size(), 13u) << describe(countdown);
    for (std::size_t i = 0; i < countdown.figures.size(); ++i) {
        EXPECT_DOUBLE_EQ(countdown.figures[i].at, double(i));
        EXPECT_EQ(countdown.figures[i].seconds, 13 - int(i));
    }
    const std::size_t shown = s.statuses.size();
    s.play(5s);
    EXPECT_EQ(s.statuses.size(), shown); // nothing after the work is done
}

TEST(OnDeviceStop, AFigureRisesOnlyWithANewTimingAndHoldsUntilTheWorkIsDone)
{
    // The load measured 1.0, but the device slows down call after call: 2 s alone, then 2.5 s, 3 s, … up to 4.5 s.
    OnDeviceSession s(1.0, Device{[](std::size_t call, std::size_t) { return std::min(2.0 + 0.5 * double(call), 4.5); },
                                  0.5});
    for (int i = 0; i < 17; ++i)
        s.captures->microphone->onBuffer(QByteArray(kSecond, char(i)));
    for (int i = 0; i < 9; ++i)
        s.captures->systemCaptures.at(0)->onBuffer(QByteArray(kSecond, char(i)));
    QCoreApplication::processEvents();
    s.play(1s);

    ASSERT_TRUE(s.stop(300s));
    const Countdown countdown = countdownOf(s);
    expectHonest(countdown);
    bool rose = false;
    for (std::size_t i = 1; i < countdown.figures.size(); ++i)
        rose = rose || countdown.figures[i].seconds > countdown.figures[i - 1].seconds;
    EXPECT_TRUE(rose) << describe(countdown); // the slower calls were timed and said so
}
