#pragma once

#include "whisper/WhisperKernels.h"
#include "whisper/WhisperPackedWeight.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace ostrevane {

// A single-precision product as cblas_sgemm computes it, row-major with A as stored:
// C = alpha · A · op(B) + beta · C, where op(B) is Bᵀ when transposeB.
using WhisperSgemm = void (*)(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda,
                              const float* b, int ldb, float beta, float* c, int ldc);

// How this process computes speech, decided once, at first use, and logged: the widest vector
// code the processor has, which kernel runs the products with packed matrices (in bf16 where the
// processor has AMX tiles, or AVX512_BF16 dot products that are faster here than fp32), and
// whether OpenBLAS's own choice of kernels may be trusted. Every candidate first computes a known
// product in a child process; one that gives a wrong result, crashes or hangs there is left out
// (the log says so), so that a library build or a processor that misbehaves costs speed, never
// wrong text or a crash of the program.
//
// OSTREVANE_WHISPER_KERNELS=avx2|portable caps the vector code; OSTREVANE_WHISPER_BF16=0 keeps the
// products in fp32, =avx512 takes the AVX512_BF16 dot products even where they are not faster,
// =amx takes AMX or nothing; OSTREVANE_WHISPER_BLAS=own leaves OpenBLAS out: to test and measure
// every path on one machine.
class WhisperCompute {
public:
    static const WhisperCompute& current();

    WhisperKernelLevel level() const { return m_level; }
    // What runs the products with matrices packed at load; none at the portable level, where
    // matrices stay as stored.
    std::optional<WhisperProductKernel> productKernel() const { return m_productKernel; }
    // Encoder products in bf16, with sums in fp32.
    bool bf16Products() const { return m_productKernel && isBf16(*m_productKernel); }
    // How matrices that meet many rows at once are packed at load.
    WhisperPackedFormat packedFormat(WhisperWeightType stored) const;
    // OpenBLAS computes the products that are not packed (attention, quantised matrices).
    bool libraryProducts() const { return m_libraryProducts; }
    // One line for the log.
    const std::string& summary() const { return m_summary; }

    // C = alpha · A · op(B) + beta · C: OpenBLAS when it passed its check, else our own code.
    static void sgemm(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                      int ldb, float beta, float* c, int ldc);
    // Our own product, at the process's level.
    static void ownSgemm(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                         int ldb, float beta, float* c, int ldc);
    // OpenBLAS's product.
    static void librarySgemm(bool transposeB, int m, int n, int k, float alpha, const float* a, int lda,
                             const float* b, int ldb, float beta, float* c, int ldc);

    // Whether `product` gives exact results on products of the shapes the runtime asks for (small
    // quarter values, so that every sum is exact).
    static bool computesKnownProducts(WhisperSgemm product);
    // Runs `check` in a child process: true only when it returns true there, without crashing and
    // within `limit`.
    static bool passesInChildProcess(const std::function<bool()>& check, std::chrono::milliseconds limit);

private:
    WhisperCompute();

    WhisperKernelLevel m_level = WhisperKernelLevel::Portable;
    std::optional<WhisperProductKernel> m_productKernel;
    bool m_libraryProducts = true;
    std::string m_summary;
};

} // namespace ostrevane
