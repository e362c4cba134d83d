#pragma once

#include "whisper/WhisperKernels.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace ostrevane {

// What a packed matrix holds: fp32, fp16 (widened in the kernel), or bf16 pairs for the bf16
// kernels (whose activations are rounded to bf16 too, with sums kept in fp32).
enum class WhisperPackedFormat { F32, F16, BF16 };

// The kernels that compute products with packed matrices.
enum class WhisperProductKernel {
    Avx2,       // fp32 sums of fp32 or fp16 weights, 8 lanes
    Avx512,     // the same, 16 lanes
    Avx512Bf16, // AVX512_BF16's dot products of bf16 pairs
    AmxBf16,    // AMX tiles of bf16 (the process must have asked for them: enableMatrixTiles())
};

const char* packedFormatName(WhisperPackedFormat format);
const char* productKernelName(WhisperProductKernel kernel);
bool isBf16(WhisperProductKernel kernel);
// The format a kernel reads weights stored as `stored` in.
WhisperPackedFormat packedFormatFor(WhisperProductKernel kernel, WhisperWeightType stored);

// A weight matrix [out][in] packed once, at load, in the layout the product kernels of one level
// read: panels of panelWidth() output columns, each holding, for every input index (for bf16,
// every pair of them), the panel's weights side by side. So no product ever repacks a weight,
// and a stretch of a panel stays in the first-level cache while it meets every row of a block of
// activations; the activations are repacked once per block of rows and inputs, for all the
// panels a thread computes.
class WhisperPackedWeight {
public:
    // Null when the matrix does not fit the kernels (output count not a whole number of panels, or
    // a quantised source: it would take more memory packed than stored).
    static std::unique_ptr<WhisperPackedWeight> pack(const WhisperWeight& w, WhisperProductKernel kernel);

    // Packs values that change with every call and meet many rows at once (attention's keys and
    // values) for a bf16 kernel, in `into`, reusing its storage when it is large enough. Output o's
    // input i is data[o · stride + i], or data[i · stride + o] when `transposed`; outputs are padded
    // with zeros to whole panels.
    static void packValues(std::unique_ptr<WhisperPackedWeight>& into, const float* data, long outputs, long inputs,
                           long stride, bool transposed, WhisperProductKernel kernel);

    // Makes `into` the shape packValues gives `outputs` × `inputs` values (reusing its storage when
    // it is large enough), for packRows to fill.
    static void reserveValues(std::unique_ptr<WhisperPackedWeight>& into, long outputs, long inputs,
                              WhisperProductKernel kernel);
    // Packs `count` outputs from `first` (a whole number of panels in), whose inputs are the rows
    // of `rows` ([count][cols()]); the last of them ends the values. Calls on different panels
    // may run at once.
    void packRows(const float* rows, long first, long count);

    long rows() const { return m_rows; } // outputs
    long cols() const { return m_cols; } // inputs
    long panels() const { return m_rows / m_panelWidth; }
    int panelWidth() const { return m_panelWidth; }
    WhisperProductKernel kernel() const { return m_kernel; }
    WhisperPackedFormat format() const { return m_format; }
    size_t bytes() const { return m_bytes; }

    struct Epilogue {
        const float* bias = nullptr; // per output, or null
        bool gelu = false;           // the exact GELU after the bias
        bool accumulate = false;     // add to what y holds (a residual) instead of storing
    };
    // Floats of scratch one call of product() needs (one buffer per thread).
    size_t scratchFloats() const;
    // y[i][o] = x[i] · w[o] (+ bias, GELU, or added to y) for rows i in [r0, r1) of x and the
    // outputs o of panels [p0, p1).
    void product(const float* x, long ldx, long r0, long r1, long p0, long p1, float* y, long ldy,
                 const Epilogue& epilogue, float* scratch) const;

    // Rows of activations packed once for every product on the AVX512_BF16 kernel with matrices of
    // `cols` inputs, so that the members sharing a product do not each repack all the rows: each
    // row's inputs in bf16 pairs, row after row, up to a whole group of the kernel's rows, packed
    // by packRowsOnce() (blocks of kPackedRowBlock rows [b0, b1), each caller its own) and read by
    // productOfPackedRows().
    static constexpr long kPackedRowBlock = 96;
    bool readsPackedRows() const;
    static size_t packedRowsWords(long rows, long cols);
    static void packRowsOnce(const float* x, long ldx, long rows, long cols, long b0, long b1, uint32_t* out);
    // Rows [0, rows) of attention scores, `cols` of them each, turned into the softmax of the
    // scores times `scale` and packed as packRowsOnce() packs rows of `cols` inputs; the scores
    // are overwritten.
    static void packSoftmaxRows(float* scores, long ldScores, long rows, long cols, float scale, uint32_t* out);
    // product() of the rows of blocks [b0, b1) of `packedRows` (packed from `rows` rows).
    void productOfPackedRows(const uint32_t* packedRows, long rows, long b0, long b1, long p0, long p1, float* y,
                             long ldy, const Epilogue& epilogue) const;

    // Whether a kernel computes a known product exactly from weights stored as `stored` (values
    // chosen so that every format holds them and every sum is exact): the start-up check.
    static bool computesKnownProduct(WhisperProductKernel kernel, WhisperWeightType stored);

    // Asks the operating system for the AMX tile state, once per process; false where the
    // processor or the system has none to give.
    static bool enableMatrixTiles();

private:
    WhisperPackedWeight() = default;
    const uint8_t* panel(long p) const { return m_data.get() + size_t(p) * m_panelBytes; }
    // Zeros past `outputs` in panels [p0, p1) and past the inputs in every one of them.
    void padPanels(long p0, long p1, long outputs);

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    long m_rows = 0;
    long m_cols = 0;
    long m_paddedCols = 0; // for bf16, cols rounded up to a whole AMX tile's depth (32)
    int m_panelWidth = 0;
    WhisperProductKernel m_kernel = WhisperProductKernel::Avx2;
    WhisperPackedFormat m_format = WhisperPackedFormat::F32;
    size_t m_panelBytes = 0;
    size_t m_bytes = 0;
    size_t m_capacity = 0; // bytes allocated
    std::unique_ptr<uint8_t, Free> m_data;
};

} // namespace ostrevane
