#include "whisper/WhisperPackedWeight.h"

// GCC 12's AVX-512 headers make their "undefined" vectors by initialising a variable from itself,
// which its own warnings then report as a read of an uninitialised value (GCC bug 105593).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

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

Blocking blockingFor(WhisperKernelLevel level, WhisperPackedFormat format)
{
    const long kc = format == WhisperPackedFormat::F32 ? 128 : format == WhisperPackedFormat::F16 ? 256 : 384;
    if (level == WhisperKernelLevel::Avx512)
        return {12, 32, kc, 96};
    return {6, 16, kc, 96};
}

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

// The same in bf16 pairs: for each pair of inputs, the group's mr pairs side by side, each pair
// one 32-bit word (the even input in the low half), rounded to nearest even.
OSTREVANE_AVX512_BF16 void packRowsBf16(const float* x, long ldx, long row0, long rows, long pc, long kc, int mr,
                                        uint32_t* out, uint32_t* rowPairs)
{
    const long pairs = (kc + 1) / 2;
    const long groups = (rows + mr - 1) / mr;
    for (long g = 0; g < groups; ++g) {
        uint32_t* group = out + size_t(g) * size_t(pairs) * size_t(mr);
        for (int r = 0; r < mr; ++r) {
            const long row = g * mr + r;
            if (row >= rows) {
                for (long q = 0; q < pairs; ++q)
                    group[size_t(q) * mr + r] = 0;
                continue;
            }
            const float* src = x + size_t(row0 + row) * size_t(ldx) + size_t(pc);
            long k = 0;
            for (; k + 32 <= kc; k += 32) {
                const __m512bh converted = _mm512_cvtne2ps_pbh(_mm512_loadu_ps(src + k + 16), _mm512_loadu_ps(src + k));
                _mm512_storeu_si512(rowPairs + k / 2, __m512i(converted));
            }
            if (k < kc) {
                const long left = kc - k; // 1 … 31
                const __mmask16 low = __mmask16(left >= 16 ? 0xffffu : (1u << left) - 1u);
                const __mmask16 high = __mmask16(left <= 16 ? 0u : (1u << (left - 16)) - 1u);
                const __m512bh converted = _mm512_cvtne2ps_pbh(_mm512_maskz_loadu_ps(high, src + k + 16),
                                                               _mm512_maskz_loadu_ps(low, src + k));
                _mm512_storeu_si512(rowPairs + k / 2, __m512i(converted));
            }
            for (long q = 0; q < pairs; ++q)
                group[size_t(q) * mr + r] = rowPairs[q];
        }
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
    for (int r = 0; r < mr; ++r) {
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

OSTREVANE_AVX512_BF16 void kernelBf16(const uint32_t* a, const uint8_t* b, long pairs, float* c, long ldc, int mr,
                                      Store store)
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
        const uint32_t* aq = a + q * MR;
#pragma GCC unroll 12
        for (int r = 0; r < MR; ++r) {
            const __m512bh av = __m512bh(_mm512_set1_epi32(int(aq[r])));
            acc[r][0] = _mm512_dpbf16_ps(acc[r][0], av, b0);
            acc[r][1] = _mm512_dpbf16_ps(acc[r][1], av, b1);
        }
    }
    for (int r = 0; r < mr; ++r) {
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
    for (int r = 0; r < mr; ++r) {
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

std::unique_ptr<WhisperPackedWeight> WhisperPackedWeight::pack(const WhisperWeight& w, WhisperKernelLevel level,
                                                               WhisperPackedFormat format)
{
    if (level == WhisperKernelLevel::Portable || !w.data || w.cols < 1)
        return nullptr;
    if (w.type != WhisperWeightType::F32 && w.type != WhisperWeightType::F16)
        return nullptr;
    if (format == WhisperPackedFormat::BF16 && level != WhisperKernelLevel::Avx512)
        return nullptr;
    const Blocking blocking = blockingFor(level, format);
    if (w.rows % blocking.nr != 0)
        return nullptr;

    std::unique_ptr<WhisperPackedWeight> packed(new WhisperPackedWeight);
    packed->m_rows = w.rows;
    packed->m_cols = w.cols;
    packed->m_paddedCols = format == WhisperPackedFormat::BF16 ? (w.cols + 1) / 2 * 2 : w.cols;
    packed->m_panelWidth = blocking.nr;
    packed->m_level = level;
    packed->m_format = format;
    packed->m_panelBytes = size_t(packed->m_paddedCols) * size_t(blocking.nr) * elementBytes(format);
    packed->m_bytes = packed->m_panelBytes * size_t(packed->panels());
    const size_t allocated = (packed->m_bytes + 63) / 64 * 64;
    packed->m_data.reset(static_cast<uint8_t*>(std::aligned_alloc(64, allocated)));
    if (!packed->m_data)
        return nullptr;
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
            // For each pair of inputs, 16 outputs' pairs per 64 bytes: output j of the panel sits in
            // half j / 16, word j % 16.
            rowAsFloats(w, o, row.data());
            auto* out = reinterpret_cast<uint16_t*>(panel);
            const size_t word = size_t(j / 16) * 16 + size_t(j % 16);
            for (long k = 0; k < w.cols; ++k)
                out[size_t(k / 2) * size_t(2 * nr) + 2 * word + size_t(k % 2)] = floatToBf16(row[size_t(k)]);
            break;
        }
        }
    }
    return packed;
}

size_t WhisperPackedWeight::scratchFloats()
{
    // The largest block of repacked activations (MC × KC), plus one row of bf16 pairs.
    return size_t(96) * 384 + 384;
}

void WhisperPackedWeight::product(const float* x, long ldx, long r0, long r1, long p0, long p1, float* y, long ldy,
                                  const Epilogue& epilogue, float* scratch) const
{
    if (r0 >= r1 || p0 >= p1)
        return;
    const Blocking blocking = blockingFor(m_level, m_format);
    const int mr = blocking.mr;
    const int nr = blocking.nr;
    const long pairsPerPanelStep = 2 * nr; // bf16 values per pair of inputs in a panel
    for (long ic = r0; ic < r1; ic += blocking.mc) {
        const long mc = std::min(blocking.mc, r1 - ic);
        const long groups = (mc + mr - 1) / mr;
        for (long pc = 0; pc < m_cols; pc += blocking.kc) {
            const long kc = std::min(blocking.kc, m_cols - pc);
            const bool last = pc + kc >= m_cols;
            const bool bf16 = m_format == WhisperPackedFormat::BF16;
            const long pairs = (kc + 1) / 2;
            if (bf16)
                packRowsBf16(x, ldx, ic, mc, pc, kc, mr, reinterpret_cast<uint32_t*>(scratch),
                             reinterpret_cast<uint32_t*>(scratch + size_t(96) * 384));
            else
                packRowsF32(x, ldx, ic, mc, pc, kc, mr, scratch);
            for (long p = p0; p < p1; ++p) {
                const uint8_t* stretch = panel(p) + size_t(pc) * size_t(nr) * elementBytes(m_format);
                if (bf16)
                    stretch = panel(p) + size_t(pc / 2) * size_t(pairsPerPanelStep) * 2;
                const float* bias = last && epilogue.bias ? epilogue.bias + p * nr : nullptr;
                for (long g = 0; g < groups; ++g) {
                    const int rows = int(std::min<long>(mr, mc - g * mr));
                    float* c = y + size_t(ic + g * mr) * size_t(ldy) + size_t(p * nr);
                    const Store store{pc > 0 || epilogue.accumulate, bias, last && epilogue.gelu};
                    if (bf16) {
                        const auto* a = reinterpret_cast<const uint32_t*>(scratch) + size_t(g) * size_t(pairs) * mr;
                        kernelBf16(a, stretch, pairs, c, ldy, rows, store);
                        continue;
                    }
                    const float* a = scratch + size_t(g) * size_t(kc) * mr;
                    if (m_level == WhisperKernelLevel::Avx512) {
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

bool WhisperPackedWeight::computesKnownProduct(WhisperKernelLevel level, WhisperPackedFormat format)
{
    // Quarters from -1 to 1 are exact in every format, and sums of a few hundred of their products
    // are exact in fp32: any difference is an error, not rounding. The shape takes every edge: a
    // last group of rows short of a register block, an input count that is not a whole pass (nor,
    // for bf16, a whole pair), two panels, a first row that is not the first.
    const Blocking blocking = blockingFor(level, format);
    const long outputs = 2 * blocking.nr;
    const long inputs = 2 * blocking.kc + 37;
    const long rows = 2 * blocking.mr + 5;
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

    const WhisperWeight stored = format == WhisperPackedFormat::F16
        ? WhisperWeight{WhisperWeightType::F16, halves.data(), outputs, inputs}
        : WhisperWeight{WhisperWeightType::F32, weights.data(), outputs, inputs};
    const std::unique_ptr<WhisperPackedWeight> packed = pack(stored, level, format);
    if (!packed)
        return false;
    std::vector<float> scratch(scratchFloats());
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
