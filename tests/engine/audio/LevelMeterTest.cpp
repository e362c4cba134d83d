#include "engine/audio/LevelMeter.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// A chunk whose every sample has the given level in dB of full scale (so its RMS is that level).
QByteArray chunkAt(double dbfs, int samples = 1365)
{
    const qint16 value = dbfs <= -200 ? 0 : static_cast<qint16>(std::min(32767.0, std::round(32768 * std::pow(10.0, dbfs / 20))));
    QByteArray bytes(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(i % 2 ? value : static_cast<qint16>(-value), bytes.data() + i * 2);
    return bytes;
}

const QByteArray kSilence = chunkAt(-300);
const QByteArray kLoud = chunkAt(-6);

TEST(LevelMeter, MapsTheLevelOfTheFirstChunkToBars)
{
    const std::vector<std::pair<double, int>> cases = {
        {-300, 0}, {-60, 0}, {-45.5, 0}, {-45.0, 1}, {-36.0, 1}, {-35.5, 2},
        {-26.5, 2}, {-26.0, 3}, {-17.0, 3}, {-16.5, 4}, {-3, 4}, {0, 4},
    };
    for (const auto& [db, bars] : cases) {
        ManualClock clock;
        LevelMeter meter(clock);
        // A fresh meter reports its first evaluation whatever it is, 0 included.
        EXPECT_EQ(meter.process(chunkAt(db)), std::optional<int>(bars)) << db << " dBFS";
    }
}

TEST(LevelMeter, ReadsEveryFourthSample)
{
    // Loud samples only where the meter does not look: still silent to it.
    QByteArray chunk(400 * 2, 0);
    for (int i = 0; i < 400; ++i)
        if (i % 4 != 0)
            qToLittleEndian<qint16>(30000, chunk.data() + i * 2);
    ManualClock clock;
    LevelMeter meter(clock);
    EXPECT_EQ(meter.process(chunk), 0);

    // Short chunks: one sample is its own level.
    LevelMeter single(clock);
    QByteArray one(2, 0);
    qToLittleEndian<qint16>(16384, one.data());
    EXPECT_EQ(single.process(one), 4);
}

TEST(LevelMeter, EvaluatesAtMostEveryIntervalAndHoldsThePeakBetweenEvaluations)
{
    ManualClock clock;
    LevelMeter meter(clock);
    EXPECT_EQ(meter.process(kSilence), 0);
    clock.advance(50ms);
    EXPECT_EQ(meter.process(kLoud), std::nullopt); // too soon
    clock.advance(50ms);
    EXPECT_EQ(meter.process(kSilence), std::nullopt);
    clock.advance(20ms);
    // Due now: the loud chunk in between decides, not the quiet one that triggers the evaluation.
    EXPECT_EQ(meter.process(kSilence), 4);
    clock.advance(120ms);
    EXPECT_EQ(meter.process(kSilence), 0); // the peak was consumed by the last evaluation
}

TEST(LevelMeter, AnUnchangedLevelIsNotReportedButRestartsThePeriodAndThePeak)
{
    ManualClock clock;
    LevelMeter meter(clock);
    EXPECT_EQ(meter.process(kLoud), 4);
    clock.advance(130ms);
    EXPECT_EQ(meter.process(kLoud), std::nullopt); // still 4
    clock.advance(100ms);
    EXPECT_EQ(meter.process(kSilence), std::nullopt); // 100 ms after that evaluation: not due
    clock.advance(30ms);
    EXPECT_EQ(meter.process(kSilence), 0); // the loud peak was cleared by the unreported evaluation
}

TEST(LevelMeter, AChunkWithoutAWholeSampleChangesNothing)
{
    ManualClock clock;
    LevelMeter meter(clock);
    EXPECT_EQ(meter.process(kSilence), 0);
    clock.advance(50ms);
    EXPECT_EQ(meter.process(kLoud), std::nullopt);
    clock.advance(200ms);
    EXPECT_EQ(meter.process(QByteArray(1, '\x7f')), std::nullopt); // due, yet no evaluation
    EXPECT_EQ(meter.process(QByteArray()), std::nullopt);
    EXPECT_EQ(meter.process(kSilence), 4); // the held peak is still there
}

} // namespace
