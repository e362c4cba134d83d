/*
 * Provides the numeric kernels behind Whisper inference: conversions between fp16 and float,
 * widening of stored weight rows (f32, f16, q8_0, q5_0) to floats, row-by-row matrix products,
 * layer norm, GELU, softmax, attention over panelled key caches, dot products and log-sum-exp.
 * Each operation has a portable version plus AVX2 and AVX-512 versions compiled with per-function
 * target attributes, so one binary carries all three. The public functions in `kernels` pick a
 * version through level(), which is read once from WhisperCompute and then fixed, so every call in
 * a run uses the same instruction set. Weight kernels are further chosen per call by a switch over
 * the weight's stored type.
 */
#include "whisper/WhisperKernels.h"

#include "whisper/WhisperCompute.h"

// GCC 12's AVX-512 headers make their "undefined" vectors by initialising a variable from itself,
// which its own warnings then report as a read of an uninitialised value (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace ostrevane {

// Casts a raw type code to the enum and accepts only the four types the kernels below can read;
// any other value, including one the enum does not name, falls out of the switch to the final
// false.
bool isKnownWeightType(int32_t type)
{
    switch (WhisperWeightType(type)) {
    case WhisperWeightType::F32:
    case WhisperWeightType::F16:
    case WhisperWeightType::Q5_0:
    case WhisperWeightType::Q8_0:
        return true;
    }
    return false;
}

// Bytes one stored row of `cols` columns occupies. Quantised rows are whole blocks of
// kWhisperQuantBlock columns, so a width that is not a multiple of it yields 0, a value callers
// can treat as an unusable shape. Example: an F16 row of 384 columns takes 768 bytes.
size_t weightRowBytes(WhisperWeightType type, long cols)
{
    switch (type) {
    case WhisperWeightType::F32:
        return size_t(cols) * 4;
    case WhisperWeightType::F16:
        return size_t(cols) * 2;
    case WhisperWeightType::Q5_0:
        return cols % kWhisperQuantBlock ? 0 : size_t(cols / kWhisperQuantBlock) * kQ5_0BlockBytes;
    case WhisperWeightType::Q8_0:
        return cols % kWhisperQuantBlock ? 0 : size_t(cols / kWhisperQuantBlock) * kQ8_0BlockBytes;
    }
    return 0;
}

// Widens an IEEE half to a float bit by bit, without F16C, so the portable path and scalar tails
// work on any processor. The exponent is rebiased from 15 to 127 and the 10 mantissa bits move up
// by 13 to the top of the float's 23.
float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000u) << 16;
    uint32_t exponent = (h >> 10) & 0x1fu;
    uint32_t mantissa = h & 0x3ffu;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: renormalise
            // A half subnormal has no implicit leading 1, so the mantissa is shifted up until bit
            // 10 is set, lowering the exponent once per shift, and that bit is then dropped.
            // Example: mantissa 1 shifts ten times, the exponent ends at 113 − 10 = 103, and the
            // float is 2^(103 − 127) = 2^−24.
            exponent = 127 - 15 + 1;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                --exponent;
            }
            mantissa &= 0x3ffu;
            bits = sign | (exponent << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1f) {
        // Infinity and NaN keep their mantissa bits, so a NaN stays a NaN and infinity stays
        // infinity.
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Narrows a float to a half with round-to-nearest-even, the same rounding the F16C conversion in
// toHalvesAvx2 uses, so scalar tails agree with the vector part of a row.
uint16_t floatToHalf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t absolute = bits & 0x7fffffffu;
    // A NaN gets one mantissa bit forced on so it cannot turn into infinity when its low mantissa
    // bits are dropped.
    if (absolute >= 0x7f800000u) // infinity or NaN
        return uint16_t(sign | 0x7c00u | (absolute > 0x7f800000u ? 0x200u : 0u));
    if (absolute >= 0x477ff000u) // rounds past the largest half
        return uint16_t(sign | 0x7c00u);
    if (absolute < 0x38800000u) { // subnormal half (or zero): add as a float to round
        float magnitude;
        std::memcpy(&magnitude, &absolute, sizeof magnitude);
        // Adding 0.5 moves the value into a range where the float's own rounding drops exactly the
        // bits a half subnormal cannot hold; subtracting the bit pattern of 0.5 then leaves the
        // rounded half mantissa in the low bits. Zero gives 0.5, whose pattern subtracts to 0.
        magnitude += 0.5f;
        uint32_t rounded;
        std::memcpy(&rounded, &magnitude, sizeof rounded);
        return uint16_t(sign | (rounded - 0x3f000000u));
    }
    // Normal range: the addition rebiases the exponent and rounds at the 13 bits the shift
    // removes, and adding the lowest kept bit makes an exact tie round to the even neighbour; a
    // carry out of the mantissa moves into the exponent field.
    const uint32_t odd = (absolute >> 13) & 1u;
    return uint16_t(sign | ((absolute + 0xc8000fffu + odd) >> 13));
}

namespace {

// ---- portable code ----------------------------------------------------------------------------

void widenRowPortable(const WhisperWeight& w, long r, float* out)
{
    // Reference decoder for every stored format, used whenever no vector path applies. Layouts
    // read here: f32 and f16 plain; a q8_0 block is a half scale followed by 32 signed bytes; a
    // q5_0 block is a half scale, 32 fifth bits and 16 bytes of nibbles.
    const uint8_t* row = w.row(r);
    switch (w.type) {
    case WhisperWeightType::F32:
        std::memcpy(out, row, size_t(w.cols) * 4);
        return;
    case WhisperWeightType::F16:
        for (long c = 0; c < w.cols; ++c) {
            uint16_t h;
            std::memcpy(&h, row + 2 * c, 2);
            out[c] = halfToFloat(h);
        }
        return;
    case WhisperWeightType::Q8_0:
        for (long b = 0; b < w.cols / kWhisperQuantBlock; ++b) {
            const uint8_t* block = row + size_t(b) * kQ8_0BlockBytes;
            uint16_t h;
            std::memcpy(&h, block, 2);
            const float scale = halfToFloat(h);
            for (int j = 0; j < 32; ++j)
                out[b * 32 + j] = float(int8_t(block[2 + j])) * scale;
        }
        return;
    case WhisperWeightType::Q5_0:
        for (long b = 0; b < w.cols / kWhisperQuantBlock; ++b) {
            const uint8_t* block = row + size_t(b) * kQ5_0BlockBytes;
            uint16_t h;
            std::memcpy(&h, block, 2);
            const float scale = halfToFloat(h);
            uint32_t high;
            std::memcpy(&high, block + 2, 4);
            const uint8_t* nibbles = block + 6;
            for (int j = 0; j < 16; ++j) {
                // Byte j holds value j in its low nibble and value j + 16 in its high one; bits j
                // and j + 16 of `high` supply their fifth bits, and subtracting 16 centres the
                // range at −16…15. Example: nibble 3 with its bit clear gives 3 − 16 = −13 times
                // the scale.
                const int low = (nibbles[j] & 0x0f) | int((high >> j) & 1u) << 4;
                const int up = (nibbles[j] >> 4) | int((high >> (j + 16)) & 1u) << 4;
                out[b * 32 + j] = float(low - 16) * scale;
                out[b * 32 + j + 16] = float(up - 16) * scale;
            }
        }
        return;
    }
}

// Widens one weight row at a time and uses it for all n rows of x, so each stored row is decoded
// once per call however many rows x has. y is row-major with leading dimension ldy, output o goes
// to column o, and with `accumulate` the sum is added to what y already holds.
void dotRowsPortable(const WhisperWeight& w, long o0, long o1, const float* x, int n, float* y, long ldy, bool accumulate)
{
    std::vector<float> widened(size_t(w.cols));
    for (long o = o0; o < o1; ++o) {
        widenRowPortable(w, o, widened.data());
        for (int i = 0; i < n; ++i) {
            const float* xi = x + size_t(i) * size_t(w.cols);
            float sum = 0.0f;
            for (long c = 0; c < w.cols; ++c)
                sum += xi[c] * widened[c];
            float& out = y[size_t(i) * size_t(ldy) + size_t(o)];
            out = accumulate ? out + sum : sum;
        }
    }
}

// Two passes, mean then population variance (divided by d, not d − 1), with 1e-5 added before the
// square root; a constant row therefore gives exactly beta rather than a division by zero.
void layerNormPortable(const float* x, int d, const float* gamma, const float* beta, float* y)
{
    float mean = 0.0f;
    for (int c = 0; c < d; ++c)
        mean += x[c];
    mean /= float(d);
    float var = 0.0f;
    for (int c = 0; c < d; ++c)
        var += (x[c] - mean) * (x[c] - mean);
    var /= float(d);
    const float scale = 1.0f / std::sqrt(var + 1e-5f);
    for (int c = 0; c < d; ++c)
        y[c] = (x[c] - mean) * scale * gamma[c] + beta[c];
}

// The exact erf form. The vector GELUs use an approximation but call this for their tail elements,
// so the last count mod 8 (or mod 16) values of a row are computed exactly.
inline float geluScalar(float v)
{
    return 0.5f * v * (1.0f + std::erf(v * float(M_SQRT1_2)));
}

// bias may be null, in which case GELU is applied to x alone, in place.
void biasGeluPortable(float* x, const float* bias, long count)
{
    for (long i = 0; i < count; ++i)
        x[i] = geluScalar(x[i] + (bias ? bias[i] : 0.0f));
}

// Normalises only the first `visible` entries and zeroes the rest up to `count`, which is how a
// causal mask is applied. The maximum is subtracted before exp so large scores cannot overflow,
// and scale multiplies that difference. With visible 0 the whole row becomes 0.
void softmaxPortable(float* row, int visible, int count, float scale = 1.0f)
{
    float maxValue = -std::numeric_limits<float>::infinity();
    for (int j = 0; j < visible; ++j)
        maxValue = std::max(maxValue, row[j]);
    float sum = 0.0f;
    for (int j = 0; j < visible; ++j) {
        row[j] = std::exp(scale * (row[j] - maxValue));
        sum += row[j];
    }
    const float inverse = 1.0f / sum;
    for (int j = 0; j < visible; ++j)
        row[j] *= inverse;
    std::fill(row + visible, row + count, 0.0f);
}

float dotPortable(const float* a, const float* b, long count)
{
    float sum = 0.0f;
    for (long i = 0; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

// When beta is 0, y is overwritten without being read, so a NaN or infinity already in y does not
// reach the result (0 · NaN would be NaN).
void scaleAddPortable(float alpha, const float* x, float beta, float* y, long count)
{
    for (long i = 0; i < count; ++i)
        y[i] = (beta == 0.0f ? 0.0f : beta * y[i]) + alpha * x[i];
}

// Shifting by the maximum keeps every exponential at most 1. If every value is −∞, or count is 0,
// it returns −∞ directly, since −∞ − (−∞) would give NaN.
float logSumExpPortable(const float* x, long count)
{
    float maxValue = -std::numeric_limits<float>::infinity();
    for (long i = 0; i < count; ++i)
        maxValue = std::max(maxValue, x[i]);
    if (maxValue == -std::numeric_limits<float>::infinity())
        return maxValue;
    float sum = 0.0f;
    for (long i = 0; i < count; ++i)
        sum += std::exp(x[i] - maxValue);
    return maxValue + std::log(sum);
}

// Overloads that let the attention templates read a cache held either as floats or as fp16 halves
// with one body of code.
inline float cacheValue(float v)
{
    return v;
}

inline float cacheValue(uint16_t h)
{
    return halfToFloat(h);
}

// A panel covers P consecutive positions and stores dh rows of P values: component c of position
// j0 + l is at panel[c·P + l]. All P lanes are accumulated even in the last partial panel, so that
// panel must be fully allocated; only lanes below count are written. Scores leave already
// multiplied by scale.
template <typename T>
void keyScoresPortable(const float* q, int n, long ldq, const T* keyPanels, int dh, int count, float scale,
                       float* scores, long ldScores)
{
    constexpr int P = kWhisperKeyPanel;
    const size_t panelFloats = size_t(dh) * P;
    for (int i = 0; i < n; ++i) {
        const float* query = q + size_t(i) * size_t(ldq);
        for (int j0 = 0; j0 < count; j0 += P) {
            const T* panel = keyPanels + size_t(j0 / P) * panelFloats;
            float acc[P] = {};
            for (int c = 0; c < dh; ++c)
                for (int l = 0; l < P; ++l)
                    acc[l] += query[c] * cacheValue(panel[size_t(c) * P + size_t(l)]);
            const int lanes = std::min(P, count - j0);
            for (int l = 0; l < lanes; ++l)
                scores[size_t(i) * size_t(ldScores) + size_t(j0 + l)] = scale * acc[l];
        }
    }
}

// Values are plain rows [position][dh]; output row i is the weighted sum of the first count value
// rows with row i's weights, cleared first so nothing previously in out is accumulated into.
template <typename T>
void weightedValuesPortable(const float* weights, int n, long ldWeights, const T* values, int dh, int count,
                            float* out, long ldOut)
{
    for (int i = 0; i < n; ++i) {
        const float* w = weights + size_t(i) * size_t(ldWeights);
        float* result = out + size_t(i) * size_t(ldOut);
        std::fill(result, result + dh, 0.0f);
        for (int j = 0; j < count; ++j) {
            const T* value = values + size_t(j) * size_t(dh);
            for (int c = 0; c < dh; ++c)
                result[c] += w[j] * cacheValue(value[c]);
        }
    }
}

// ---- AVX2 / FMA / F16C ------------------------------------------------------------------------

#define OSTREVANE_AVX2 __attribute__((target("avx2,fma,f16c")))

// These functions carry a target attribute, so they compile to AVX2 code inside an otherwise
// generic file and may run only after a level check. The sum folds the upper 128 bits onto the
// lower, then the upper pair onto the lower pair, then lane 1 onto lane 0.
OSTREVANE_AVX2 inline float horizontalSum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Same folding as horizontalSum with max; used for the softmax and log-sum-exp shift.
OSTREVANE_AVX2 inline float horizontalMax(__m256 v)
{
    __m128 s = _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_max_ps(s, _mm_movehl_ps(s, s));
    s = _mm_max_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// e^x to about 2 ulp over the float range (Cephes' polynomial); flushes to 0 far below.
OSTREVANE_AVX2 inline __m256 expAvx2(__m256 x)
{
    // Inputs below −87 are remembered and forced to 0 at the end. The clamp keeps the rounded
    // integer part small enough that adding 127 and shifting it into the exponent field builds a
    // finite power of two. x is reduced by that integer times a constant held in a high and a low
    // part, so the remainder keeps its low bits before the polynomial.
    const __m256 tooSmall = _mm256_cmp_ps(x, _mm256_set1_ps(-87.0f), _CMP_LT_OQ);
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.3762626647949f));
    const __m256 fx = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                      _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500E-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073E-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894E-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459E-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201E-1f));
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    const __m256i exponent = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(fx), _mm256_set1_epi32(127)), 23);
    const __m256 result = _mm256_mul_ps(y, _mm256_castsi256_ps(exponent));
    return _mm256_andnot_ps(tooSmall, result);
}

// The exact GELU, 0.5·v·(1 + erf(v/√2)), with erf from Abramowitz & Stegun 7.1.26 (|error| < 1.5e-7).
OSTREVANE_AVX2 inline __m256 geluAvx2(__m256 v)
{
    // erf is odd, so the approximation runs on |z| and the sign bit of z is ORed back; erf(|z|) =
    // 1 − p(t)·e^(−z²) with t = 1/(1 + 0.3275911·|z|).
    const __m256 z = _mm256_mul_ps(v, _mm256_set1_ps(float(M_SQRT1_2)));
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_andnot_ps(signMask, z);
    const __m256 t = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_fmadd_ps(a, _mm256_set1_ps(0.3275911f), _mm256_set1_ps(1.0f)));
    __m256 p = _mm256_set1_ps(1.061405429f);
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
    p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
    p = _mm256_mul_ps(p, t);
    const __m256 e = expAvx2(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(a, a)));
    __m256 erfAbs = _mm256_fnmadd_ps(p, e, _mm256_set1_ps(1.0f));
    const __m256 erfValue = _mm256_or_ps(erfAbs, _mm256_and_ps(z, signMask));
    return _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), v), _mm256_add_ps(_mm256_set1_ps(1.0f), erfValue));
}

// Eight halves (16 bytes) to eight floats with the F16C conversion.
OSTREVANE_AVX2 inline __m256 loadHalves(const uint8_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// A quantised block starts with its scale as a half; memcpy avoids an unaligned read.
OSTREVANE_AVX2 inline float blockScale(const uint8_t* block)
{
    uint16_t h;
    std::memcpy(&h, block, 2);
    return _cvtsh_ss(h);
}

// 32 signed bytes as four vectors of eight floats, scaled.
OSTREVANE_AVX2 inline void bytesToFloats(__m256i bytes, __m256 scale, __m256 out[4])
{
    // cvtepi8_epi32 reads only the low eight bytes of its argument, so each 16-byte half is
    // converted as is and again shifted down by eight bytes to reach its bytes 8–15.
    const __m128i lo = _mm256_castsi256_si128(bytes);
    const __m128i hi = _mm256_extracti128_si256(bytes, 1);
    out[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo)), scale);
    out[1] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(lo, 8))), scale);
    out[2] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi)), scale);
    out[3] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_srli_si128(hi, 8))), scale);
}

// The 32 values of a q5_0 block as signed bytes (-16 … 15).
OSTREVANE_AVX2 inline __m256i q5Bytes(const uint8_t* block)
{
    uint32_t high;
    std::memcpy(&high, block + 2, 4);
    const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 6));
    const __m128i lowNibbles = _mm_and_si128(packed, _mm_set1_epi8(0x0f));
    // The 16-bit shift carries the neighbouring byte's low bits into each byte's upper nibble, so
    // the mask is needed afterwards. Low nibbles go to the lower 128 bits and high nibbles to the
    // upper, so byte j of the 256-bit vector is value j.
    const __m128i highNibbles = _mm_and_si128(_mm_srli_epi16(packed, 4), _mm_set1_epi8(0x0f));
    const __m256i nibbles = _mm256_set_m128i(highNibbles, lowNibbles);
    // Byte j takes bit j of `high`: spread its bytes, then test one bit per byte.
    const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32(int(high)),
                                               _mm256_set_epi64x(0x0303030303030303, 0x0202020202020202,
                                                                 0x0101010101010101, 0x0000000000000000));
    const __m256i bitOfByte = _mm256_set1_epi64x(int64_t(0x8040201008040201ull));
    const __m256i isSet = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bitOfByte), bitOfByte);
    // isSet is 0xff in every byte whose bit is set; keeping only 0x10 of it and ORing onto the
    // nibble forms the 5-bit value, and subtracting 16 gives −16…15 as in widenRowPortable.
    const __m256i fifth = _mm256_and_si256(isSet, _mm256_set1_epi8(0x10));
    return _mm256_sub_epi8(_mm256_or_si256(nibbles, fifth), _mm256_set1_epi8(16));
}

// Columns [32·b, 32·b + 32) of a row as four vectors.
template <WhisperWeightType Type>
OSTREVANE_AVX2 inline void loadBlock(const uint8_t* row, long b, __m256 out[4])
{
    // Type is a template argument, so each instantiation holds one branch. An F16 block of 32
    // columns is 64 bytes; quantised blocks are addressed by their own block sizes.
    if constexpr (Type == WhisperWeightType::F32) {
        const float* p = reinterpret_cast<const float*>(row) + b * 32;
        for (int k = 0; k < 4; ++k)
            out[k] = _mm256_loadu_ps(p + 8 * k);
    } else if constexpr (Type == WhisperWeightType::F16) {
        const uint8_t* p = row + size_t(b) * 64;
        for (int k = 0; k < 4; ++k)
            out[k] = loadHalves(p + 16 * k);
    } else if constexpr (Type == WhisperWeightType::Q8_0) {
        const uint8_t* block = row + size_t(b) * kQ8_0BlockBytes;
        bytesToFloats(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2)), _mm256_set1_ps(blockScale(block)),
                      out);
    } else {
        const uint8_t* block = row + size_t(b) * kQ5_0BlockBytes;
        bytesToFloats(q5Bytes(block), _mm256_set1_ps(blockScale(block)), out);
    }
}

// Writes rows r0 … r1 − 1 contiguously into out, row r at offset (r − r0)·cols. Needs cols to be a
// multiple of 32, which widenRows checks before choosing it.
template <WhisperWeightType Type>
OSTREVANE_AVX2 void widenRowsAvx2(const WhisperWeight& w, long r0, long r1, float* out)
{
    const long blocks = w.cols / 32;
    for (long r = r0; r < r1; ++r) {
        const uint8_t* row = w.row(r);
        float* dst = out + size_t(r - r0) * size_t(w.cols);
        for (long b = 0; b < blocks; ++b) {
            __m256 v[4];
            loadBlock<Type>(row, b, v);
            for (int k = 0; k < 4; ++k)
                _mm256_storeu_ps(dst + b * 32 + 8 * k, v[k]);
        }
    }
}

// N rows of x against R rows of w (`apart` rows from each other), from row o; two accumulators
// per pair keep the FMA units busy.
template <WhisperWeightType Type, int R, int N>
OSTREVANE_AVX2 void dotRowsAvx2(const WhisperWeight& w, long o, long apart, const float* x, float* y, long ldy,
                                bool accumulate)
{
    // Each 32-column block of a weight row is decoded once into four vectors and reused for all N
    // rows of x; the four vectors alternate between two accumulators. The rows read are o, o +
    // apart, …, o + (R − 1)·apart, and their sums land in those columns of y.
    const long blocks = w.cols / 32;
    const size_t stride = size_t(w.cols);
    const uint8_t* rows[R];
    for (int r = 0; r < R; ++r)
        rows[r] = w.row(o + r * apart);
    __m256 acc[R][N][2];
    for (int r = 0; r < R; ++r)
        for (int i = 0; i < N; ++i)
            acc[r][i][0] = acc[r][i][1] = _mm256_setzero_ps();
    for (long b = 0; b < blocks; ++b) {
        for (int r = 0; r < R; ++r) {
            __m256 v[4];
            loadBlock<Type>(rows[r], b, v);
            for (int i = 0; i < N; ++i) {
                const float* xi = x + i * stride + b * 32;
                acc[r][i][0] = _mm256_fmadd_ps(v[0], _mm256_loadu_ps(xi), acc[r][i][0]);
                acc[r][i][1] = _mm256_fmadd_ps(v[1], _mm256_loadu_ps(xi + 8), acc[r][i][1]);
                acc[r][i][0] = _mm256_fmadd_ps(v[2], _mm256_loadu_ps(xi + 16), acc[r][i][0]);
                acc[r][i][1] = _mm256_fmadd_ps(v[3], _mm256_loadu_ps(xi + 24), acc[r][i][1]);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int i = 0; i < N; ++i) {
            const float sum = horizontalSum(_mm256_add_ps(acc[r][i][0], acc[r][i][1]));
            float& out = y[size_t(i) * size_t(ldy) + size_t(o + r * apart)];
            out = accumulate ? out + sum : sum;
        }
}

// Rows [o0, o1) of w in parts read as streams of their own, as on AVX-512 (see dotRowsAvx512Rows);
// with sixteen vector registers, three or four rows of x leave room for one part only.
template <WhisperWeightType Type, int N>
OSTREVANE_AVX2 void dotRowsAvx2Rows(const WhisperWeight& w, long o0, long o1, const float* x, float* y, long ldy,
                                    bool accumulate)
{
    constexpr int S = N == 1 ? 4 : N == 2 ? 2 : 1;
    constexpr long kLeastPart = 32;
    long o = o0;
    // Example with N = 1 (S = 4): o0 = 0, o1 = 1030 gives part = 257, so rows 0–256 run together
    // with 257–513, 514–770 and 771–1027, and rows 1028 and 1029 one at a time below. A range
    // shorter than S·32 rows runs entirely one row at a time.
    const long part = (o1 - o0) / S;
    if (part >= kLeastPart) {
        for (; o < o0 + part; ++o)
            dotRowsAvx2<Type, S, N>(w, o, part, x, y, ldy, accumulate);
        o = o0 + S * part;
    }
    for (; o < o1; ++o)
        dotRowsAvx2<Type, 1, N>(w, o, 1, x, y, ldy, accumulate);
}

// Rows of x go in groups of four, then one call for a remaining three, two or one. Each group
// reads the whole weight range again, so n = 7 reads the weights twice (N = 4, then N = 3).
template <WhisperWeightType Type>
void dotRowsTyped(const WhisperWeight& w, long o0, long o1, const float* x, int n, float* y, long ldy, bool accumulate)
{
    const size_t stride = size_t(w.cols);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        dotRowsAvx2Rows<Type, 4>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
    switch (n - i) {
    case 3:
        dotRowsAvx2Rows<Type, 3>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
        break;
    case 2:
        dotRowsAvx2Rows<Type, 2>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
        break;
    case 1:
        dotRowsAvx2Rows<Type, 1>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
        break;
    default:
        break;
    }
}

// Same arithmetic as layerNormPortable, eight columns at a time with scalar loops for the last d
// mod 8; the order of additions differs, so results can differ in the last bits.
OSTREVANE_AVX2 void layerNormAvx2(const float* x, int d, const float* gamma, const float* beta, float* y)
{
    const int vectorEnd = d & ~7;
    __m256 sum = _mm256_setzero_ps();
    for (int c = 0; c < vectorEnd; c += 8)
        sum = _mm256_add_ps(sum, _mm256_loadu_ps(x + c));
    float total = horizontalSum(sum);
    for (int c = vectorEnd; c < d; ++c)
        total += x[c];
    const float mean = total / float(d);
    const __m256 meanV = _mm256_set1_ps(mean);
    __m256 squares = _mm256_setzero_ps();
    for (int c = 0; c < vectorEnd; c += 8) {
        const __m256 centred = _mm256_sub_ps(_mm256_loadu_ps(x + c), meanV);
        squares = _mm256_fmadd_ps(centred, centred, squares);
    }
    float var = horizontalSum(squares);
    for (int c = vectorEnd; c < d; ++c)
        var += (x[c] - mean) * (x[c] - mean);
    var /= float(d);
    const float scale = 1.0f / std::sqrt(var + 1e-5f);
    const __m256 scaleV = _mm256_set1_ps(scale);
    for (int c = 0; c < vectorEnd; c += 8) {
        const __m256 normal = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + c), meanV), scaleV);
        _mm256_storeu_ps(y + c, _mm256_fmadd_ps(normal, _mm256_loadu_ps(gamma + c), _mm256_loadu_ps(beta + c)));
    }
    for (int c = vectorEnd; c < d; ++c)
        y[c] = (x[c] - mean) * scale * gamma[c] + beta[c];
}

// Bias is tested for null once per vector, as in the portable version.
OSTREVANE_AVX2 void biasGeluAvx2(float* x, const float* bias, long count)
{
    long i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256 v = _mm256_loadu_ps(x + i);
        if (bias)
            v = _mm256_add_ps(v, _mm256_loadu_ps(bias + i));
        _mm256_storeu_ps(x + i, geluAvx2(v));
    }
    for (; i < count; ++i)
        x[i] = geluScalar(x[i] + (bias ? bias[i] : 0.0f));
}

OSTREVANE_AVX2 void addBiasAvx2(float* x, const float* bias, long count)
{
    long i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(x + i, _mm256_add_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(bias + i)));
    for (; i < count; ++i)
        x[i] += bias[i];
}

// The vector part uses expAvx2 and the tail std::exp, so lanes past the last multiple of 8 use the
// exact exponential.
OSTREVANE_AVX2 void softmaxAvx2(float* row, int visible, int count, float scale = 1.0f)
{
    const int vectorEnd = visible & ~7;
    __m256 maxV = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    for (int j = 0; j < vectorEnd; j += 8)
        maxV = _mm256_max_ps(maxV, _mm256_loadu_ps(row + j));
    float maxValue = horizontalMax(maxV);
    for (int j = vectorEnd; j < visible; ++j)
        maxValue = std::max(maxValue, row[j]);
    const __m256 shift = _mm256_set1_ps(maxValue);
    const __m256 scaleV = _mm256_set1_ps(scale);
    __m256 sumV = _mm256_setzero_ps();
    for (int j = 0; j < vectorEnd; j += 8) {
        const __m256 e = expAvx2(_mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(row + j), shift), scaleV));
        _mm256_storeu_ps(row + j, e);
        sumV = _mm256_add_ps(sumV, e);
    }
    float sum = horizontalSum(sumV);
    for (int j = vectorEnd; j < visible; ++j) {
        row[j] = std::exp(scale * (row[j] - maxValue));
        sum += row[j];
    }
    const float inverse = 1.0f / sum;
    const __m256 inverseV = _mm256_set1_ps(inverse);
    for (int j = 0; j < vectorEnd; j += 8)
        _mm256_storeu_ps(row + j, _mm256_mul_ps(_mm256_loadu_ps(row + j), inverseV));
    for (int j = vectorEnd; j < visible; ++j)
        row[j] *= inverse;
    std::fill(row + visible, row + count, 0.0f);
}

// Four independent accumulators over 32 floats per step; a remainder in multiples of 8 goes to
// acc[0] and the last count mod 8 values are added as scalars.
OSTREVANE_AVX2 float dotAvx2(const float* a, const float* b, long count)
{
    __m256 acc[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    long i = 0;
    for (; i + 32 <= count; i += 32)
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8 * k), _mm256_loadu_ps(b + i + 8 * k), acc[k]);
    for (; i + 8 <= count; i += 8)
        acc[0] = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc[0]);
    float sum = horizontalSum(_mm256_add_ps(_mm256_add_ps(acc[0], acc[1]), _mm256_add_ps(acc[2], acc[3])));
    for (; i < count; ++i)
        sum += a[i] * b[i];
    return sum;
}

OSTREVANE_AVX2 void scaleAddAvx2(float alpha, const float* x, float beta, float* y, long count)
{
    const __m256 a = _mm256_set1_ps(alpha);
    long i = 0;
    if (beta == 0.0f) {
        for (; i + 8 <= count; i += 8)
            _mm256_storeu_ps(y + i, _mm256_mul_ps(a, _mm256_loadu_ps(x + i)));
    } else {
        const __m256 b = _mm256_set1_ps(beta);
        for (; i + 8 <= count; i += 8)
            _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + i), _mm256_mul_ps(b, _mm256_loadu_ps(y + i))));
    }
    for (; i < count; ++i)
        y[i] = (beta == 0.0f ? 0.0f : beta * y[i]) + alpha * x[i];
}

OSTREVANE_AVX2 inline __m256 load8(const float* p)
{
    return _mm256_loadu_ps(p);
}

OSTREVANE_AVX2 inline __m256 load8(const uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The first `left` of 8 values (none when left <= 0), the rest 0.
OSTREVANE_AVX2 inline __m256 load8Partial(const float* p, __m256i mask, int)
{
    // For floats the mask carries the count. For halves AVX2 has no masked 16-bit load, so the
    // overload below copies the first `left` values into a zeroed aligned buffer, never reading
    // past the last value.
    return _mm256_maskload_ps(p, mask);
}

OSTREVANE_AVX2 inline __m256 load8Partial(const uint16_t* p, __m256i, int left)
{
    alignas(16) uint16_t halves[8] = {};
    std::copy_n(p, std::clamp(left, 0, 8), halves);
    return _mm256_cvtph_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(halves)));
}

// N query rows against B key panels: every panel row loaded once serves all N queries.
template <int N, int B, typename T>
OSTREVANE_AVX2 void keyScoresAvx2(const float* q, long ldq, const T* panel, size_t panelFloats, int dh, int j0,
                                  int count, float scale, float* scores, long ldScores)
{
    // Each panel row is read as two eight-lane vectors, so a panel is treated as 16 positions
    // wide. Each query coefficient is broadcast once and multiplied into all B panels.
    constexpr int P = kWhisperKeyPanel;
    __m256 acc[N][B][2];
    for (int i = 0; i < N; ++i)
        for (int b = 0; b < B; ++b)
            acc[i][b][0] = acc[i][b][1] = _mm256_setzero_ps();
    for (int c = 0; c < dh; ++c) {
        __m256 k[B][2];
        for (int b = 0; b < B; ++b) {
            const T* row = panel + size_t(b) * panelFloats + size_t(c) * P;
            k[b][0] = load8(row);
            k[b][1] = load8(row + 8);
        }
        for (int i = 0; i < N; ++i) {
            const __m256 qv = _mm256_broadcast_ss(q + size_t(i) * size_t(ldq) + size_t(c));
            for (int b = 0; b < B; ++b) {
                acc[i][b][0] = _mm256_fmadd_ps(qv, k[b][0], acc[i][b][0]);
                acc[i][b][1] = _mm256_fmadd_ps(qv, k[b][1], acc[i][b][1]);
            }
        }
    }
    const __m256 scaleV = _mm256_set1_ps(scale);
    for (int i = 0; i < N; ++i)
        for (int b = 0; b < B; ++b) {
            const int j = j0 + b * P;
            float* dst = scores + size_t(i) * size_t(ldScores) + size_t(j);
            const __m256 low = _mm256_mul_ps(acc[i][b][0], scaleV);
            const __m256 high = _mm256_mul_ps(acc[i][b][1], scaleV);
            // A full panel is stored directly; the last one goes through a stack buffer so nothing
            // is written at or past count.
            if (count - j >= P) {
                _mm256_storeu_ps(dst, low);
                _mm256_storeu_ps(dst + 8, high);
            } else { // the last panel: only the positions that exist
                alignas(32) float lanes[P];
                _mm256_store_ps(lanes, low);
                _mm256_store_ps(lanes + 8, high);
                std::copy_n(lanes, count - j, dst);
            }
        }
}

// One query against a head's panels read front to back as one stream (see keyScoresAvx512Single).
template <typename T>
OSTREVANE_AVX2 void keyScoresAvx2Single(const float* q, const T* keyPanels, int dh, int count, float scale,
                                        float* scores)
{
    // Two sets of sums, over even and odd rows c of a panel, keep consecutive multiply-adds
    // independent and are added at the end; an odd dh leaves one row for the tail loop.
    constexpr int P = kWhisperKeyPanel;
    const size_t panelFloats = size_t(dh) * P;
    const int panels = (count + P - 1) / P;
    const __m256 scaleV = _mm256_set1_ps(scale);
    for (int p = 0; p < panels; ++p) {
        const T* panel = keyPanels + size_t(p) * panelFloats;
        __m256 acc[2][2] = {{_mm256_setzero_ps(), _mm256_setzero_ps()}, {_mm256_setzero_ps(), _mm256_setzero_ps()}};
        int c = 0;
        for (; c + 2 <= dh; c += 2)
            for (int u = 0; u < 2; ++u) {
                const __m256 qv = _mm256_broadcast_ss(q + c + u);
                const T* row = panel + size_t(c + u) * P;
                acc[u][0] = _mm256_fmadd_ps(qv, load8(row), acc[u][0]);
                acc[u][1] = _mm256_fmadd_ps(qv, load8(row + 8), acc[u][1]);
            }
        for (; c < dh; ++c) {
            const __m256 qv = _mm256_broadcast_ss(q + c);
            const T* row = panel + size_t(c) * P;
            acc[0][0] = _mm256_fmadd_ps(qv, load8(row), acc[0][0]);
            acc[0][1] = _mm256_fmadd_ps(qv, load8(row + 8), acc[0][1]);
        }
        const __m256 low = _mm256_mul_ps(_mm256_add_ps(acc[0][0], acc[1][0]), scaleV);
        const __m256 high = _mm256_mul_ps(_mm256_add_ps(acc[0][1], acc[1][1]), scaleV);
        const int j = p * P;
        float* dst = scores + j;
        if (count - j >= P) {
            _mm256_storeu_ps(dst, low);
            _mm256_storeu_ps(dst + 8, high);
        } else { // the last panel: only the positions that exist
            alignas(32) float lanes[P];
            _mm256_store_ps(lanes, low);
            _mm256_store_ps(lanes + 8, high);
            std::copy_n(lanes, count - j, dst);
        }
    }
}

template <int N, typename T>
OSTREVANE_AVX2 void keyScoresAvx2Rows(const float* q, long ldq, const T* keyPanels, int dh, int count, float scale,
                                      float* scores, long ldScores)
{
    constexpr int P = kWhisperKeyPanel;
    // One query takes the single-stream kernel; otherwise panels go two at a time and a last odd
    // panel alone.
    if constexpr (N == 1)
        return keyScoresAvx2Single(q, keyPanels, dh, count, scale, scores);
    const size_t panelFloats = size_t(dh) * P;
    const int panels = (count + P - 1) / P;
    int p = 0;
    for (; p + 2 <= panels; p += 2)
        keyScoresAvx2<N, 2, T>(q, ldq, keyPanels + size_t(p) * panelFloats, panelFloats, dh, p * P, count, scale, scores,
                            ldScores);
    for (; p < panels; ++p)
        keyScoresAvx2<N, 1, T>(q, ldq, keyPanels + size_t(p) * panelFloats, panelFloats, dh, p * P, count, scale, scores,
                            ldScores);
}

// N rows of weights over 32 columns of the values at a time (masked past dh when not Full).
template <int N, bool Full, typename T>
OSTREVANE_AVX2 void weightedValuesAvx2(const float* weights, long ldWeights, const T* values, int dh, int c0,
                                       int count, float* out, long ldOut)
{
    // masks[k] has lane l set when column c0 + 8k + l < dh. Example dh = 40 at c0 = 32: masks[0]
    // is full and masks[1]–[3] empty, so only the last eight columns are read and written.
    __m256i masks[4];
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    for (int k = 0; k < 4; ++k)
        masks[k] = _mm256_cmpgt_epi32(_mm256_set1_epi32(dh - c0 - 8 * k), lane);
    __m256 acc[N][4];
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < 4; ++k)
            acc[i][k] = _mm256_setzero_ps();
    for (int j = 0; j < count; ++j) {
        const T* value = values + size_t(j) * size_t(dh) + size_t(c0);
        __m256 v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = Full ? load8(value + 8 * k) : load8Partial(value + 8 * k, masks[k], dh - c0 - 8 * k);
        for (int i = 0; i < N; ++i) {
            const __m256 w = _mm256_broadcast_ss(weights + size_t(i) * size_t(ldWeights) + size_t(j));
            for (int k = 0; k < 4; ++k)
                acc[i][k] = _mm256_fmadd_ps(w, v[k], acc[i][k]);
        }
    }
    for (int i = 0; i < N; ++i) {
        float* dst = out + size_t(i) * size_t(ldOut) + size_t(c0);
        for (int k = 0; k < 4; ++k) {
            if (Full)
                _mm256_storeu_ps(dst + 8 * k, acc[i][k]);
            else
                _mm256_maskstore_ps(dst + 8 * k, masks[k], acc[i][k]);
        }
    }
}

template <int N, typename T>
OSTREVANE_AVX2 void weightedValuesAvx2Rows(const float* weights, long ldWeights, const T* values, int dh,
                                           int count, float* out, long ldOut)
{
    // dh = 64 runs two full passes; dh = 80 runs two full passes and one masked pass.
    for (int c0 = 0; c0 < dh; c0 += 32) {
        if (dh - c0 >= 32)
            weightedValuesAvx2<N, true, T>(weights, ldWeights, values, dh, c0, count, out, ldOut);
        else
            weightedValuesAvx2<N, false, T>(weights, ldWeights, values, dh, c0, count, out, ldOut);
    }
}

template <typename T>
OSTREVANE_AVX2 void keyScoresAvx2All(const float* q, int n, long ldq, const T* keyPanels, int dh, int count,
                                     float scale, float* scores, long ldScores)
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        keyScoresAvx2Rows<2, T>(q + size_t(i) * size_t(ldq), ldq, keyPanels, dh, count, scale,
                             scores + size_t(i) * size_t(ldScores), ldScores);
    if (i < n)
        keyScoresAvx2Rows<1, T>(q + size_t(i) * size_t(ldq), ldq, keyPanels, dh, count, scale,
                             scores + size_t(i) * size_t(ldScores), ldScores);
}

template <typename T>
OSTREVANE_AVX2 void weightedValuesAvx2All(const float* weights, int n, long ldWeights, const T* values, int dh,
                                          int count, float* out, long ldOut)
{
    int i = 0;
    for (; i + 2 <= n; i += 2)
        weightedValuesAvx2Rows<2, T>(weights + size_t(i) * size_t(ldWeights), ldWeights, values, dh, count,
                                  out + size_t(i) * size_t(ldOut), ldOut);
    if (i < n)
        weightedValuesAvx2Rows<1, T>(weights + size_t(i) * size_t(ldWeights), ldWeights, values, dh, count,
                                  out + size_t(i) * size_t(ldOut), ldOut);
}

OSTREVANE_AVX2 float logSumExpAvx2(const float* x, long count)
{
    // The vector part runs in steps of 16 with two sums so the exponentials do not wait on one
    // chain of adds; the last count mod 8 values use std::exp.
    const long vectorEnd = count & ~7L;
    __m256 maxV = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    for (long i = 0; i < vectorEnd; i += 8)
        maxV = _mm256_max_ps(maxV, _mm256_loadu_ps(x + i));
    float maxValue = horizontalMax(maxV);
    for (long i = vectorEnd; i < count; ++i)
        maxValue = std::max(maxValue, x[i]);
    if (maxValue == -std::numeric_limits<float>::infinity())
        return maxValue;
    const __m256 shift = _mm256_set1_ps(maxValue);
    __m256 sum0 = _mm256_setzero_ps(), sum1 = _mm256_setzero_ps();
    long i = 0;
    for (; i + 16 <= vectorEnd; i += 16) {
        sum0 = _mm256_add_ps(sum0, expAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift)));
        sum1 = _mm256_add_ps(sum1, expAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i + 8), shift)));
    }
    for (; i < vectorEnd; i += 8)
        sum0 = _mm256_add_ps(sum0, expAvx2(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift)));
    float sum = horizontalSum(_mm256_add_ps(sum0, sum1));
    for (; i < count; ++i)
        sum += std::exp(x[i] - maxValue);
    return maxValue + std::log(sum);
}

// ---- AVX-512 ----------------------------------------------------------------------------------

#define OSTREVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma,f16c")))

// Same method as expAvx2; maskz with the inverted mask zeroes the lanes that were below −87.
OSTREVANE_AVX512 inline __m512 exp512(__m512 x)
{
    const __mmask16 tooSmall = _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.0f), _CMP_LT_OQ);
    x = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-87.0f)), _mm512_set1_ps(88.3762626647949f));
    const __m512 fx = _mm512_roundscale_ps(_mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                           _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    x = _mm512_fnmadd_ps(fx, _mm512_set1_ps(0.693359375f), x);
    x = _mm512_fnmadd_ps(fx, _mm512_set1_ps(-2.12194440e-4f), x);
    __m512 y = _mm512_set1_ps(1.9875691500E-4f);
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.3981999507E-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(8.3334519073E-3f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(4.1665795894E-2f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(1.6666665459E-1f));
    y = _mm512_fmadd_ps(y, x, _mm512_set1_ps(5.0000001201E-1f));
    y = _mm512_fmadd_ps(y, _mm512_mul_ps(x, x), _mm512_add_ps(x, _mm512_set1_ps(1.0f)));
    const __m512i exponent = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(fx), _mm512_set1_epi32(127)), 23);
    const __m512 result = _mm512_mul_ps(y, _mm512_castsi512_ps(exponent));
    return _mm512_maskz_mov_ps(_knot_mask16(tooSmall), result);
}

// The same erf approximation as geluAvx2.
OSTREVANE_AVX512 inline __m512 gelu512(__m512 v)
{
    const __m512 z = _mm512_mul_ps(v, _mm512_set1_ps(float(M_SQRT1_2)));
    const __m512 a = _mm512_abs_ps(z);
    const __m512 t = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_fmadd_ps(a, _mm512_set1_ps(0.3275911f), _mm512_set1_ps(1.0f)));
    __m512 p = _mm512_set1_ps(1.061405429f);
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-1.453152027f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(1.421413741f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(-0.284496736f));
    p = _mm512_fmadd_ps(p, t, _mm512_set1_ps(0.254829592f));
    p = _mm512_mul_ps(p, t);
    const __m512 e = exp512(_mm512_sub_ps(_mm512_setzero_ps(), _mm512_mul_ps(a, a)));
    const __m512 erfAbs = _mm512_fnmadd_ps(p, e, _mm512_set1_ps(1.0f));
    const __m512 signBits = _mm512_and_ps(z, _mm512_set1_ps(-0.0f));
    const __m512 erfValue = _mm512_or_ps(erfAbs, signBits);
    return _mm512_mul_ps(_mm512_mul_ps(_mm512_set1_ps(0.5f), v), _mm512_add_ps(_mm512_set1_ps(1.0f), erfValue));
}

// Columns [32·b, 32·b + 32) of a row as two vectors.
template <WhisperWeightType Type>
OSTREVANE_AVX512 inline void loadBlock512(const uint8_t* row, long b, __m512 out[2])
{
    // Quantised blocks are decoded to 32 signed bytes as on AVX2, then each 16-byte half is
    // sign-extended to 16 int32 lanes and scaled.
    if constexpr (Type == WhisperWeightType::F32) {
        const float* p = reinterpret_cast<const float*>(row) + b * 32;
        out[0] = _mm512_loadu_ps(p);
        out[1] = _mm512_loadu_ps(p + 16);
    } else if constexpr (Type == WhisperWeightType::F16) {
        const uint8_t* p = row + size_t(b) * 64;
        out[0] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        out[1] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
    } else {
        __m256i bytes;
        const uint8_t* block;
        if constexpr (Type == WhisperWeightType::Q8_0) {
            block = row + size_t(b) * kQ8_0BlockBytes;
            bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 2));
        } else {
            block = row + size_t(b) * kQ5_0BlockBytes;
            bytes = q5Bytes(block);
        }
        const __m512 scale = _mm512_set1_ps(blockScale(block));
        out[0] = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_castsi256_si128(bytes))), scale);
        out[1] = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm256_extracti128_si256(bytes, 1))), scale);
    }
}

// Same output layout and 32-column requirement as widenRowsAvx2, two 16-lane stores per block.
template <WhisperWeightType Type>
OSTREVANE_AVX512 void widenRowsAvx512(const WhisperWeight& w, long r0, long r1, float* out)
{
    const long blocks = w.cols / 32;
    for (long r = r0; r < r1; ++r) {
        const uint8_t* row = w.row(r);
        float* dst = out + size_t(r - r0) * size_t(w.cols);
        for (long b = 0; b < blocks; ++b) {
            __m512 v[2];
            loadBlock512<Type>(row, b, v);
            _mm512_storeu_ps(dst + b * 32, v[0]);
            _mm512_storeu_ps(dst + b * 32 + 16, v[1]);
        }
    }
}

// R weight rows (`apart` rows from each other) against N rows of x at once, each pair with two
// accumulators (one per half of a 32-column block), so that a step with one row of x still has
// 2·R independent sums in flight.
template <WhisperWeightType Type, int R, int N>
OSTREVANE_AVX512 void dotRowsAvx512(const WhisperWeight& w, long o, const float* x, float* y, long ldy, bool accumulate,
                                    long apart = 1)
{
    const long blocks = w.cols / 32;
    const size_t stride = size_t(w.cols);
    const uint8_t* rows[R];
    for (int r = 0; r < R; ++r)
        rows[r] = w.row(o + r * apart);
    // Register use is 2·R·N accumulators, 2·R weight vectors and two x vectors: S = 4 with N = 2
    // needs 16 + 8 + 2 = 26 of 32, while four parts with N = 3 would need 34.
    __m512 acc[R][N][2];
    for (int r = 0; r < R; ++r)
        for (int i = 0; i < N; ++i)
            acc[r][i][0] = acc[r][i][1] = _mm512_setzero_ps();
    for (long b = 0; b < blocks; ++b) {
        __m512 v[R][2];
        for (int r = 0; r < R; ++r)
            loadBlock512<Type>(rows[r], b, v[r]);
        for (int i = 0; i < N; ++i) {
            const float* xi = x + i * stride + b * 32;
            const __m512 x0 = _mm512_loadu_ps(xi);
            const __m512 x1 = _mm512_loadu_ps(xi + 16);
            for (int r = 0; r < R; ++r) {
                acc[r][i][0] = _mm512_fmadd_ps(v[r][0], x0, acc[r][i][0]);
                acc[r][i][1] = _mm512_fmadd_ps(v[r][1], x1, acc[r][i][1]);
            }
        }
    }
    for (int r = 0; r < R; ++r)
        for (int i = 0; i < N; ++i) {
            const float sum = _mm512_reduce_add_ps(_mm512_add_ps(acc[r][i][0], acc[r][i][1]));
            float& out = y[size_t(i) * size_t(ldy) + size_t(o + r * apart)];
            out = accumulate ? out + sum : sum;
        }
}

template <WhisperWeightType Type, int N>
OSTREVANE_AVX512 void dotRowsAvx512Rows(const WhisperWeight& w, long o0, long o1, const float* x, float* y, long ldy,
                                        bool accumulate)
{
    // The rows in S parts, each read front to back as its own stream, a row of every part at a
    // time: one sequential stream left the core's memory bandwidth idle (a decoder step ran at
    // 4.7 ms, with four streams 3.6), while rows side by side (streams a row apart) ran at half
    // the rate of one stream. With many rows of x the sums would not fit the registers: fewer parts.
    constexpr int S = N <= 2 ? 4 : 2;
    constexpr long kLeastPart = 32;
    long o = o0;
    // Example with N = 3 (S = 2): rows 0–99 give part = 50, so rows 0–49 run paired with 50–99; a
    // range under 64 rows is done one row at a time.
    const long part = (o1 - o0) / S;
    if (part >= kLeastPart) {
        for (; o < o0 + part; ++o)
            dotRowsAvx512<Type, S, N>(w, o, x, y, ldy, accumulate, part);
        o = o0 + S * part;
    }
    for (; o < o1; ++o)
        dotRowsAvx512<Type, 1, N>(w, o, x, y, ldy, accumulate);
}

// Same grouping of x rows as dotRowsTyped: fours, then one call for the rest.
template <WhisperWeightType Type>
OSTREVANE_AVX512 void dotRowsTyped512(const WhisperWeight& w, long o0, long o1, const float* x, int n, float* y,
                                      long ldy, bool accumulate)
{
    const size_t stride = size_t(w.cols);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        dotRowsAvx512Rows<Type, 4>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
    switch (n - i) {
    case 3:
        dotRowsAvx512Rows<Type, 3>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
        break;
    case 2:
        dotRowsAvx512Rows<Type, 2>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
        break;
    case 1:
        dotRowsAvx512Rows<Type, 1>(w, o0, o1, x + i * stride, y + i * ldy, ldy, accumulate);
        break;
    default:
        break;
    }
}

// layerNormAvx2's method, sixteen columns at a time.
OSTREVANE_AVX512 void layerNormAvx512(const float* x, int d, const float* gamma, const float* beta, float* y)
{
    const int vectorEnd = d & ~15;
    __m512 sum = _mm512_setzero_ps();
    for (int c = 0; c < vectorEnd; c += 16)
        sum = _mm512_add_ps(sum, _mm512_loadu_ps(x + c));
    float total = _mm512_reduce_add_ps(sum);
    for (int c = vectorEnd; c < d; ++c)
        total += x[c];
    const float mean = total / float(d);
    const __m512 meanV = _mm512_set1_ps(mean);
    __m512 squares = _mm512_setzero_ps();
    for (int c = 0; c < vectorEnd; c += 16) {
        const __m512 centred = _mm512_sub_ps(_mm512_loadu_ps(x + c), meanV);
        squares = _mm512_fmadd_ps(centred, centred, squares);
    }
    float var = _mm512_reduce_add_ps(squares);
    for (int c = vectorEnd; c < d; ++c)
        var += (x[c] - mean) * (x[c] - mean);
    var /= float(d);
    const float scale = 1.0f / std::sqrt(var + 1e-5f);
    const __m512 scaleV = _mm512_set1_ps(scale);
    for (int c = 0; c < vectorEnd; c += 16) {
        const __m512 normal = _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(x + c), meanV), scaleV);
        _mm512_storeu_ps(y + c, _mm512_fmadd_ps(normal, _mm512_loadu_ps(gamma + c), _mm512_loadu_ps(beta + c)));
    }
    for (int c = vectorEnd; c < d; ++c)
        y[c] = (x[c] - mean) * scale * gamma[c] + beta[c];
}

// The last count mod 16 values go through geluScalar.
OSTREVANE_AVX512 void biasGeluAvx512(float* x, const float* bias, long count)
{
    long i = 0;
    for (; i + 16 <= count; i += 16) {
        __m512 v = _mm512_loadu_ps(x + i);
        if (bias)
            v = _mm512_add_ps(v, _mm512_loadu_ps(bias + i));
        _mm512_storeu_ps(x + i, gelu512(v));
    }
    for (; i < count; ++i)
        x[i] = geluScalar(x[i] + (bias ? bias[i] : 0.0f));
}

OSTREVANE_AVX512 void addBiasAvx512(float* x, const float* bias, long count)
{
    long i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_ps(x + i, _mm512_add_ps(_mm512_loadu_ps(x + i), _mm512_loadu_ps(bias + i)));
    for (; i < count; ++i)
        x[i] += bias[i];
}

// The first `visible` values turned into exp(scale · (x − max)); returns their sum.
OSTREVANE_AVX512 float softmaxNumeratorsAvx512(float* row, int visible, float scale)
{
    // Leaves the row unnormalised and returns the sum, so a caller can divide later or combine
    // sums from several parts; softmaxAvx512 divides straight away.
    const int vectorEnd = visible & ~15;
    __m512 maxV = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    for (int j = 0; j < vectorEnd; j += 16)
        maxV = _mm512_max_ps(maxV, _mm512_loadu_ps(row + j));
    float maxValue = _mm512_reduce_max_ps(maxV);
    for (int j = vectorEnd; j < visible; ++j)
        maxValue = std::max(maxValue, row[j]);
    const __m512 shift = _mm512_set1_ps(maxValue);
    const __m512 scaleV = _mm512_set1_ps(scale);
    __m512 sumV = _mm512_setzero_ps();
    for (int j = 0; j < vectorEnd; j += 16) {
        const __m512 e = exp512(_mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(row + j), shift), scaleV));
        _mm512_storeu_ps(row + j, e);
        sumV = _mm512_add_ps(sumV, e);
    }
    float sum = _mm512_reduce_add_ps(sumV);
    for (int j = vectorEnd; j < visible; ++j) {
        row[j] = std::exp(scale * (row[j] - maxValue));
        sum += row[j];
    }
    return sum;
}

OSTREVANE_AVX512 void softmaxAvx512(float* row, int visible, int count, float scale = 1.0f)
{
    const int vectorEnd = visible & ~15;
    const float inverse = 1.0f / softmaxNumeratorsAvx512(row, visible, scale);
    const __m512 inverseV = _mm512_set1_ps(inverse);
    for (int j = 0; j < vectorEnd; j += 16)
        _mm512_storeu_ps(row + j, _mm512_mul_ps(_mm512_loadu_ps(row + j), inverseV));
    for (int j = vectorEnd; j < visible; ++j)
        row[j] *= inverse;
    std::fill(row + visible, row + count, 0.0f);
}

OSTREVANE_AVX512 float dotAvx512(const float* a, const float* b, long count)
{
    __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
    long i = 0;
    for (; i + 64 <= count; i += 64)
        for (int k = 0; k < 4; ++k)
            acc[k] = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16 * k), _mm512_loadu_ps(b + i + 16 * k), acc[k]);
    for (; i + 16 <= count; i += 16)
        acc[0] = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), acc[0]);
    // The last count mod 16 values are loaded under a mask that zeroes the other lanes, so nothing
    // past a or b contributes and no scalar loop is needed; they go into acc[1], free once the
    // 64-step loop ends.
    if (i < count) {
        const __mmask16 tail = __mmask16((1u << (count - i)) - 1u);
        acc[1] = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(tail, a + i), _mm512_maskz_loadu_ps(tail, b + i), acc[1]);
    }
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3])));
}

OSTREVANE_AVX512 void scaleAddAvx512(float alpha, const float* x, float beta, float* y, long count)
{
    const __m512 a = _mm512_set1_ps(alpha);
    const __m512 b = _mm512_set1_ps(beta);
    // Every step uses a mask, full except possibly the last, so there is no scalar tail. With beta
    // 0 the y values are not loaded, as in the portable version.
    for (long i = 0; i < count; i += 16) {
        const __mmask16 mask = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1u);
        const __m512 xs = _mm512_maskz_loadu_ps(mask, x + i);
        const __m512 result = beta == 0.0f ? _mm512_mul_ps(a, xs)
                                           : _mm512_fmadd_ps(a, xs, _mm512_mul_ps(b, _mm512_maskz_loadu_ps(mask, y + i)));
        _mm512_mask_storeu_ps(y + i, mask, result);
    }
}

OSTREVANE_AVX512 float logSumExpAvx512(const float* x, long count)
{
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    __m512 maxV = _mm512_set1_ps(minusInfinity);
    for (long i = 0; i < count; i += 16) {
        const __mmask16 mask = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1u);
        // Masked-off lanes load −∞ so they cannot raise the maximum; in the tail below the same −∞
        // lanes reach exp512 below −87, which returns 0 for them, so they add nothing to the sum.
        maxV = _mm512_max_ps(maxV, _mm512_mask_loadu_ps(_mm512_set1_ps(minusInfinity), mask, x + i));
    }
    const float maxValue = _mm512_reduce_max_ps(maxV);
    if (maxValue == minusInfinity)
        return maxValue;
    const __m512 shift = _mm512_set1_ps(maxValue);
    __m512 sum0 = _mm512_setzero_ps(), sum1 = _mm512_setzero_ps();
    long i = 0;
    for (; i + 32 <= count; i += 32) {
        sum0 = _mm512_add_ps(sum0, exp512(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift)));
        sum1 = _mm512_add_ps(sum1, exp512(_mm512_sub_ps(_mm512_loadu_ps(x + i + 16), shift)));
    }
    for (; i < count; i += 16) {
        const __mmask16 mask = count - i >= 16 ? __mmask16(0xffff) : __mmask16((1u << (count - i)) - 1u);
        const __m512 e = exp512(_mm512_sub_ps(_mm512_mask_loadu_ps(_mm512_set1_ps(minusInfinity), mask, x + i), shift));
        sum0 = _mm512_add_ps(sum0, e);
    }
    return maxValue + std::log(_mm512_reduce_add_ps(_mm512_add_ps(sum0, sum1)));
}

// N query rows against B key panels: every panel row loaded once serves all N queries, and B
// panels give B independent sums per query (and B streams through the cache).
OSTREVANE_AVX512 inline __m512 load16(const float* p)
{
    return _mm512_loadu_ps(p);
}

OSTREVANE_AVX512 inline __m512 load16(const uint16_t* p)
{
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// Halves outside the mask load as zero bits, which convert to 0.0.
OSTREVANE_AVX512 inline __m512 load16Masked(__mmask16 mask, const float* p)
{
    return _mm512_maskz_loadu_ps(mask, p);
}

OSTREVANE_AVX512 inline __m512 load16Masked(__mmask16 mask, const uint16_t* p)
{
    return _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(mask, p));
}

template <int N, int B, typename T>
OSTREVANE_AVX512 void keyScoresAvx512(const float* q, long ldq, const T* panel, size_t panelFloats, int dh,
                                      int j0, int count, float scale, float* scores, long ldScores)
{
    constexpr int P = kWhisperKeyPanel;
    __m512 acc[N][B];
    for (int i = 0; i < N; ++i)
        for (int b = 0; b < B; ++b)
            acc[i][b] = _mm512_setzero_ps();
    for (int c = 0; c < dh; ++c) {
        __m512 k[B];
        for (int b = 0; b < B; ++b)
            k[b] = load16(panel + size_t(b) * panelFloats + size_t(c) * P);
        for (int i = 0; i < N; ++i) {
            const __m512 qv = _mm512_set1_ps(q[size_t(i) * size_t(ldq) + size_t(c)]);
            for (int b = 0; b < B; ++b)
                acc[i][b] = _mm512_fmadd_ps(qv, k[b], acc[i][b]);
        }
    }
    const __m512 scaleV = _mm512_set1_ps(scale);
    for (int i = 0; i < N; ++i)
        for (int b = 0; b < B; ++b) {
            const int j = j0 + b * P;
            // Each score vector is stored under a mask of the positions that exist, min(16, count
            // − j) lanes; example count = 40, last panel at j = 32 stores 8 lanes. A 16-bit mask
            // again means a panel of 16 positions.
            const int lanes = std::min(P, count - j);
            _mm512_mask_storeu_ps(scores + size_t(i) * size_t(ldScores) + size_t(j), __mmask16((1u << lanes) - 1u),
                                  _mm512_mul_ps(acc[i][b], scaleV));
        }
}

// One query (a decoder step's) against a head's panels, read front to back as one stream: panels
// side by side are streams a panel apart, and several streams read at once ran at half the rate
// of one. Four sums over alternate rows of a panel keep the multiply-adds independent.
template <typename T>
OSTREVANE_AVX512 void keyScoresAvx512Single(const float* q, const T* keyPanels, int dh, int count, float scale,
                                            float* scores)
{
    constexpr int P = kWhisperKeyPanel;
    const size_t panelFloats = size_t(dh) * P;
    const int panels = (count + P - 1) / P;
    const __m512 scaleV = _mm512_set1_ps(scale);
    for (int p = 0; p < panels; ++p) {
        const T* panel = keyPanels + size_t(p) * panelFloats;
        __m512 acc[4] = {_mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps(), _mm512_setzero_ps()};
        int c = 0;
        for (; c + 4 <= dh; c += 4)
            for (int u = 0; u < 4; ++u)
                acc[u] = _mm512_fmadd_ps(_mm512_set1_ps(q[c + u]), load16(panel + size_t(c + u) * P), acc[u]);
        // A head width that is not a multiple of 4 puts its last rows into acc[0]; dh = 64 leaves
        // none.
        for (; c < dh; ++c)
            acc[0] = _mm512_fmadd_ps(_mm512_set1_ps(q[c]), load16(panel + size_t(c) * P), acc[0]);
        const __m512 sum = _mm512_add_ps(_mm512_add_ps(acc[0], acc[1]), _mm512_add_ps(acc[2], acc[3]));
        const int j = p * P;
        const int lanes = std::min(P, count - j);
        _mm512_mask_storeu_ps(scores + j, __mmask16((1u << lanes) - 1u), _mm512_mul_ps(sum, scaleV));
    }
}

template <int N, typename T>
OSTREVANE_AVX512 void keyScoresAvx512Rows(const float* q, long ldq, const T* keyPanels, int dh, int count,
                                          float scale, float* scores, long ldScores)
{
    constexpr int P = kWhisperKeyPanel;
    if constexpr (N == 1)
        return keyScoresAvx512Single(q, keyPanels, dh, count, scale, scores);
    // Panels go four at a time, then two, then one; seven panels run as 4 + 2 + 1.
    constexpr int B = 4;
    const size_t panelFloats = size_t(dh) * P;
    const int panels = (count + P - 1) / P;
    int p = 0;
    for (; p + B <= panels; p += B)
        keyScoresAvx512<N, B, T>(q, ldq, keyPanels + size_t(p) * panelFloats, panelFloats, dh, p * P, count, scale,
                              scores, ldScores);
    for (; p + 2 <= panels; p += 2)
        keyScoresAvx512<N, 2, T>(q, ldq, keyPanels + size_t(p) * panelFloats, panelFloats, dh, p * P, count, scale,
                              scores, ldScores);
    for (; p < panels; ++p)
        keyScoresAvx512<N, 1, T>(q, ldq, keyPanels + size_t(p) * panelFloats, panelFloats, dh, p * P, count, scale,
                              scores, ldScores);
}

// N rows of weights over 64 columns of the values at a time; one row keeps two sets of sums
// (even and odd positions) so that it is not held up by the latency of its own adds.
template <int N, typename T>
OSTREVANE_AVX512 void weightedValuesAvx512(const float* weights, long ldWeights, const T* values, int dh, int c0,
                                           int count, float* out, long ldOut)
{
    // With N = 1 positions alternate between two sets of sums; an odd count leaves the last
    // position for the tail loop, which adds into set 0. A quarter of the 64 columns beyond dh
    // gets an empty mask, so it is neither read nor written.
    constexpr int S = N == 1 ? 2 : 1;
    __mmask16 masks[4];
    for (int k = 0; k < 4; ++k) {
        const int left = dh - c0 - 16 * k;
        masks[k] = left >= 16 ? __mmask16(0xffff) : left <= 0 ? __mmask16(0) : __mmask16((1u << left) - 1u);
    }
    __m512 acc[S][N][4];
    for (int s = 0; s < S; ++s)
        for (int i = 0; i < N; ++i)
            for (int k = 0; k < 4; ++k)
                acc[s][i][k] = _mm512_setzero_ps();
    int j = 0;
    for (; j + S <= count; j += S)
        for (int s = 0; s < S; ++s) {
            const T* value = values + size_t(j + s) * size_t(dh) + size_t(c0);
            __m512 v[4];
            for (int k = 0; k < 4; ++k)
                v[k] = load16Masked(masks[k], value + 16 * k);
            for (int i = 0; i < N; ++i) {
                const __m512 w = _mm512_set1_ps(weights[size_t(i) * size_t(ldWeights) + size_t(j + s)]);
                for (int k = 0; k < 4; ++k)
                    acc[s][i][k] = _mm512_fmadd_ps(w, v[k], acc[s][i][k]);
            }
        }
    for (; j < count; ++j) {
        const T* value = values + size_t(j) * size_t(dh) + size_t(c0);
        for (int k = 0; k < 4; ++k) {
            const __m512 v = load16Masked(masks[k], value + 16 * k);
            for (int i = 0; i < N; ++i)
                acc[0][i][k] = _mm512_fmadd_ps(_mm512_set1_ps(weights[size_t(i) * size_t(ldWeights) + size_t(j)]), v,
                                               acc[0][i][k]);
        }
    }
    for (int i = 0; i < N; ++i)
        for (int k = 0; k < 4; ++k) {
            __m512 sum = acc[0][i][k];
            for (int s = 1; s < S; ++s)
                sum = _mm512_add_ps(sum, acc[s][i][k]);
            _mm512_mask_storeu_ps(out + size_t(i) * size_t(ldOut) + size_t(c0) + 16 * k, masks[k], sum);
        }
}

template <typename T>
OSTREVANE_AVX512 void keyScoresAvx512All(const float* q, int n, long ldq, const T* keyPanels, int dh, int count,
                                         float scale, float* scores, long ldScores)
{
    int i = 0;
    // Queries go four at a time, then one call for the remaining three, two or one.
    for (; i + 4 <= n; i += 4)
        keyScoresAvx512Rows<4, T>(q + size_t(i) * size_t(ldq), ldq, keyPanels, dh, count, scale,
                               scores + size_t(i) * size_t(ldScores), ldScores);
    const float* rest = q + size_t(i) * size_t(ldq);
    float* restScores = scores + size_t(i) * size_t(ldScores);
    switch (n - i) {
    case 3:
        return keyScoresAvx512Rows<3, T>(rest, ldq, keyPanels, dh, count, scale, restScores, ldScores);
    case 2:
        return keyScoresAvx512Rows<2, T>(rest, ldq, keyPanels, dh, count, scale, restScores, ldScores);
    case 1:
        return keyScoresAvx512Rows<1, T>(rest, ldq, keyPanels, dh, count, scale, restScores, ldScores);
    default:
        return;
    }
}

template <typename T>
OSTREVANE_AVX512 void weightedValuesAvx512All(const float* weights, int n, long ldWeights, const T* values, int dh,
                                              int count, float* out, long ldOut)
{
    // Every 64-column strip rereads all the weights; dh = 64 is a single strip.
    for (int c0 = 0; c0 < dh; c0 += 64) {
        int i = 0;
        for (; i + 4 <= n; i += 4)
            weightedValuesAvx512<4, T>(weights + size_t(i) * size_t(ldWeights), ldWeights, values, dh, c0, count,
                                    out + size_t(i) * size_t(ldOut), ldOut);
        const float* rest = weights + size_t(i) * size_t(ldWeights);
        float* restOut = out + size_t(i) * size_t(ldOut);
        switch (n - i) {
        case 3:
            weightedValuesAvx512<3, T>(rest, ldWeights, values, dh, c0, count, restOut, ldOut);
            break;
        case 2:
            weightedValuesAvx512<2, T>(rest, ldWeights, values, dh, c0, count, restOut, ldOut);
            break;
        case 1:
            weightedValuesAvx512<1, T>(rest, ldWeights, values, dh, c0, count, restOut, ldOut);
            break;
        default:
            break;
        }
    }
}

// OSTREVANE_WHISPER_KERNELS=portable|avx2 caps the level below what the processor has, to test
// and measure the narrower code on the same machine.
WhisperKernelLevel widestLevel()
{
    // The AVX2 level needs FMA and F16C as well, because the AVX2 functions are compiled with
    // those targets; AVX-512 needs all four subsets in OSTREVANE_AVX512 on top of that.
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return avx512 ? WhisperKernelLevel::Avx512 : avx2 ? WhisperKernelLevel::Avx2 : WhisperKernelLevel::Portable;
}

} // namespace

// "?" covers a value outside the enum.
const char* kernelLevelName(WhisperKernelLevel level)
{
    switch (level) {
    case WhisperKernelLevel::Portable:
        return "portable";
    case WhisperKernelLevel::Avx2:
        return "AVX2";
    case WhisperKernelLevel::Avx512:
        return "AVX-512";
    }
    return "?";
}

WhisperKernelLevel processorKernelLevel()
{
    // Computed once, on the first call, by a static initialiser; later changes to the environment
    // have no effect. The cap only lowers: "avx2" on a processor without AVX2 stays Portable, and
    // any other value is ignored.
    static const WhisperKernelLevel level = [] {
        WhisperKernelLevel widest = widestLevel();
        const char* cap = std::getenv("OSTREVANE_WHISPER_KERNELS");
        if (cap && std::strcmp(cap, "portable") == 0)
            widest = WhisperKernelLevel::Portable;
        else if (cap && std::strcmp(cap, "avx2") == 0 && widest > WhisperKernelLevel::Avx2)
            widest = WhisperKernelLevel::Avx2;
        return widest;
    }();
    return level;
}

// Checked on every call, and not lowered by OSTREVANE_WHISPER_KERNELS.
bool processorHasBf16()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bf16");
}

namespace kernels {

WhisperKernelLevel level()
{
    // Read from WhisperCompute on the first call and then fixed, so every kernel in a run agrees
    // on one level.
    static const WhisperKernelLevel checked = WhisperCompute::current().level();
    return checked;
}

bool vectorised()
{
    return level() != WhisperKernelLevel::Portable;
}

// Each case returns from the calling function; only a type outside the four falls out of the
// switch into the next check.
#define OSTREVANE_BY_TYPE(function, ...)                                                                               \
    switch (w.type) {                                                                                                  \
    case WhisperWeightType::F32:                                                                                       \
        return function<WhisperWeightType::F32>(__VA_ARGS__);                                                          \
    case WhisperWeightType::F16:                                                                                       \
        return function<WhisperWeightType::F16>(__VA_ARGS__);                                                          \
    case WhisperWeightType::Q8_0:                                                                                      \
        return function<WhisperWeightType::Q8_0>(__VA_ARGS__);                                                         \
    case WhisperWeightType::Q5_0:                                                                                      \
        return function<WhisperWeightType::Q5_0>(__VA_ARGS__);                                                         \
    }

// The vector paths work in whole 32-column blocks, so they are used only when cols is a multiple
// of 32; otherwise, or on the portable level, rows are widened one by one.
void widenRows(const WhisperWeight& w, long r0, long r1, float* out)
{
    const WhisperKernelLevel current = level();
    if (current == WhisperKernelLevel::Avx512 && w.cols % 32 == 0)
        OSTREVANE_BY_TYPE(widenRowsAvx512, w, r0, r1, out)
    if (current == WhisperKernelLevel::Avx2 && w.cols % 32 == 0)
        OSTREVANE_BY_TYPE(widenRowsAvx2, w, r0, r1, out)
    for (long r = r0; r < r1; ++r)
        widenRowPortable(w, r, out + size_t(r - r0) * size_t(w.cols));
}

void dotRows(const WhisperWeight& w, long o0, long o1, const float* x, int n, float* y, long ldy, bool accumulate)
{
    const WhisperKernelLevel current = level();
    // Same selection as widenRows; the portable product is the fallback for any width.
    if (current == WhisperKernelLevel::Avx512 && w.cols % 32 == 0)
        OSTREVANE_BY_TYPE(dotRowsTyped512, w, o0, o1, x, n, y, ldy, accumulate)
    if (current == WhisperKernelLevel::Avx2 && w.cols % 32 == 0)
        OSTREVANE_BY_TYPE(dotRowsTyped, w, o0, o1, x, n, y, ldy, accumulate)
    dotRowsPortable(w, o0, o1, x, n, y, ldy, accumulate);
}

#undef OSTREVANE_BY_TYPE

void layerNormRow(const float* x, int d, const float* gamma, const float* beta, float* y)
{
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return layerNormAvx512(x, d, gamma, beta, y);
    case WhisperKernelLevel::Avx2:
        return layerNormAvx2(x, d, gamma, beta, y);
    case WhisperKernelLevel::Portable:
        return layerNormPortable(x, d, gamma, beta, y);
    }
}

// bias may be null at every level.
void biasGelu(float* x, const float* bias, long count)
{
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return biasGeluAvx512(x, bias, count);
    case WhisperKernelLevel::Avx2:
        return biasGeluAvx2(x, bias, count);
    case WhisperKernelLevel::Portable:
        return biasGeluPortable(x, bias, count);
    }
}

void addBias(float* x, const float* bias, long count)
{
    // Unlike biasGelu, bias must not be null here.
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return addBiasAvx512(x, bias, count);
    case WhisperKernelLevel::Avx2:
        return addBiasAvx2(x, bias, count);
    case WhisperKernelLevel::Portable:
        for (long i = 0; i < count; ++i)
            x[i] += bias[i];
        return;
    }
}

void softmaxRow(float* row, int visible, int count)
{
    softmaxScaledRow(row, visible, count, 1.0f);
}

void softmaxScaledRow(float* row, int visible, int count, float scale)
{
    // scale multiplies the score minus the row maximum, so softmaxScaledRow(row, v, c, s) equals a
    // softmax of s times the scores.
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return softmaxAvx512(row, visible, count, scale);
    case WhisperKernelLevel::Avx2:
        return softmaxAvx2(row, visible, count, scale);
    case WhisperKernelLevel::Portable:
        return softmaxPortable(row, visible, count, scale);
    }
}

// On AVX-512 the row keeps its unnormalised exponentials and their sum is returned; the other
// levels normalise in place and return 1, so dividing by the result gives the same softmax at
// every level.
float softmaxNumerators(float* row, int count, float scale)
{
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return softmaxNumeratorsAvx512(row, count, scale);
    case WhisperKernelLevel::Avx2:
        softmaxAvx2(row, count, count, scale);
        return 1.0f;
    case WhisperKernelLevel::Portable:
        softmaxPortable(row, count, count, scale);
        return 1.0f;
    }
    return 1.0f;
}

} // namespace kernels

namespace {

// Chosen per call through level(); T is float or uint16_t, fixed by which kernels::keyScores
// overload was called.
template <typename T>
void keyScoresAt(const float* q, int n, long ldq, const T* keyPanels, int dh, int count, float scale, float* scores,
                 long ldScores)
{
    switch (kernels::level()) {
    case WhisperKernelLevel::Avx512:
        return keyScoresAvx512All(q, n, ldq, keyPanels, dh, count, scale, scores, ldScores);
    case WhisperKernelLevel::Avx2:
        return keyScoresAvx2All(q, n, ldq, keyPanels, dh, count, scale, scores, ldScores);
    case WhisperKernelLevel::Portable:
        return keyScoresPortable(q, n, ldq, keyPanels, dh, count, scale, scores, ldScores);
    }
}

template <typename T>
void weightedValuesAt(const float* weights, int n, long ldWeights, const T* values, int dh, int count, float* out,
                      long ldOut)
{
    switch (kernels::level()) {
    case WhisperKernelLevel::Avx512:
        return weightedValuesAvx512All(weights, n, ldWeights, values, dh, count, out, ldOut);
    case WhisperKernelLevel::Avx2:
        return weightedValuesAvx2All(weights, n, ldWeights, values, dh, count, out, ldOut);
    case WhisperKernelLevel::Portable:
        return weightedValuesPortable(weights, n, ldWeights, values, dh, count, out, ldOut);
    }
}

// Uses only AVX2-era and F16C instructions, so toHalves runs it on AVX-512 machines as well.
OSTREVANE_AVX2 void toHalvesAvx2(const float* x, uint16_t* out, long count)
{
    long i = 0;
    for (; i + 8 <= count; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_cvtps_ph(_mm256_loadu_ps(x + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    for (; i < count; ++i)
        out[i] = floatToHalf(x[i]);
}

} // namespace

namespace kernels {

// Overloads for an fp32 and an fp16 cache share one template.
void keyScores(const float* q, int n, long ldq, const float* keyPanels, int dh, int count, float scale,
               float* scores, long ldScores)
{
    keyScoresAt(q, n, ldq, keyPanels, dh, count, scale, scores, ldScores);
}

void keyScores(const float* q, int n, long ldq, const uint16_t* keyPanels, int dh, int count, float scale,
               float* scores, long ldScores)
{
    keyScoresAt(q, n, ldq, keyPanels, dh, count, scale, scores, ldScores);
}

void weightedValues(const float* weights, int n, long ldWeights, const float* values, int dh, int count, float* out,
                    long ldOut)
{
    weightedValuesAt(weights, n, ldWeights, values, dh, count, out, ldOut);
}

void weightedValues(const float* weights, int n, long ldWeights, const uint16_t* values, int dh, int count,
                    float* out, long ldOut)
{
    weightedValuesAt(weights, n, ldWeights, values, dh, count, out, ldOut);
}

void toHalves(const float* x, uint16_t* out, long count)
{
    // vectorised() is true on both the AVX2 and AVX-512 levels.
    if (vectorised())
        return toHalvesAvx2(x, out, count);
    for (long i = 0; i < count; ++i)
        out[i] = floatToHalf(x[i]);
}

float dot(const float* a, const float* b, long count)
{
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return dotAvx512(a, b, count);
    case WhisperKernelLevel::Avx2:
        return dotAvx2(a, b, count);
    case WhisperKernelLevel::Portable:
        break;
    }
    return dotPortable(a, b, count);
}

void scaleAdd(float alpha, const float* x, float beta, float* y, long count)
{
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return scaleAddAvx512(alpha, x, beta, y, count);
    case WhisperKernelLevel::Avx2:
        return scaleAddAvx2(alpha, x, beta, y, count);
    case WhisperKernelLevel::Portable:
        return scaleAddPortable(alpha, x, beta, y, count);
    }
}

float logSumExp(const float* x, long count)
{
    switch (level()) {
    case WhisperKernelLevel::Avx512:
        return logSumExpAvx512(x, count);
    case WhisperKernelLevel::Avx2:
        return logSumExpAvx2(x, count);
    case WhisperKernelLevel::Portable:
        break;
    }
    return logSumExpPortable(x, count);
}

// Returns −1 for an empty range; with ties it gives the first maximum's index, since
// std::max_element returns the first.
long argMax(const float* x, long count)
{
    if (count <= 0)
        return -1;
    return long(std::max_element(x, x + count) - x);
}

} // namespace kernels

} // namespace ostrevane
