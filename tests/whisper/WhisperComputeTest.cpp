// The start-up checks behind the process's choice of kernels: a product that is wrong, crashes or
// hangs in the child process is refused, and every kernel this processor can run passes; and the
// bf16 products' other routes (rows packed once for a whole team, attention's probabilities
// packed with their softmax) give exact results.

#include "whisper/WhisperCompute.h"
#include "whisper/WhisperKernels.h"
#include "whisper/WhisperPackedWeight.h"

#include <gtest/gtest.h>

#include <csignal>
#include <tuple>
#include <thread>

using namespace ostrevane;

namespace {

// OpenBLAS with one wrong value in its result, as a miscompiled kernel would give.
void offByOneSgemm(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                   float beta, float* c, int ldc)
{
    WhisperCompute::librarySgemm(transposeB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
    c[size_t(m - 1) * size_t(ldc) + size_t(n - 1)] += 0.25f;
}

// A kernel the processor cannot run.
void illegalSgemm(bool, int, int, int, float, const float*, int, const float*, int, float, float*, int)
{
    std::raise(SIGILL);
}

} // namespace

TEST(WhisperCompute, TheChildProcessCheckRefusesWrongCrashingAndHangingProducts)
{
    const auto limit = std::chrono::milliseconds(2000);
    EXPECT_TRUE(WhisperCompute::passesInChildProcess(
        [] { return WhisperCompute::computesKnownProducts(&WhisperCompute::librarySgemm); }, limit));
    EXPECT_TRUE(WhisperCompute::passesInChildProcess(
        [] { return WhisperCompute::computesKnownProducts(&WhisperCompute::ownSgemm); }, limit));
    EXPECT_FALSE(
        WhisperCompute::passesInChildProcess([] { return WhisperCompute::computesKnownProducts(&offByOneSgemm); }, limit));
    EXPECT_FALSE(
        WhisperCompute::passesInChildProcess([] { return WhisperCompute::computesKnownProducts(&illegalSgemm); }, limit));
    EXPECT_FALSE(WhisperCompute::passesInChildProcess(
        [] {
            std::this_thread::sleep_for(std::chrono::seconds(30));
            return true;
        },
        std::chrono::milliseconds(300)));
}

TEST(WhisperCompute, EveryProductKernelThisProcessorRunsComputesTheKnownProduct)
{
    const WhisperKernelLevel widest = processorKernelLevel();
    if (widest == WhisperKernelLevel::Portable)
        GTEST_SKIP() << "no vector product kernels on this processor";
    std::vector<WhisperProductKernel> kernels{WhisperProductKernel::Avx2};
    if (widest == WhisperKernelLevel::Avx512)
        kernels.push_back(WhisperProductKernel::Avx512);
    if (widest == WhisperKernelLevel::Avx512 && processorHasBf16())
        kernels.push_back(WhisperProductKernel::Avx512Bf16);
    if (WhisperPackedWeight::enableMatrixTiles())
        kernels.push_back(WhisperProductKernel::AmxBf16);
    for (WhisperProductKernel kernel : kernels)
        for (WhisperWeightType stored : {WhisperWeightType::F32, WhisperWeightType::F16})
            EXPECT_TRUE(WhisperPackedWeight::computesKnownProduct(kernel, stored))
                << productKernelName(kernel) << " from " << int(stored);
    // Quantised matrices stay as stored: packed they would take more memory.
    const std::vector<uint8_t> blocks(size_t(64) * 2 * kQ8_0BlockBytes, 0);
    EXPECT_EQ(WhisperPackedWeight::pack(WhisperWeight{WhisperWeightType::Q8_0, blocks.data(), 64, 64}, kernels.back()),
              nullptr);
}

TEST(WhisperCompute, ValuesPackedEitherWayOrInPiecesGiveExactProducts)
{
    std::vector<WhisperProductKernel> kernels;
    if (processorKernelLevel() == WhisperKernelLevel::Avx512 && processorHasBf16())
        kernels.push_back(WhisperProductKernel::Avx512Bf16);
    if (WhisperPackedWeight::enableMatrixTiles())
        kernels.push_back(WhisperProductKernel::AmxBf16);
    if (kernels.empty())
        GTEST_SKIP() << "no bf16 product kernels on this processor";
    // Quarters: exact in bf16, and every sum exact in fp32.
    auto quarter = [](long i, long j) { return float(int((i * 7 + j * 5 + 3) % 9) - 4) / 4.0f; };
    constexpr long kStride = 83;
    std::vector<float> data(size_t(80) * kStride);
    for (long r = 0; r < 80; ++r)
        for (long c = 0; c < kStride; ++c)
            data[size_t(r * kStride + c)] = quarter(r, c);
    auto expectExact = [&](const WhisperPackedWeight& packed, const float* values, long stride, long outputs,
                           long inputs, bool transposed, const std::string& what) {
        constexpr long kRows = 37;
        std::vector<float> x(size_t(kRows * inputs));
        for (long i = 0; i < kRows; ++i)
            for (long k = 0; k < inputs; ++k)
                x[size_t(i * inputs + k)] = quarter(k, i);
        const long width = packed.rows();
        ASSERT_EQ(width % 32, 0);
        std::vector<float> y(size_t(kRows * width), -1.0f);
        std::vector<float> scratch(packed.scratchFloats());
        packed.product(x.data(), inputs, 0, kRows, 0, packed.panels(), y.data(), width, {}, scratch.data());
        for (long i = 0; i < kRows; ++i)
            for (long o = 0; o < width; ++o) {
                double expected = 0.0;
                for (long k = 0; k < inputs && o < outputs; ++k)
                    expected += double(x[size_t(i * inputs + k)])
                        * double(transposed ? values[size_t(k * stride + o)] : values[size_t(o * stride + k)]);
                ASSERT_EQ(double(y[size_t(i * width + o)]), expected)
                    << what << " " << outputs << "×" << inputs << (transposed ? " transposed" : "") << " at " << i
                    << ", " << o;
            }
    };
    for (WhisperProductKernel kernel : kernels) {
        std::unique_ptr<WhisperPackedWeight> packed;
        // Larger first, then smaller into the same storage: what the first left behind must not
        // show through the second's padding.
        for (auto [outputs, inputs, transposed] : {std::tuple{80L, 70L, false}, std::tuple{45L, 67L, false},
                                                   std::tuple{70L, 80L, true}, std::tuple{33L, 45L, true}}) {
            WhisperPackedWeight::packValues(packed, data.data(), outputs, inputs, kStride, transposed, kernel);
            expectExact(*packed, data.data(), kStride, outputs, inputs, transposed, productKernelName(kernel));
        }
        // A matrix packed a few panels at a time, as quantised matrices are, out of order, into
        // storage a larger one left: the same product as packed whole.
        for (auto [outputs, inputs] : {std::pair{80L, 83L}, std::pair{70L, 45L}}) {
            std::vector<float> rows(size_t(outputs * inputs));
            for (long o = 0; o < outputs; ++o)
                std::copy_n(data.data() + size_t(o * kStride), inputs, rows.data() + size_t(o * inputs));
            WhisperPackedWeight::reserveValues(packed, outputs, inputs, kernel);
            for (long first : {32L, 0L, 64L})
                packed->packRows(rows.data() + size_t(first * inputs), first, std::min(32L, outputs - first));
            expectExact(*packed, rows.data(), inputs, outputs, inputs, false,
                        std::string(productKernelName(kernel)) + " in pieces");
        }
    }
}

TEST(WhisperCompute, RowsPackedOnceForAllMembersGiveExactProductsOverAnyShareOfTheWork)
{
    if (processorKernelLevel() != WhisperKernelLevel::Avx512 || !processorHasBf16())
        GTEST_SKIP() << "no AVX512_BF16 on this processor";
    // Quarters: exact in bf16, every sum exact in fp32. The inputs run over several slabs and end
    // on an odd one; the panels take more than one stretch of the second-level cache; the rows end
    // short of a block and of a group of the kernel's rows.
    auto quarter = [](long i, long j, int salt) { return float(int((i * 7 + j * 5 + salt) % 9) - 4) / 4.0f; };
    constexpr long kOutputs = 8 * 32;
    constexpr long kInputs = 2 * 1536 + 37;
    constexpr long kRows = 2 * WhisperPackedWeight::kPackedRowBlock + 29;
    std::vector<float> weights(size_t(kOutputs * kInputs));
    for (long o = 0; o < kOutputs; ++o)
        for (long k = 0; k < kInputs; ++k)
            weights[size_t(o * kInputs + k)] = quarter(o, k, 1);
    const auto packed = WhisperPackedWeight::pack(
        WhisperWeight{WhisperWeightType::F32, weights.data(), kOutputs, kInputs}, WhisperProductKernel::Avx512Bf16);
    ASSERT_TRUE(packed && packed->readsPackedRows());
    std::vector<float> x(size_t(kRows * kInputs));
    for (long i = 0; i < kRows; ++i)
        for (long k = 0; k < kInputs; ++k)
            x[size_t(i * kInputs + k)] = quarter(i, k, 4);
    std::vector<float> bias(static_cast<size_t>(kOutputs));
    for (long o = 0; o < kOutputs; ++o)
        bias[size_t(o)] = quarter(o, 3, 2);
    // Packed in three calls, as members share the blocks, and the product in pieces of blocks and
    // panels that a member takes, added to what y holds.
    const long blocks = (kRows + WhisperPackedWeight::kPackedRowBlock - 1) / WhisperPackedWeight::kPackedRowBlock;
    ASSERT_EQ(blocks, 3);
    std::vector<uint32_t> rows(WhisperPackedWeight::packedRowsWords(kRows, kInputs), 0xdeadbeefu);
    for (long b = 0; b < blocks; ++b)
        WhisperPackedWeight::packRowsOnce(x.data(), kInputs, kRows, kInputs, b, b + 1, rows.data());
    std::vector<float> y(size_t(kRows * kOutputs), 0.5f);
    const WhisperPackedWeight::Epilogue accumulate{bias.data(), false, true};
    for (auto [b0, b1, p0, p1] : {std::tuple{0L, 2L, 0L, 3L}, std::tuple{2L, 3L, 0L, 3L}, std::tuple{0L, 3L, 3L, 8L}})
        packed->productOfPackedRows(rows.data(), kRows, b0, b1, p0, p1, y.data(), kOutputs, accumulate);
    for (long i = 0; i < kRows; ++i)
        for (long o = 0; o < kOutputs; ++o) {
            double expected = 0.5 + bias[size_t(o)];
            for (long k = 0; k < kInputs; ++k)
                expected += double(x[size_t(i * kInputs + k)]) * double(weights[size_t(o * kInputs + k)]);
            ASSERT_EQ(double(y[size_t(i * kOutputs + o)]), expected) << "at " << i << ", " << o;
        }
}

TEST(WhisperCompute, AttentionProbabilitiesArePackedAsTheirSoftmaxWouldBe)
{
    if (processorKernelLevel() != WhisperKernelLevel::Avx512 || !processorHasBf16())
        GTEST_SKIP() << "no AVX512_BF16 on this processor";
    // The softmax folded into the packing gives the very words of a softmax and then a packing,
    // for rows short of a group and a width that is not a whole number of vectors (nor even).
    for (long cols : {1500L, 77L}) {
        constexpr long kRows = 29;
        const long ld = cols + 11;
        std::vector<float> scores(size_t(kRows * ld));
        for (long i = 0; i < kRows; ++i)
            for (long j = 0; j < cols; ++j)
                scores[size_t(i * ld + j)] = float((i * 37 + j * 101) % 257) / 16.0f - 8.0f;
        std::vector<float> softmax = scores;
        for (long i = 0; i < kRows; ++i)
            kernels::softmaxScaledRow(softmax.data() + size_t(i * ld), int(cols), int(cols), 0.125f);
        std::vector<uint32_t> expected(WhisperPackedWeight::packedRowsWords(kRows, cols), 1u);
        WhisperPackedWeight::packRowsOnce(softmax.data(), ld, kRows, cols, 0, 1, expected.data());
        std::vector<uint32_t> packed(expected.size(), 2u);
        WhisperPackedWeight::packSoftmaxRows(scores.data(), ld, kRows, cols, 0.125f, packed.data());
        EXPECT_EQ(packed, expected) << cols << " columns";
    }
}
