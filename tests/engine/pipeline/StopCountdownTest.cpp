// The stop's countdown with the on-device engine: a real pipeline and WhisperTranscriptionEngine over a fake
// recognizer whose every call takes a scripted time on the test's clock.

#include "engine/MeetingPipeline.h"
#include "engine/transcription/WhisperTranscriptionEngine.h"

#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <deque>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype kSecond = 32000; // bytes of canonical PCM

// One on-device session whose recognizer calls run side by side, each for the time `cost` gives it (by the
// call's number), on a clock that only the test moves.
struct OnDeviceStop {
    explicit OnDeviceStop(double speedAtLoad, std::function<Milliseconds(std::size_t call)> callCost)
        : cost(std::move(callCost))
    {
        factory->speed = speedAtLoad;
        test::run(whisper->load());
        recognizer = factory->lastCreated.get();
        recognizer->hold();
        engine = std::make_shared<WhisperTranscriptionEngine>(whisper, std::nullopt, nullptr, nullptr);
        MeetingPipeline::Callbacks callbacks;
        callbacks.onStatus = [this](const QString& text) { statuses.push_back({clock.steadyNow(), text}); };
        pipeline = MeetingPipeline::create(engine, std::make_shared<test::ScriptedLanguageModel>(), nullptr, {},
                                           callbacks, captures, clock);
        test::run(pipeline->start());
    }

    // Moves the clock in small steps; a call ends once its cost has passed since it began.
    void play(Milliseconds span, const std::function<bool()>& until = {})
    {
        for (Milliseconds played{0}; played < span && !(until && until()); played += 100ms) {
            clock.advance(100ms);
            settle();
            while (released < startedAt.size() && clock.steadyNow() - startedAt[released] >= cost(released)) {
                ++released;
                recognizer->releaseOne();
                settle();
                ended.push_back(clock.steadyNow());
            }
        }
    }

    // Stops the session, the clock running on until the stop ends or `limit` has passed; true once it ended.
    bool stop(Milliseconds limit)
    {
        auto stopTask = [this]() -> QCoro::Task<> {
            co_await pipeline->stop();
            stopped = true;
        };
        auto stopping = stopTask();
        play(limit, [this] { return stopped; });
        return stopped;
    }

    void settle()
    {
        QCoreApplication::processEvents();
        while (startedAt.size() < recognizer->calls().size())
            startedAt.push_back(clock.steadyNow());
    }

    ManualClock clock;
    std::function<Milliseconds(std::size_t)> cost;
    std::shared_ptr<test::FakeSpeechRecognizerFactory> factory = std::make_shared<test::FakeSpeechRecognizerFactory>();
    std::shared_ptr<LocalWhisperEngine> whisper = std::make_shared<LocalWhisperEngine>(factory, std::nullopt, nullptr, clock);
    test::FakeSpeechRecognizer* recognizer = nullptr;
    std::shared_ptr<WhisperTranscriptionEngine> engine;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<MeetingPipeline> pipeline;
    std::vector<std::pair<SteadyTime, QString>> statuses;
    std::deque<SteadyTime> startedAt; // of each call, in the order they began
    std::size_t released = 0;
    std::vector<SteadyTime> ended; // when each call ended
    bool stopped = false;
};

struct Figure {
    double at; // seconds after the stop
    int seconds;
};

// The figures the stop showed, each checked for its form.
std::vector<Figure> countdown(const OnDeviceStop& s, SteadyTime stoppedAt)
{
    static const QRegularExpression form(QStringLiteral("^Stopping… about (\\d+) s left to transcribe$"));
    std::vector<Figure> figures;
    for (const auto& [at, text] : s.statuses) {
        if (at < stoppedAt)
            continue;
        const QRegularExpressionMatch match = form.match(text);
        EXPECT_TRUE(match.hasMatch()) << text.toStdString(); // never a bare "Stopping…" while work is left
        figures.push_back({std::chrono::duration<double>(at - stoppedAt).count(), match.captured(1).toInt()});
    }
    return figures;
}

} // namespace

TEST(OnDeviceStop, CountsDownWhatTheBacklogTakesWithTheChunkInFlight)
{
    // Every call takes 6 s (the 1.5 measured at load, for a 4 s chunk), rests too: whisper runs its model
    // over a whole window however short the audio.
    OnDeviceStop s(1.5, [](std::size_t) { return 6000ms; });
    for (int i = 0; i < 10; ++i)
        s.captures->microphone->onBuffer(QByteArray(kSecond, char(i)));
    for (int i = 0; i < 6; ++i)
        s.captures->systemCaptures.at(0)->onBuffer(QByteArray(kSecond, char(i)));
    s.settle();
    ASSERT_EQ(s.recognizer->calls().size(), 2u); // a chunk of each speaker in flight
    s.play(2s);

    // Left: ME's chunk in flight (4 s more), a chunk (6 s) and a rest; THEM's chunk in flight beside it and a
    // rest; the rests one after the other (12 s): 22 s.
    const SteadyTime stoppedAt = s.clock.steadyNow();
    ASSERT_TRUE(s.stop(60s));
    ASSERT_EQ(s.recognizer->calls().size(), 5u);
    const double took = std::chrono::duration<double>(s.ended.back() - stoppedAt).count();
    EXPECT_DOUBLE_EQ(took, 22.0);

    // At a cost that holds, the figure is the truth, and falls by one each second down to the last.
    const std::vector<Figure> figures = countdown(s, stoppedAt);
    ASSERT_EQ(figures.size(), 22u);
    for (std::size_t i = 0; i < figures.size(); ++i) {
        EXPECT_DOUBLE_EQ(figures[i].at, double(i));
        EXPECT_EQ(figures[i].seconds, 22 - int(i));
    }
    const std::size_t shown = s.statuses.size();
    s.play(5s);
    EXPECT_EQ(s.statuses.size(), shown); // nothing after the work is done
}

TEST(OnDeviceStop, AFigureRisesOnlyWithANewMeasurementAndHoldsUntilTheWorkIsDone)
{
    // The load measured 1.0, but the chunks take longer, up to 9.5 s: 5 s, 6.5 s, 8 s, 9.5 s, 9.5 s, …
    OnDeviceStop s(1.0, [](std::size_t call) { return Milliseconds(std::min<qint64>(5000 + 1500 * qint64(call), 9500)); });
    for (int i = 0; i < 17; ++i)
        s.captures->microphone->onBuffer(QByteArray(kSecond, char(i)));
    for (int i = 0; i < 9; ++i)
        s.captures->systemCaptures.at(0)->onBuffer(QByteArray(kSecond, char(i)));
    s.settle();
    s.play(1s);

    const SteadyTime stoppedAt = s.clock.steadyNow();
    ASSERT_TRUE(s.stop(300s));
    const double doneAt = std::chrono::duration<double>(s.ended.back() - stoppedAt).count();

    // A call of a whole chunk that ends is a new measurement: only then may the figure go up.
    std::vector<double> measuredAt;
    for (std::size_t call = 0; call < s.ended.size(); ++call)
        if (s.recognizer->calls()[call].samples.size() == 64000u)
            measuredAt.push_back(std::chrono::duration<double>(s.ended[call] - stoppedAt).count());
    const std::vector<Figure> figures = countdown(s, stoppedAt);
    ASSERT_FALSE(figures.empty());
    EXPECT_EQ(figures.front().at, 0.0);
    bool rose = false;
    for (std::size_t i = 1; i < figures.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "at " << figures[i].at << " s: " << figures[i].seconds);
        EXPECT_GE(figures[i].at - figures[i - 1].at, 1.0); // one figure a second at most
        if (figures[i].seconds > figures[i - 1].seconds) {
            rose = true;
            // (a call that ends at the moment a figure is shown is measured after it)
            EXPECT_TRUE(std::any_of(measuredAt.begin(), measuredAt.end(), [&](double at) {
                return at >= figures[i - 1].at && at <= figures[i].at;
            }));
        }
    }
    EXPECT_TRUE(rose); // the slower chunks were measured and said so
    // The last figure stays until the last call ends: nothing says the work is done before it is.
    EXPECT_GE(figures.back().seconds, 1);
    EXPECT_LE(figures.back().at, doneAt);
}
