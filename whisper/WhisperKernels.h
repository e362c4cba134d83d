#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrevane {

// How a matrix's values are stored, numbered as in ggml model files.
enum class WhisperWeightType : int32_t {
    F32 = 0,
    F16 = 1,
    Q5_0 = 6, // blocks of 32: fp16 scale, 32 high bits, 16 bytes of low nibbles
    Q8_0 = 8, // blocks of 32: fp16 scale, 32 signed bytes
};

constexpr int kWhisperQuantBlock = 32;
constexpr int kWhisperKeyPanel = 16;
constexpr size_t kQ8_0BlockBytes = 2 + 32;
constexpr size_t kQ5_0BlockBytes = 2 + 4 + 16;

bool isKnownWeightType(int32_t type);
// Bytes of one row of `cols` values; 0 when the type cannot hold such a row (quantised rows
// come in whole blocks).
size_t weightRowBytes(WhisperWeightType type, long cols);

class WhisperPackedWeight;

// A matrix [rows][cols] in its stored form (PyTorch's [out][in] for linear layers). A matrix
// that only ever meets many rows at once is kept packed for the product kernels instead
// (`packed`), and then has no rows of its own (`data` is null).
struct WhisperWeight {
    WhisperWeightType type = WhisperWeightType::F32;
    const void* data = nullptr;
    long rows = 0;
    long cols = 0;
    const WhisperPackedWeight* packed = nullptr;
    // A quantised matrix that meets many rows at once, where the products run in bf16: it stays
    // as stored (packed, it would take more memory than the file) and a tile at a time is
    // widened and packed for the bf16 kernels.
    bool tiledBf16 = false;

    explicit operator bool() const { return data != nullptr || packed != nullptr; }
    size_t rowBytes() const { return weightRowBytes(type, cols); }
    const uint8_t* row(long r) const { return static_cast<const uint8_t*>(data) + size_t(r) * rowBytes(); }
};

// IEEE half to float and back (round to nearest even).
float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);

// How wide the vectorised code is: the same binary picks the widest the processor (and the
// start-up check, see WhisperCompute) allows.
enum class WhisperKernelLevel { Portable, Avx2, Avx512 };

const char* kernelLevelName(WhisperKernelLevel level);
// The widest level the processor offers, before any check; OSTREVANE_WHISPER_KERNELS=avx2 or
// =portable caps it, to test and measure the narrower code on the same machine.
WhisperKernelLevel processorKernelLevel();
bool processorHasBf16(); // AVX512_BF16's dot products of bf16 pairs

// The vectorised steps of the network. Each picks AVX-512, AVX2/FMA/F16C or portable code at run
// time, as WhisperCompute decided once for the process.
namespace kernels {

WhisperKernelLevel level();
bool vectorised(); // whether AVX2 or AVX-512 code is in use

// Rows [r0, r1) of `w` widened to fp32, into out[r1 - r0][cols].
void widenRows(const WhisperWeight& w, long r0, long r1, float* out);

// y[i][o] (+)= x[i] · w[o] for i < n and o in [o0, o1): the product for few rows of x, reading
// every weight once straight from its stored form. y has row stride ldy.
void dotRows(const WhisperWeight& w, long o0, long o1, const float* x, int n, float* y, long ldy, bool accumulate);

// y = layer-norm(x) · gamma + beta over one row of d values.
void layerNormRow(const float* x, int d, const float* gamma, const float* beta, float* y);
// x[i] = gelu(x[i] + bias[i]) with the exact (erf) GELU; bias may be null.
void biasGelu(float* x, const float* bias, long count);
// x[i] += bias[i].
void addBias(float* x, const float* bias, long count);
// The row's first `visible` values turned into their softmax, the rest set to 0.
void softmaxRow(float* row, int visible, int count);
// The same of the values times `scale` (> 0).
void softmaxScaledRow(float* row, int visible, int count, float scale);
// The row's values turned into the numerators of that softmax, whose sum it returns: the softmax
// is each divided by the sum, which a caller can fold into its next pass over the row. (The
// narrower levels return the softmax itself and 1.)
float softmaxNumerators(float* row, int count, float scale);

// Attention over a cache. Keys are kept in panels of kWhisperKeyPanel positions: panel p holds the
// keys of positions [16p, 16p + 16) as [dh][16], so that the scores of a panel are dh products of
// a broadcast query value with 16 keys at once, and a head's panels follow each other. Values are
// kept as [position][dh]. Both kernels take up to a few query rows together, sharing every load
// of the cache between them.
//
// scores[i][j] = scale · q[i] · key[j] for i < n, j < count (q rows have stride ldq, scores ldScores).
void keyScores(const float* q, int n, long ldq, const float* keyPanels, int dh, int count, float scale,
               float* scores, long ldScores);
// The same over a cache kept in fp16 (the cross-attention's, read at every step).
void keyScores(const float* q, int n, long ldq, const uint16_t* keyPanels, int dh, int count, float scale,
               float* scores, long ldScores);
// out[i][c] = Σ_j weights[i][j] · values[j][c] for i < n, c < dh, j < count.
void weightedValues(const float* weights, int n, long ldWeights, const float* values, int dh, int count, float* out,
                    long ldOut);
void weightedValues(const float* weights, int n, long ldWeights, const uint16_t* values, int dh, int count,
                    float* out, long ldOut);
// out[i] = x[i] in fp16, rounded to nearest even.
void toHalves(const float* x, uint16_t* out, long count);

// a · b over count values.
float dot(const float* a, const float* b, long count);
// y[i] = beta · y[i] + alpha · x[i]; beta 0 ignores what y held.
void scaleAdd(float alpha, const float* x, float beta, float* y, long count);
// log Σ exp(x[i]) in single precision; -inf when every value is -inf.
float logSumExp(const float* x, long count);
// The index of the largest value (the first of equals); -1 for no values.
long argMax(const float* x, long count);

} // namespace kernels

} // namespace ostrevane
