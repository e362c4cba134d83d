// The attention kernels over the cache layout, in fp32 and fp16, at the level this process runs
// (the CI runs them again capped at AVX2 and at the portable code): against sums in double
// precision, over query counts that take every grouping of rows, head widths that are and are not
// whole vectors, and position counts that end inside a panel; nothing past the asked positions or
// columns is written.

#include "whisper/WhisperKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ostrevane;

namespace {

struct Case {
    int queries;
    int dh;
    int count;
};

float valueAt(int seed, size_t i)
{
    return float(int((i * 2654435761u + size_t(seed) * 40503u) % 2001u) - 1000) / 1000.0f;
}

// The cache's values as stored, and as the kernels must read them back.
float stored(float value, float*)
{
    return value;
}

uint16_t stored(float value, uint16_t*)
{
    return floatToHalf(value);
}

float readBack(float value)
{
    return value;
}

float readBack(uint16_t value)
{
    return halfToFloat(value);
}

template <typename T>
void expectPlainSums()
{
    const Case cases[] = {{1, 64, 1},  {1, 64, 15},  {1, 64, 16},  {1, 64, 17},  {1, 64, 200}, {1, 64, 1500},
                          {2, 64, 33}, {3, 64, 129}, {4, 64, 64},  {5, 64, 100}, {8, 64, 224}, {1, 16, 7},
                          {4, 16, 48}, {3, 24, 50},  {1, 18, 41},  {2, 40, 31},  {7, 80, 90},  {1, 96, 130}, {4, 128, 65}};
    constexpr int P = kWhisperKeyPanel;
    constexpr float kSentinel = 12345.0f;
    SCOPED_TRACE(sizeof(T) == 2 ? "fp16 cache" : "fp32 cache");
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "queries " << c.queries << ", dh " << c.dh << ", count " << c.count);
        const int panels = (c.count + P - 1) / P;
        const long ldq = c.dh + 3;
        std::vector<float> q(size_t(c.queries) * size_t(ldq));
        std::vector<T> keys(size_t(c.count) * size_t(c.dh)), values(keys.size());
        for (size_t i = 0; i < q.size(); ++i)
            q[i] = valueAt(1, i);
        for (size_t i = 0; i < keys.size(); ++i) {
            keys[i] = stored(valueAt(2, i), static_cast<T*>(nullptr));
            values[i] = stored(valueAt(3, i), static_cast<T*>(nullptr));
        }
        // The panels past the last position hold what an older window left there.
        std::vector<T> keyPanels(size_t(panels) * P * size_t(c.dh), stored(7.0f, static_cast<T*>(nullptr)));
        for (int j = 0; j < c.count; ++j)
            for (int d = 0; d < c.dh; ++d)
                keyPanels[size_t(j / P) * P * size_t(c.dh) + size_t(d) * P + size_t(j % P)] = keys[size_t(j) * c.dh + d];

        const float scale = 0.125f;
        const long ldScores = c.count + 5;
        std::vector<float> scores(size_t(c.queries) * size_t(ldScores), kSentinel);
        kernels::keyScores(q.data(), c.queries, ldq, keyPanels.data(), c.dh, c.count, scale, scores.data(), ldScores);
        for (int i = 0; i < c.queries; ++i) {
            for (int j = 0; j < c.count; ++j) {
                double expected = 0.0;
                for (int d = 0; d < c.dh; ++d)
                    expected += double(q[size_t(i) * ldq + d]) * readBack(keys[size_t(j) * c.dh + d]);
                ASSERT_NEAR(scores[size_t(i) * ldScores + j], scale * expected, 1e-4) << "score " << i << ", " << j;
            }
            for (long j = c.count; j < ldScores; ++j)
                ASSERT_EQ(scores[size_t(i) * ldScores + j], kSentinel) << "written past the positions";
        }

        // Weights as a softmax leaves them: some rows end early in zeros (a causal mask).
        for (int i = 0; i < c.queries; ++i)
            for (int j = 0; j < c.count; ++j)
                scores[size_t(i) * ldScores + j] = j <= c.count - 1 - i ? valueAt(4, size_t(i * c.count + j)) : 0.0f;
        const long ldOut = c.dh + 9;
        std::vector<float> out(size_t(c.queries) * size_t(ldOut), kSentinel);
        kernels::weightedValues(scores.data(), c.queries, ldScores, values.data(), c.dh, c.count, out.data(), ldOut);
        for (int i = 0; i < c.queries; ++i) {
            for (int d = 0; d < c.dh; ++d) {
                double expected = 0.0;
                for (int j = 0; j < c.count; ++j)
                    expected += double(scores[size_t(i) * ldScores + j]) * readBack(values[size_t(j) * c.dh + d]);
                ASSERT_NEAR(out[size_t(i) * ldOut + d], expected, 1e-3) << "value " << i << ", " << d;
            }
            for (long d = c.dh; d < ldOut; ++d)
                ASSERT_EQ(out[size_t(i) * ldOut + d], kSentinel) << "written past the head's columns";
        }
    }
}

TEST(WhisperAttentionKernels, ScoresAndWeightedValuesMatchPlainSums)
{
    expectPlainSums<float>();
}

TEST(WhisperAttentionKernels, ScoresAndWeightedValuesOverAnFp16CacheMatchPlainSums)
{
    expectPlainSums<uint16_t>();
}

TEST(WhisperAttentionKernels, Fp16RoundsToNearestEvenLikeTheScalarConversion)
{
    // Halfway cases, subnormals, the largest half and beyond it, at every offset of a vector.
    std::vector<float> values;
    for (float v : {1.0f + 1.0f / 2048.0f, 1.0f + 3.0f / 2048.0f, -2.5e-7f, 6.0e-8f, 65504.0f, 65520.0f, 1e6f,
                    -0.333333f, 0.0f, -0.0f})
        for (int repeat = 0; repeat < 5; ++repeat)
            values.push_back(v * float(repeat + 1) / 4.0f);
    std::vector<uint16_t> halves(values.size());
    kernels::toHalves(values.data(), halves.data(), long(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(halves[i], floatToHalf(values[i])) << values[i];
}

} // namespace
