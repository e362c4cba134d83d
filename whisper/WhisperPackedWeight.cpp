#include "whisper/WhisperPackedWeight.h"

// GCC 12's AVX-512 headers make their "undefined" vectors by initialising a variable from itself,
// which its own warnings then report as a read of an uninitialised value (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

#include <asm/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace ostrevane {

namespace {

// Register blocks: MR rows of activations × NR outputs of accumulators (24 of AVX-512's 32
// registers, 12 of AVX2's 16), KC inputs per pass so that a panel's stretch (KC × NR weights)
// stays in the first-level cache, MC rows per block of repacked activations (second-level cache).
struct Blocking {
    int mr;
    int nr;
    long kc;
    long mc;
};

Blocking blockingFor(WhisperProductKernel kernel, WhisperPackedFormat format)
{
    const long kc = format == WhisperPackedFormat::F32 ? 128 : format == WhisperPackedFormat::F16 ? 256 : 384;
    if (kernel == WhisperProductKernel::Avx2)
        return {6, 16, kc, 96};
    return {12, 32, kc, 96};
}

// An AMX tile holds 16 rows of 64 bytes: 32 bf16 inputs of 16 rows of activations, or 16 pairs of
// inputs of 16 outputs.
constexpr long kTileDepth = 32;
constexpr long kTileRows = 16;

size_t elementBytes(WhisperPackedFormat format)
{
    return format == WhisperPackedFormat::F32 ? 4 : 2;
}

uint16_t floatToBf16(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    if ((bits & 0x7fffffffu) > 0x7f800000u) // NaN stays NaN
        return uint16_t((bits >> 16) | 0x40u);
    return uint16_t((bits + 0x7fffu + ((bits >> 16) & 1u)) >> 16);
}

__attribute__((target("f16c"))) void halvesToFloatsF16c(const uint16_t* in, long count, float* out)
{
    long i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i))));
    for (; i < count; ++i)
        out[i] = _cvtsh_ss(in[i]);
}

// A stored row in fp32 (only fp32 and fp16 rows are packed).
void rowAsFloats(const WhisperWeight& w, long r, float* out)
{
    const uint8_t* row = w.row(r);
    if (w.type == WhisperWeightType::F32) {
        std::memcpy(out, row, size_t(w.cols) * 4);
        return;
    }
    const auto* halves = reinterpret_cast<const uint16_t*>(row);
    static const bool f16c = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("f16c") != 0;
    }();
    if (f16c) {
        halvesToFloatsF16c(halves, w.cols, out);
        return;
    }
    for (long c = 0; c < w.cols; ++c)
        out[c] = halfToFloat(halves[c]);
}

// ---- activations, repacked per block --------------------------------------------------------

// Rows [row0, row0 + rows) and inputs [pc, pc + kc) of x, in groups of mr rows: for each input,
// the group's mr values side by side (rows past the end are zeros).
void packRowsF32(const float* x, long ldx, long row0, long rows, long pc, long kc, int mr, float* out)
{
    const long groups = (rows + mr - 1) / mr;
    for (long g = 0; g < groups; ++g) {
        float* group = out + size_t(g) * size_t(kc) * size_t(mr);
        for (int r = 0; r < mr; ++r) {
            const long row = g * mr + r;
            if (row >= rows) {
                for (long k = 0; k < kc; ++k)
                    group[size_t(k) * mr + r] = 0.0f;
                continue;
            }
            const float* src = x + size_t(row0 + row) * size_t(ldx) + size_t(pc);
            for (long k = 0; k < kc; ++k)
                group[size_t(k) * mr + r] = src[k];
        }
    }
}

#define OSTREVANE_AVX2 __attribute__((target("avx2,fma,f16c")))
#define OSTREVANE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma,f16c")))
#define OSTREVANE_AVX512_BF16 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,avx2,fma,f16c")))

// `count` values times `factor` in bf16 pairs, each pair one 32-bit word (the even input in the
// low half), rounded to nearest even; a last odd value is paired with zero. Writes exactly the
// (count + 1) / 2 words.
OSTREVANE_AVX512_BF16 void pairsBf16(const float* src, long count, float factor, uint32_t* pairs)
{
    const __m512 f = _mm512_set1_ps(factor);
    long k = 0;
    for (; k + 32 <= count; k += 32) {
        const __m512bh converted = _mm512_cvtne2ps_pbh(_mm512_mul_ps(_mm512_loadu_ps(src + k + 16), f),
                                                       _mm512_mul_ps(_mm512_loadu_ps(src + k), f));
        _mm512_storeu_si512(pairs + k / 2, __m512i(converted));
    }
    if (k < count) {
        const long left = count - k; // 1 … 31
        const __mmask16 low = __mmask16(left >= 16 ? 0xffffu : (1u << left) - 1u);
        const __mmask16 high = __mmask16(left <= 16 ? 0u : (1u << (left - 16)) - 1u);
        const __m512bh converted = _mm512_cvtne2ps_pbh(_mm512_mul_ps(_mm512_maskz_loadu_ps(high, src + k + 16), f),
                                                       _mm512_mul_ps(_mm512_maskz_loadu_ps(low, src + k), f));
        _mm512_mask_storeu_epi32(pairs + k / 2, __mmask16((1u << ((left + 1) / 2)) - 1u), __m512i(converted));
    }
}

// Rows [row0, row0 + rows) and inputs [pc, pc + kc) of x in bf16 pairs, row by row: row r's
// pairs at out + r · ld, `padded` rows in all (those past `rows` zeros), as the bf16 kernel reads
// a group of rows.
OSTREVANE_AVX512_BF16 void packRowsBf16(const float* x, long ldx, long row0, long rows, long padded, long pc, long kc,
                                        uint32_t* out, long ld)
{
    for (long r = 0; r < padded; ++r) {
        uint32_t* dst = out + size_t(r) * size_t(ld);
        if (r < rows)
            pairsBf16(x + size_t(row0 + r) * size_t(ldx) + size_t(pc), kc, 1.0f, dst);
        else
            std::fill_n(dst, (kc + 1) / 2, 0u);
    }
}

// ---- micro-kernels: an mr × nr block of y over kc inputs -------------------------------------

struct Store {
    bool load;         // add what y holds
    const float* bias; // on the last pass only
    bool gelu;         // on the last pass only
};

template <WhisperPackedFormat Format>
OSTREVANE_AVX512 void kernelAvx512(const float* a, const uint8_t* b, long kc, float* c, long ldc, int mr, Store store)
{
    constexpr int MR = 12;
    __m512 acc[MR][2];
#pragma GCC unroll 12
    for (int r = 0; r < MR; ++r)
        acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (long k = 0; k < kc; ++k) {
        __m512 b0, b1;
        if constexpr (Format == WhisperPackedFormat::F32) {
            const float* p = reinterpret_cast<const float*>(b) + k * 32;
            b0 = _mm512_loadu_ps(p);
            b1 = _mm512_loadu_ps(p + 16);
        } else {
            const uint8_t* p = b + k * 64;
            b0 = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
            b1 = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)));
        }
        const float* ak = a + k * MR;
#pragma GCC unroll 12
        for (int r = 0; r < MR; ++r) {
            const __m512 av = _mm512_set1_ps(ak[r]);
            acc[r][0] = _mm512_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_ps(av, b1, acc[r][1]);
        }
    }
    // Constant indices throughout (the loop is unrolled), so the accumulators stay in registers.
#pragma GCC unroll 12
    for (int r = 0; r < MR; ++r) {
        if (r >= mr)
            break;
        float* cr = c + size_t(r) * size_t(ldc);
        __m512 v0 = acc[r][0], v1 = acc[r][1];
        if (store.load) {
            v0 = _mm512_add_ps(v0, _mm512_loadu_ps(cr));
            v1 = _mm512_add_ps(v1, _mm512_loadu_ps(cr + 16));
        }
        if (store.bias) {
            v0 = _mm512_add_ps(v0, _mm512_loadu_ps(store.bias));
            v1 = _mm512_add_ps(v1, _mm512_loadu_ps(store.bias + 16));
        }
        _mm512_storeu_ps(cr, v0);
        _mm512_storeu_ps(cr + 16, v1);
        if (store.gelu)
            kernels::biasGelu(cr, nullptr, 32);
    }
}

// The activations row by row (row r's pairs at a + r · lda, all MR rows readable): packing them
// is a plain conversion, with no interleaving of rows to pay for, and the twelve rows' streams
// stay in the first-level cache while the kernel runs.
OSTREVANE_AVX512_BF16 void kernelBf16(const uint32_t* a, long lda, const uint8_t* b, long pairs, float* c, long ldc,
                                      int mr, Store store)
{
    constexpr int MR = 12;
    __m512 acc[MR][2];
#pragma GCC unroll 12
    for (int r = 0; r < MR; ++r)
        acc[r][0] = acc[r][1] = _mm512_setzero_ps();
    for (long q = 0; q < pairs; ++q) {
        const uint8_t* p = b + q * 128;
        const __m512bh b0 = __m512bh(_mm512_loadu_si512(p));
        const __m512bh b1 = __m512bh(_mm512_loadu_si512(p + 64));
#pragma GCC unroll 12
        for (int r = 0; r < MR; ++r) {
            const __m512bh av = __m512bh(_mm512_set1_epi32(int(a[size_t(r) * size_t(lda) + size_t(q)])));
            acc[r][0] = _mm512_dpbf16_ps(acc[r][0], av, b0);
            acc[r][1] = _mm512_dpbf16_ps(acc[r][1], av, b1);
        }
    }
    // Constant indices throughout (the loop is unrolled), so the accumulators stay in registers.
#pragma GCC unroll 12
    for (int r = 0; r < MR; ++r) {
        if (r >= mr)
            break;
        float* cr = c + size_t(r) * size_t(ldc);
        __m512 v0 = acc[r][0], v1 = acc[r][1];
        if (store.load) {
            v0 = _mm512_add_ps(v0, _mm512_loadu_ps(cr));
            v1 = _mm512_add_ps(v1, _mm512_loadu_ps(cr + 16));
        }
        if (store.bias) {
            v0 = _mm512_add_ps(v0, _mm512_loadu_ps(store.bias));
            v1 = _mm512_add_ps(v1, _mm512_loadu_ps(store.bias + 16));
        }
        _mm512_storeu_ps(cr, v0);
        _mm512_storeu_ps(cr + 16, v1);
        if (store.gelu)
            kernels::biasGelu(cr, nullptr, 32);
    }
}

template <WhisperPackedFormat Format>
OSTREVANE_AVX2 void kernelAvx2(const float* a, const uint8_t* b, long kc, float* c, long ldc, int mr, Store store)
{
    constexpr int MR = 6;
    __m256 acc[MR][2];
#pragma GCC unroll 6
    for (int r = 0; r < MR; ++r)
        acc[r][0] = acc[r][1] = _mm256_setzero_ps();
    for (long k = 0; k < kc; ++k) {
        __m256 b0, b1;
        if constexpr (Format == WhisperPackedFormat::F32) {
            const float* p = reinterpret_cast<const float*>(b) + k * 16;
            b0 = _mm256_loadu_ps(p);
            b1 = _mm256_loadu_ps(p + 8);
        } else {
            const uint8_t* p = b + k * 32;
            b0 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            b1 = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
        }
        const float* ak = a + k * MR;
#pragma GCC unroll 6
        for (int r = 0; r < MR; ++r) {
            const __m256 av = _mm256_broadcast_ss(ak + r);
            acc[r][0] = _mm256_fmadd_ps(av, b0, acc[r][0]);
            acc[r][1] = _mm256_fmadd_ps(av, b1, acc[r][1]);
        }
    }
#pragma GCC unroll 6
    for (int r = 0; r < MR; ++r) {
        if (r >= mr)
            break;
        float* cr = c + size_t(r) * size_t(ldc);
        __m256 v0 = acc[r][0], v1 = acc[r][1];
        if (store.load) {
            v0 = _mm256_add_ps(v0, _mm256_loadu_ps(cr));
            v1 = _mm256_add_ps(v1, _mm256_loadu_ps(cr + 8));
        }
        if (store.bias) {
            v0 = _mm256_add_ps(v0, _mm256_loadu_ps(store.bias));
            v1 = _mm256_add_ps(v1, _mm256_loadu_ps(store.bias + 8));
        }
        _mm256_storeu_ps(cr, v0);
        _mm256_storeu_ps(cr + 8, v1);
        if (store.gelu)
            kernels::biasGelu(cr, nullptr, 16);
    }
}

#define OSTREVANE_AMX                                                                                                 \
    __attribute__((target("amx-tile,amx-bf16,avx512f,avx512bw,avx512vl,avx512dq,avx512bf16,avx2,fma,f16c")))

// The tile shapes the AMX kernel uses: four 16 × 16 fp32 blocks of results (tiles 0-3), two
// 16-row stretches of activations (4-5) and two 16-output stretches of weights (6-7).
struct alignas(64) TileConfig {
    uint8_t palette = 1;
    uint8_t startRow = 0;
    uint8_t reserved[14] = {};
    uint16_t bytesPerRow[16] = {};
    uint8_t rows[16] = {};
};

// Rows [row0, row0 + rows) of x in bf16, row by row with `stride` values a row (zeros past `cols`
// and past the last row, up to `paddedRows`).
OSTREVANE_AMX void rowsToBf16(const float* x, long ldx, long row0, long rows, long paddedRows, long cols,
                              long stride, uint16_t* out)
{
    for (long r = 0; r < paddedRows; ++r) {
        uint16_t* dst = out + size_t(r) * size_t(stride);
        if (r >= rows) {
            std::memset(dst, 0, size_t(stride) * 2);
            continue;
        }
        const float* src = x + size_t(row0 + r) * size_t(ldx);
        for (long k = 0; k < stride; k += 32) {
            const long left = std::min(cols - k, 32L);
            const __mmask16 low = __mmask16(left >= 16 ? 0xffffu : left > 0 ? (1u << left) - 1u : 0u);
            const __mmask16 high = __mmask16(left >= 32 ? 0xffffu : left > 16 ? (1u << (left - 16)) - 1u : 0u);
            const __m512bh converted =
                _mm512_cvtne2ps_pbh(_mm512_maskz_loadu_ps(high, src + k + 16), _mm512_maskz_loadu_ps(low, src + k));
            _mm512_storeu_si512(dst + k, __m512i(converted));
        }
    }
}

// y (+)= block (+ bias), through GELU when asked: `rows` rows of 32 outputs.
OSTREVANE_AMX void storeBlock(const float* block, int rows, float* y, long ldy, bool load, const float* bias, bool gelu)
{
    for (int r = 0; r < rows; ++r) {
        float* yr = y + size_t(r) * size_t(ldy);
        __m512 v0 = _mm512_loadu_ps(block + r * 32);
        __m512 v1 = _mm512_loadu_ps(block + r * 32 + 16);
        if (load) {
            v0 = _mm512_add_ps(v0, _mm512_loadu_ps(yr));
            v1 = _mm512_add_ps(v1, _mm512_loadu_ps(yr + 16));
        }
        if (bias) {
            v0 = _mm512_add_ps(v0, _mm512_loadu_ps(bias));
            v1 = _mm512_add_ps(v1, _mm512_loadu_ps(bias + 16));
        }
        _mm512_storeu_ps(yr, v0);
        _mm512_storeu_ps(yr + 16, v1);
        if (gelu)
            kernels::biasGelu(yr, nullptr, 32);
    }
}

// The AMX product: a block of rows turned to bf16 once, then for each panel 32 × 32 results at a
// time, summed over the whole input in the tiles.
OSTREVANE_AMX void productAmx(const float* x, long ldx, long r0, long r1, const uint8_t* panels, size_t panelBytes,
                              long p0, long p1, long cols, long paddedCols, long blockRows, float* y, long ldy,
                              bool accumulate, const float* bias, bool gelu, float* scratch)
{
    TileConfig config;
    for (int t = 0; t < 8; ++t) {
        config.rows[t] = uint8_t(kTileRows);
        config.bytesPerRow[t] = 64;
    }
    _tile_loadconfig(&config);
    auto* activations = reinterpret_cast<uint16_t*>(scratch);
    float* results = scratch + size_t(blockRows) * size_t(paddedCols) / 2; // 32 × 32
    const long rowBytes = paddedCols * 2;
    for (long ic = r0; ic < r1; ic += blockRows) {
        const long mc = std::min(blockRows, r1 - ic);
        const long paddedRows = (mc + 31) / 32 * 32;
        rowsToBf16(x, ldx, ic, mc, paddedRows, cols, paddedCols, activations);
        for (long p = p0; p < p1; ++p) {
            const uint8_t* panel = panels + size_t(p) * panelBytes;
            for (long rt = 0; rt < paddedRows; rt += 32) {
                const uint16_t* a = activations + size_t(rt) * size_t(paddedCols);
                _tile_zero(0);
                _tile_zero(1);
                _tile_zero(2);
                _tile_zero(3);
                for (long k = 0; k < paddedCols; k += kTileDepth) {
                    _tile_loadd(4, a + k, rowBytes);
                    _tile_loadd(5, a + size_t(kTileRows) * size_t(paddedCols) + k, rowBytes);
                    const uint8_t* weights = panel + size_t(k / 2) * 128;
                    _tile_loadd(6, weights, 128);
                    _tile_loadd(7, weights + 64, 128);
                    _tile_dpbf16ps(0, 4, 6);
                    _tile_dpbf16ps(1, 4, 7);
                    _tile_dpbf16ps(2, 5, 6);
                    _tile_dpbf16ps(3, 5, 7);
                }
                const int rows = int(std::min<long>(32, mc - rt));
                float* target = y + size_t(ic + rt) * size_t(ldy) + size_t(p * 32);
                if (rows == 32 && !accumulate && !bias && !gelu) { // straight into place
                    const long stride = ldy * long(sizeof(float));
                    _tile_stored(0, target, stride);
                    _tile_stored(1, target + 16, stride);
                    _tile_stored(2, target + size_t(16) * size_t(ldy), stride);
                    _tile_stored(3, target + size_t(16) * size_t(ldy) + 16, stride);
                    continue;
                }
                _tile_stored(0, results, 128);
                _tile_stored(1, results + 16, 128);
                _tile_stored(2, results + 16 * 32, 128);
                _tile_stored(3, results + 16 * 32 + 16, 128);
                storeBlock(results, rows, target, ldy, accumulate, bias ? bias + p * 32 : nullptr, gelu);
            }
        }
    }
    _tile_release();
}

// Rows of activations per AMX block: at most about 512 KB of bf16, a whole number of tile pairs.
long amxBlockRows(long paddedCols)
{
    return std::clamp<long>((512L << 10) / (paddedCols * 2) / 32 * 32, 32, 256);
}

// `count` values in bf16, rounded to nearest even, zeros up to a whole 32.
OSTREVANE_AMX void toBf16(const float* src, long count, uint16_t* out)
{
    for (long k = 0; k < count; k += 32) {
        const long left = std::min(count - k, 32L);
        const __mmask16 low = __mmask16(left >= 16 ? 0xffffu : (1u << left) - 1u);
        const __mmask16 high = __mmask16(left >= 32 ? 0xffffu : left > 16 ? (1u << (left - 16)) - 1u : 0u);
        const __m512bh v =
            _mm512_cvtne2ps_pbh(_mm512_maskz_loadu_ps(high, src + k + 16), _mm512_maskz_loadu_ps(low, src + k));
        _mm512_storeu_si512(out + k, __m512i(v));
    }
}

// The words (bf16 pairs) of packValues: for each pair of inputs q, output o's word at panel o / 32,
// position q · 32 + o % 32.
OSTREVANE_AMX void packValuesBf16(const float* data, long outputs, long inputs, long stride, bool transposed,
                                  uint8_t* panels, size_t panelBytes)
{
    auto wordAt = [&](long o, long q) -> uint32_t& {
        return reinterpret_cast<uint32_t*>(panels + size_t(o / 32) * panelBytes)[size_t(q) * 32 + size_t(o % 32)];
    };
    const long pairs = (inputs + 1) / 2;
    std::vector<uint16_t> converted(size_t(std::max(inputs, outputs)) + 32);
    if (!transposed) { // each output's inputs are a row: its words are that row in bf16, two by two
        for (long o = 0; o < outputs; ++o) {
            toBf16(data + size_t(o) * size_t(stride), inputs, converted.data());
            if (inputs % 2)
                converted[size_t(inputs)] = 0;
            const auto* words = reinterpret_cast<const uint32_t*>(converted.data());
            for (long q = 0; q < pairs; ++q)
                wordAt(o, q) = words[q];
        }
        return;
    }
    // Each input is a row of outputs: two rows make a row of words.
    std::vector<uint16_t> second(size_t(outputs) + 32);
    for (long q = 0; q < pairs; ++q) {
        toBf16(data + size_t(2 * q) * size_t(stride), outputs, converted.data());
        std::copy_n(converted.data(), size_t(outputs), second.data());
        if (2 * q + 1 < inputs)
            toBf16(data + size_t(2 * q + 1) * size_t(stride), outputs, converted.data());
        else
            std::fill_n(converted.data(), size_t(outputs), uint16_t(0));
        for (long o = 0; o < outputs; o += 16) {
            const long left = std::min(outputs - o, 16L);
            const __mmask16 mask = __mmask16(left >= 16 ? 0xffffu : (1u << left) - 1u);
            const __m512i even = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(mask, second.data() + o));
            const __m512i odd = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(mask, converted.data() + o));
            const __m512i words = _mm512_or_si512(even, _mm512_slli_epi32(odd, 16));
            // Sixteen outputs never cross a panel (panels are 32 wide, o a multiple of 16).
            _mm512_mask_storeu_epi32(&wordAt(o, q), mask, words);
        }
    }
}

} // namespace

const char* packedFormatName(WhisperPackedFormat format)
{
    switch (format) {
    case WhisperPackedFormat::F32:
        return "fp32";
    case WhisperPackedFormat::F16:
        return "fp16";
    case WhisperPackedFormat::BF16:
        return "bf16";
    }
    return "?";
}

const char* productKernelName(WhisperProductKernel kernel)
{
    switch (kernel) {
    case WhisperProductKernel::Avx2:
        return "AVX2";
    case WhisperProductKernel::Avx512:
        return "AVX-512";
    case WhisperProductKernel::Avx512Bf16:
        return "AVX512_BF16";
    case WhisperProductKernel::AmxBf16:
        return "AMX-BF16";
    }
    return "?";
}

bool isBf16(WhisperProductKernel kernel)
{
    return kernel == WhisperProductKernel::Avx512Bf16 || kernel == WhisperProductKernel::AmxBf16;
}

WhisperPackedFormat packedFormatFor(WhisperProductKernel kernel, WhisperWeightType stored)
{
    if (isBf16(kernel))
        return WhisperPackedFormat::BF16;
    return stored == WhisperWeightType::F32 ? WhisperPackedFormat::F32 : WhisperPackedFormat::F16;
}

bool WhisperPackedWeight::enableMatrixTiles()
{
    static const bool enabled = [] {
        __builtin_cpu_init();
        if (!__builtin_cpu_supports("amx-tile") || !__builtin_cpu_supports("amx-bf16")
            || !__builtin_cpu_supports("avx512bf16"))
            return false;
        constexpr int kTileData = 18; // XFEATURE_XTILEDATA: the tiles' contents
        return syscall(SYS_arch_prctl, ARCH_REQ_XCOMP_PERM, kTileData) == 0;
    }();
    return enabled;
}

std::unique_ptr<WhisperPackedWeight> WhisperPackedWeight::pack(const WhisperWeight& w, WhisperProductKernel kernel)
{
    if (!w.data || w.cols < 1)
        return nullptr;
    if (w.type != WhisperWeightType::F32 && w.type != WhisperWeightType::F16)
        return nullptr;
    const WhisperPackedFormat format = packedFormatFor(kernel, w.type);
    const Blocking blocking = blockingFor(kernel, format);
    if (w.rows % blocking.nr != 0)
        return nullptr;

    std::unique_ptr<WhisperPackedWeight> packed(new WhisperPackedWeight);
    packed->m_rows = w.rows;
    packed->m_cols = w.cols;
    packed->m_paddedCols = format == WhisperPackedFormat::BF16 ? (w.cols + kTileDepth - 1) / kTileDepth * kTileDepth
                                                               : w.cols;
    packed->m_panelWidth = blocking.nr;
    packed->m_kernel = kernel;
    packed->m_format = format;
    packed->m_panelBytes = size_t(packed->m_paddedCols) * size_t(blocking.nr) * elementBytes(format);
    packed->m_bytes = packed->m_panelBytes * size_t(packed->panels());
    const size_t allocated = (packed->m_bytes + 63) / 64 * 64;
    packed->m_data.reset(static_cast<uint8_t*>(std::aligned_alloc(64, allocated)));
    if (!packed->m_data)
        return nullptr;
    packed->m_capacity = allocated;
    std::memset(packed->m_data.get(), 0, allocated);

    const int nr = blocking.nr;
    std::vector<float> row(size_t(w.cols));
    for (long o = 0; o < w.rows; ++o) {
        const long p = o / nr;
        const int j = int(o % nr);
        uint8_t* panel = packed->m_data.get() + size_t(p) * packed->m_panelBytes;
        switch (format) {
        case WhisperPackedFormat::F32: {
            rowAsFloats(w, o, row.data());
            auto* out = reinterpret_cast<float*>(panel);
            for (long k = 0; k < w.cols; ++k)
                out[size_t(k) * nr + j] = row[size_t(k)];
            break;
        }
        case WhisperPackedFormat::F16: {
            const auto* halves = reinterpret_cast<const uint16_t*>(w.row(o));
            auto* out = reinterpret_cast<uint16_t*>(panel);
            if (w.type == WhisperWeightType::F16) {
                for (long k = 0; k < w.cols; ++k)
                    out[size_t(k) * nr + j] = halves[k];
            } else {
                rowAsFloats(w, o, row.data());
                for (long k = 0; k < w.cols; ++k)
                    out[size_t(k) * nr + j] = floatToHalf(row[size_t(k)]);
            }
            break;
        }
        case WhisperPackedFormat::BF16: {
            // For each pair of inputs, the panel's outputs side by side, each a pair (the even input
            // first): outputs 0-15 in the first 64 bytes, 16-31 in the next, as an AMX tile of
            // weights wants its rows and as AVX512_BF16's dot products want their vectors.
            rowAsFloats(w, o, row.data());
            auto* out = reinterpret_cast<uint16_t*>(panel);
            for (long k = 0; k < w.cols; ++k)
                out[size_t(k / 2) * size_t(2 * nr) + 2 * size_t(j) + size_t(k % 2)] = floatToBf16(row[size_t(k)]);
            break;
        }
        }
    }
    return packed;
}

void WhisperPackedWeight::reserveValues(std::unique_ptr<WhisperPackedWeight>& into, long outputs, long inputs,
                                        WhisperProductKernel kernel)
{
    constexpr int kPanel = 32;
    if (!into)
        into.reset(new WhisperPackedWeight);
    WhisperPackedWeight& packed = *into;
    packed.m_rows = (outputs + kPanel - 1) / kPanel * kPanel;
    packed.m_cols = inputs;
    packed.m_paddedCols = (inputs + kTileDepth - 1) / kTileDepth * kTileDepth;
    packed.m_panelWidth = kPanel;
    packed.m_kernel = kernel;
    packed.m_format = WhisperPackedFormat::BF16;
    packed.m_panelBytes = size_t(packed.m_paddedCols) * kPanel * 2;
    packed.m_bytes = packed.m_panelBytes * size_t(packed.panels());
    if (packed.m_capacity < packed.m_bytes) {
        packed.m_capacity = (packed.m_bytes + 63) / 64 * 64;
        packed.m_data.reset(static_cast<uint8_t*>(std::aligned_alloc(64, packed.m_capacity)));
    }
}

void WhisperPackedWeight::padPanels(long p0, long p1, long outputs)
{
    constexpr int kPanel = 32;
    // Zeros where the values end: outputs past the last in its panel, pairs past the last input.
    const long pairs = (m_cols + 1) / 2;
    const long paddedPairs = m_paddedCols / 2;
    for (long p = p0; p < p1; ++p) {
        auto* words = reinterpret_cast<uint32_t*>(m_data.get() + size_t(p) * m_panelBytes);
        std::fill(words + size_t(pairs) * kPanel, words + size_t(paddedPairs) * kPanel, 0u);
        const long first = std::max(0L, outputs - p * kPanel);
        if (first < kPanel)
            for (long q = 0; q < pairs; ++q)
                std::fill(words + size_t(q) * kPanel + size_t(first), words + size_t(q + 1) * kPanel, 0u);
    }
}

void WhisperPackedWeight::packValues(std::unique_ptr<WhisperPackedWeight>& into, const float* data, long outputs,
                                     long inputs, long stride, bool transposed, WhisperProductKernel kernel)
{
    reserveValues(into, outputs, inputs, kernel);
    WhisperPackedWeight& packed = *into;
    packValuesBf16(data, outputs, inputs, stride, transposed, packed.m_data.get(), packed.m_panelBytes);
    packed.padPanels(0, packed.panels(), outputs);
}

void WhisperPackedWeight::packRows(const float* rows, long first, long count)
{
    constexpr int kPanel = 32;
    const long p0 = first / kPanel;
    packValuesBf16(rows, count, m_cols, m_cols, false, m_data.get() + size_t(p0) * m_panelBytes, m_panelBytes);
    padPanels(p0, (first + count + kPanel - 1) / kPanel, first + count);
}

size_t WhisperPackedWeight::scratchFloats() const
{
    if (m_kernel == WhisperProductKernel::AmxBf16)
        return size_t(amxBlockRows(m_paddedCols)) * size_t(m_paddedCols) / 2 + 32 * 32;
    // The largest block of repacked activations (MC × KC).
    return size_t(96) * 384;
}

bool WhisperPackedWeight::readsPackedRows() const
{
    return m_kernel == WhisperProductKernel::Avx512Bf16 && m_format == WhisperPackedFormat::BF16;
}

namespace {

// Bytes of weights a product keeps in the second-level cache while the rows pass them.
constexpr size_t kPanelChunkBytes = size_t(512) << 10;
// Input blocks per slab: a block of rows over a slab (96 rows × 1536 inputs in bf16) stays in the
// second-level cache beside the panels.
constexpr long kSlabBlocks = 4;

long inputBlocks(long cols)
{
    const long kc = blockingFor(WhisperProductKernel::Avx512Bf16, WhisperPackedFormat::BF16).kc;
    return (cols + kc - 1) / kc;
}

// Rows rounded up to whole groups of the bf16 kernel's rows.
long groupedRows(long rows)
{
    const int mr = blockingFor(WhisperProductKernel::Avx512Bf16, WhisperPackedFormat::BF16).mr;
    return (rows + mr - 1) / mr * mr;
}

} // namespace

size_t WhisperPackedWeight::packedRowsWords(long rows, long cols)
{
    return size_t(groupedRows(rows)) * size_t((cols + 1) / 2);
}

void WhisperPackedWeight::packRowsOnce(const float* x, long ldx, long rows, long cols, long b0, long b1,
                                       uint32_t* out)
{
    // Row by row, each row's pairs whole; the block that holds the last row also zeros the rows
    // up to a whole group.
    const long r0 = std::min(rows, b0 * kPackedRowBlock);
    const long r1 = std::min(rows, b1 * kPackedRowBlock);
    const long padded = r1 == rows && r0 < r1 ? groupedRows(rows) : r1;
    const long ld = (cols + 1) / 2;
    packRowsBf16(x, ldx, r0, r1 - r0, padded - r0, 0, cols, out + size_t(r0) * size_t(ld), ld);
}

void WhisperPackedWeight::packSoftmaxRows(float* scores, long ldScores, long rows, long cols, float scale,
                                          uint32_t* out)
{
    // The division by the sum goes with the rounding to bf16: one pass over the row fewer than a
    // softmax and then a packing (and the same values).
    const long ld = (cols + 1) / 2;
    for (long r = 0; r < groupedRows(rows); ++r) {
        uint32_t* dst = out + size_t(r) * size_t(ld);
        if (r >= rows) {
            std::fill_n(dst, ld, 0u);
            continue;
        }
        float* row = scores + size_t(r) * size_t(ldScores);
        pairsBf16(row, cols, 1.0f / kernels::softmaxNumerators(row, int(cols), scale), dst);
    }
}

void WhisperPackedWeight::productOfPackedRows(const uint32_t* packedRows, long rows, long b0, long b1, long p0,
                                              long p1, float* y, long ldy, const Epilogue& epilogue) const
{
    const Blocking blocking = blockingFor(m_kernel, m_format);
    const int mr = blocking.mr;
    const int nr = blocking.nr;
    const long kBlocks = inputBlocks(m_cols);
    const long ld = (m_cols + 1) / 2; // words of a packed row
    // The inputs a slab at a time, and in each a few panels' stretches stay in the second-level
    // cache while every block of rows passes them, each block's results meeting the whole slab
    // before the next panel: the results stay in the first-level cache across the slab's passes,
    // and the weights come from the shared cache once per slab instead of once per block of rows.
    for (long s0 = 0; s0 < kBlocks; s0 += kSlabBlocks) {
        const long s1 = std::min(kBlocks, s0 + kSlabBlocks);
        const long slabBytes = (std::min(m_cols, s1 * blocking.kc) - s0 * blocking.kc) * nr * 2;
        const long chunk = std::max<long>(1, long(kPanelChunkBytes) / slabBytes);
        for (long q0 = p0; q0 < p1; q0 += chunk) {
            const long q1 = std::min(p1, q0 + chunk);
            for (long b = b0; b < b1; ++b) {
                const long ic = b * kPackedRowBlock;
                const long mc = std::min(kPackedRowBlock, rows - ic);
                const long groups = (mc + mr - 1) / mr;
                for (long p = q0; p < q1; ++p) {
                    for (long kb = s0; kb < s1; ++kb) {
                        const long pc = kb * blocking.kc;
                        const long kc = std::min(blocking.kc, m_cols - pc);
                        const bool last = pc + kc >= m_cols;
                        const long pairs = (kc + 1) / 2;
                        const uint8_t* stretch = panel(p) + size_t(pc / 2) * size_t(2 * nr) * 2;
                        const float* bias = last && epilogue.bias ? epilogue.bias + p * nr : nullptr;
                        const Store store{pc > 0 || epilogue.accumulate, bias, last && epilogue.gelu};
                        for (long g = 0; g < groups; ++g) {
                            const int count = int(std::min<long>(mr, mc - g * mr));
                            const uint32_t* a = packedRows + size_t(ic + g * mr) * size_t(ld) + size_t(pc / 2);
                            float* c = y + size_t(ic + g * mr) * size_t(ldy) + size_t(p * nr);
                            kernelBf16(a, ld, stretch, pairs, c, ldy, count, store);
                        }
                    }
                }
            }
        }
    }
}

void WhisperPackedWeight::product(const float* x, long ldx, long r0, long r1, long p0, long p1, float* y, long ldy,
                                  const Epilogue& epilogue, float* scratch) const
{
    if (r0 >= r1 || p0 >= p1)
        return;
    if (m_kernel == WhisperProductKernel::AmxBf16) {
        productAmx(x, ldx, r0, r1, m_data.get(), m_panelBytes, p0, p1, m_cols, m_paddedCols,
                   amxBlockRows(m_paddedCols), y, ldy, epilogue.accumulate, epilogue.bias, epilogue.gelu, scratch);
        return;
    }
    const Blocking blocking = blockingFor(m_kernel, m_format);
    const int mr = blocking.mr;
    const int nr = blocking.nr;
    const bool bf16 = m_format == WhisperPackedFormat::BF16;
    for (long ic = r0; ic < r1; ic += blocking.mc) {
        const long mc = std::min(blocking.mc, r1 - ic);
        const long groups = (mc + mr - 1) / mr;
        for (long pc = 0; pc < m_cols; pc += blocking.kc) {
            const long kc = std::min(blocking.kc, m_cols - pc);
            const bool last = pc + kc >= m_cols;
            const long pairs = (kc + 1) / 2;
            if (bf16)
                packRowsBf16(x, ldx, ic, mc, groups * mr, pc, kc, reinterpret_cast<uint32_t*>(scratch), pairs);
            else
                packRowsF32(x, ldx, ic, mc, pc, kc, mr, scratch);
            for (long p = p0; p < p1; ++p) {
                const uint8_t* stretch = bf16 ? panel(p) + size_t(pc / 2) * size_t(2 * nr) * 2
                                              : panel(p) + size_t(pc) * size_t(nr) * elementBytes(m_format);
                const float* bias = last && epilogue.bias ? epilogue.bias + p * nr : nullptr;
                for (long g = 0; g < groups; ++g) {
                    const int rows = int(std::min<long>(mr, mc - g * mr));
                    float* c = y + size_t(ic + g * mr) * size_t(ldy) + size_t(p * nr);
                    const Store store{pc > 0 || epilogue.accumulate, bias, last && epilogue.gelu};
                    if (bf16) {
                        const auto* a = reinterpret_cast<const uint32_t*>(scratch) + size_t(g) * size_t(pairs) * mr;
                        kernelBf16(a, pairs, stretch, pairs, c, ldy, rows, store);
                        continue;
                    }
                    const float* a = scratch + size_t(g) * size_t(kc) * mr;
                    if (m_kernel == WhisperProductKernel::Avx512) {
                        if (m_format == WhisperPackedFormat::F32)
                            kernelAvx512<WhisperPackedFormat::F32>(a, stretch, kc, c, ldy, rows, store);
                        else
                            kernelAvx512<WhisperPackedFormat::F16>(a, stretch, kc, c, ldy, rows, store);
                    } else {
                        if (m_format == WhisperPackedFormat::F32)
                            kernelAvx2<WhisperPackedFormat::F32>(a, stretch, kc, c, ldy, rows, store);
                        else
                            kernelAvx2<WhisperPackedFormat::F16>(a, stretch, kc, c, ldy, rows, store);
                    }
                }
            }
        }
    }
}

bool WhisperPackedWeight::computesKnownProduct(WhisperProductKernel kernel, WhisperWeightType stored)
{
    // Quarters from -1 to 1 are exact in every format, and sums of a few hundred of their products
    // are exact in fp32: any difference is an error, not rounding. The shape takes every edge: a
    // last group of rows short of a register block (and of a tile), an input count that is not a
    // whole pass (nor a whole tile's depth, nor a whole pair), two panels, a first row that is not
    // the first.
    const WhisperPackedFormat format = packedFormatFor(kernel, stored);
    const Blocking blocking = blockingFor(kernel, format);
    const long outputs = 2 * blocking.nr;
    const long inputs = 2 * blocking.kc + 37;
    const long rows = 2 * blocking.mr + 21;
    const long first = 3;
    auto quarter = [](long i, long j, int salt) { return float(int((i * 7 + j * 5 + salt) % 9) - 4) / 4.0f; };
    std::vector<float> weights(size_t(outputs * inputs));
    std::vector<uint16_t> halves(weights.size());
    for (long o = 0; o < outputs; ++o)
        for (long k = 0; k < inputs; ++k) {
            weights[size_t(o * inputs + k)] = quarter(o, k, 1);
            halves[size_t(o * inputs + k)] = floatToHalf(quarter(o, k, 1));
        }
    std::vector<float> x(size_t((first + rows) * inputs));
    for (long i = 0; i < first + rows; ++i)
        for (long k = 0; k < inputs; ++k)
            x[size_t(i * inputs + k)] = quarter(i, k, 4);
    std::vector<float> bias(static_cast<size_t>(outputs));
    for (long o = 0; o < outputs; ++o)
        bias[size_t(o)] = quarter(o, 3, 2);

    const WhisperWeight source = stored == WhisperWeightType::F16
        ? WhisperWeight{WhisperWeightType::F16, halves.data(), outputs, inputs}
        : WhisperWeight{WhisperWeightType::F32, weights.data(), outputs, inputs};
    const std::unique_ptr<WhisperPackedWeight> packed = pack(source, kernel);
    if (!packed)
        return false;
    std::vector<float> scratch(packed->scratchFloats());
    std::vector<float> y(size_t((first + rows) * outputs), 0.5f);
    packed->product(x.data(), inputs, first, first + rows, 0, packed->panels(), y.data(), outputs,
                    Epilogue{bias.data(), false, true}, scratch.data());
    for (long i = 0; i < first + rows; ++i)
        for (long o = 0; o < outputs; ++o) {
            double expected = 0.5;
            if (i >= first) {
                for (long k = 0; k < inputs; ++k)
                    expected += double(x[size_t(i * inputs + k)]) * double(weights[size_t(o * inputs + k)]);
                expected += bias[size_t(o)];
            }
            if (double(y[size_t(i * outputs + o)]) != expected)
                return false;
        }
    return true;
}

} // namespace ostrevane
