// The start-up checks behind the process's choice of kernels: a product that is wrong, crashes or
// hangs in the child process is refused, and every kernel this processor can run passes.

#include "whisper/WhisperCompute.h"
#include "whisper/WhisperPackedWeight.h"

#include <gtest/gtest.h>

#include <csignal>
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
