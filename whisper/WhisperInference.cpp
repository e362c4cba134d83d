#include "whisper/WhisperInference.h"

#include "whisper/WhisperCompute.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

namespace ostrevane {

namespace {

// Up to this many rows a product reads the weights directly; above it, widened tiles and sgemm.
constexpr int kFewRows = 8;
// A widened tile of weights stays within this many bytes, so that it stays in the cache.
constexpr size_t kTileBytes = size_t(768) << 10;
// Attention rows per task: a score block of 128 × 1500 floats per member.
constexpr int kQueryBlock = 128;

// Floats of one head's keys for `positions` positions, in whole panels.
size_t headKeyFloats(int positions, int dh)
{
    return size_t((positions + kWhisperKeyPanel - 1) / kWhisperKeyPanel) * kWhisperKeyPanel * size_t(dh);
}

void storeValues(const float* from, long count, float* to)
{
    std::copy_n(from, count, to);
}

void storeValues(const float* from, long count, uint16_t* to)
{
    kernels::toHalves(from, to, count);
}

// Rows [0, rows) of keys and values ([rows][d], stride ld) into the cache of heads [h0, h1) at
// positions first + row: keys into each head's panels, values into each head's [capacity][dh].
template <typename T>
void storeInCache(const float* keys, const float* values, long ld, int rows, int first, int h0, int h1, int dh,
                  int capacity, T* keyPanels, T* valueRows)
{
    constexpr int P = kWhisperKeyPanel;
    constexpr int kChunk = 64;
    T converted[kChunk];
    for (int h = h0; h < h1; ++h) {
        T* headPanels = keyPanels + size_t(h) * headKeyFloats(capacity, dh);
        T* headValues = valueRows + size_t(h) * size_t(capacity) * size_t(dh);
        for (int r = 0; r < rows; ++r) {
            const int position = first + r;
            const float* key = keys + size_t(r) * size_t(ld) + size_t(h) * size_t(dh);
            T* lane = headPanels + size_t(position / P) * P * size_t(dh) + size_t(position % P);
            for (int c0 = 0; c0 < dh; c0 += kChunk) {
                const int count = std::min(kChunk, dh - c0);
                storeValues(key + c0, count, converted);
                for (int c = 0; c < count; ++c)
                    lane[size_t(c0 + c) * P] = converted[c];
            }
            storeValues(values + size_t(r) * size_t(ld) + size_t(h) * size_t(dh), dh,
                        headValues + size_t(position) * size_t(dh));
        }
    }
}

// One head's attention of nq queries over the first `count` cached positions; with
// `causalOffset` >= 0 query i sees positions up to causalOffset + i. `scores` holds nq × count.
template <typename T>
void attendHead(const float* q, int nq, long ldq, const T* headPanels, const T* headValues, int dh, int count,
                int causalOffset, float scale, float* scores, float* out, long ldOut)
{
    kernels::keyScores(q, nq, ldq, headPanels, dh, count, scale, scores, count);
    for (int i = 0; i < nq; ++i) {
        const int visible = causalOffset >= 0 ? std::min(count, causalOffset + i + 1) : count;
        kernels::softmaxRow(scores + size_t(i) * size_t(count), visible, count);
    }
    kernels::weightedValues(scores, nq, count, headValues, dh, count, out, ldOut);
}

long tileRows(long cols)
{
    const long rows = long(kTileBytes / (size_t(cols) * sizeof(float)));
    return std::max(16L, rows / 16 * 16);
}

} // namespace

WhisperInference::WhisperInference(const WhisperModel& model, int threads) : m_model(model), m_team(threads)
{
    WhisperCompute::current(); // the team supplies the parallelism: OpenBLAS runs single-threaded
    const auto& hp = model.hparams();
    m_scratch.resize(size_t(m_team.size()));
    m_packedKeys.resize(size_t(m_team.size()));
    m_packedValues.resize(size_t(m_team.size()));
    m_widened.resize(size_t(m_team.size()));
    const int dh = hp.nTextState / hp.nTextHead;
    const size_t selfKeys = size_t(hp.nTextHead) * headKeyFloats(hp.nTextCtx, dh);
    const size_t selfValues = size_t(hp.nTextCtx) * size_t(hp.nTextState);
    const size_t crossKeys = size_t(hp.nTextHead) * headKeyFloats(hp.nAudioCtx, dh);
    const size_t crossValues = size_t(hp.nAudioCtx) * size_t(hp.nTextState);
    const size_t lines = 4 * 64; // each piece starts on a cache line
    m_caches = HugePageArena(size_t(hp.nTextLayer)
                             * ((selfKeys + selfValues) * sizeof(float) + (crossKeys + crossValues) * sizeof(uint16_t) + lines));
    // Fresh pages read as zeros, as the caches' unused positions did when they were vectors.
    auto take = [&](size_t bytes) {
        void* data = m_caches.take(bytes);
        if (!data)
            throw std::bad_alloc();
        return data;
    };
    for (int layer = 0; layer < hp.nTextLayer; ++layer) {
        m_selfKeys.emplace_back(static_cast<float*>(take(selfKeys * sizeof(float))), selfKeys);
        m_selfValues.emplace_back(static_cast<float*>(take(selfValues * sizeof(float))), selfValues);
        m_crossKeys.emplace_back(static_cast<uint16_t*>(take(crossKeys * sizeof(uint16_t))), crossKeys);
        m_crossValues.emplace_back(static_cast<uint16_t*>(take(crossValues * sizeof(uint16_t))), crossValues);
    }
}

float* WhisperInference::scratch(int member, size_t count)
{
    std::vector<float>& buffer = m_scratch[size_t(member)];
    if (buffer.size() < count)
        buffer.resize(count);
    return buffer.data();
}

void WhisperInference::linear(const float* x, int n, const WhisperWeight& w, const float* bias, float* y,
                              Epilogue epilogue)
{
    if (w.packed) {
        const WhisperPackedWeight& packed = *w.packed;
        const WhisperPackedWeight::Epilogue how{bias, epilogue == Epilogue::Gelu, epilogue == Epilogue::Accumulate};
        // Each member takes whole panels for all rows, so that it repacks a block of rows once for
        // all its panels; with fewer panels than that shares well, the rows are split too.
        const long panels = packed.panels();
        const int size = m_team.size();
        const long rowBlocks =
            std::clamp<long>((4L * size + panels - 1) / panels, 1, std::max<long>(1, n / 96));
        const long units = panels * rowBlocks;
        if (packed.readsPackedRows()) {
            packRowsShared(x, n, packed.cols());
            productsOfPackedRows(n, {PackedProduct{w.packed, bias, y, epilogue}});
            return;
        }
        m_team.forRangeMember(units, [&](long u0, long u1, int member) {
            float* buffer = scratch(member, packed.scratchFloats());
            for (long u = u0; u < u1;) {
                const long block = u / panels;
                const long p0 = u % panels;
                const long p1 = std::min(panels, p0 + (u1 - u));
                const long r0 = long(n) * block / rowBlocks;
                const long r1 = long(n) * (block + 1) / rowBlocks;
                packed.product(x, packed.cols(), r0, r1, p0, p1, y, packed.rows(), how, buffer);
                u += p1 - p0;
            }
        });
        return;
    }
    if (n <= kFewRows) {
        linearFew(x, n, {Output{&w, bias, y, epilogue}});
        return;
    }
    if (w.tiledBf16) {
        linearTiledBf16(x, n, w, bias, y, epilogue);
        return;
    }
    const long in = w.cols;
    const long out = w.rows;
    const long tile = tileRows(in);
    // Each member takes a band of output columns, widening a tile of weight rows at a time, so
    // every weight is read once and the widened tile is used for all n rows.
    m_team.forRangeMember(out, [&](long o0, long o1, int member) {
        float* widened = w.type == WhisperWeightType::F32 ? nullptr : scratch(member, size_t(tile) * size_t(in));
        for (long o = o0; o < o1; o += tile) {
            const long count = std::min(tile, o1 - o);
            const float* rows;
            if (widened) {
                kernels::widenRows(w, o, o + count, widened);
                rows = widened;
            } else {
                rows = reinterpret_cast<const float*>(w.row(o));
            }
            WhisperCompute::sgemm(true, n, int(count), int(in), 1.0f, x, int(in), rows, int(in),
                                  epilogue == Epilogue::Accumulate ? 1.0f : 0.0f, y + o, int(out));
            for (long r = 0; r < n; ++r) {
                float* segment = y + size_t(r) * size_t(out) + size_t(o);
                if (epilogue == Epilogue::Gelu)
                    kernels::biasGelu(segment, bias ? bias + o : nullptr, count);
                else if (bias)
                    kernels::addBias(segment, bias + o, count);
            }
        }
    });
}

bool WhisperInference::readsSharedRows(const WhisperWeight& w) const
{
    if (w.packed)
        return w.packed->readsPackedRows();
    return w.tiledBf16 && WhisperCompute::current().productKernel() == WhisperProductKernel::Avx512Bf16;
}

void WhisperInference::packRowsShared(const float* x, int n, long cols)
{
    const long blocks = (n + WhisperPackedWeight::kPackedRowBlock - 1) / WhisperPackedWeight::kPackedRowBlock;
    m_packedRows.resize(WhisperPackedWeight::packedRowsWords(n, cols));
    m_team.forRange(blocks, [&](long b0, long b1) {
        WhisperPackedWeight::packRowsOnce(x, cols, n, cols, b0, b1, m_packedRows.data());
    });
}

void WhisperInference::productsOfPackedRows(int n, std::initializer_list<PackedProduct> outputs)
{
    const int size = m_team.size();
    const long blocks = (n + WhisperPackedWeight::kPackedRowBlock - 1) / WhisperPackedWeight::kPackedRowBlock;
    long panels = 0;
    for (const PackedProduct& output : outputs)
        panels += output.matrix->panels();
    // A unit is a run of one matrix's panels for all rows (or, with fewer panels than share well,
    // for a group of the row blocks). Members take units as they come free instead of an even
    // share each, so that a member that loses its core for a while (two transcriptions, other
    // work on the machine) no longer holds up the whole team at the end of every product. Runs
    // shrink towards the end (down to a single panel), so that the last units even out.
    const long groups =
        std::clamp<long>((4L * size + panels - 1) / panels, 1, std::max<long>(1, std::min(blocks, n / 96L)));
    m_units.clear();
    long left = panels * groups;
    int index = 0;
    for (const PackedProduct& output : outputs) {
        const WhisperPackedWeight& packed = *output.matrix;
        for (long group = 0; group < groups; ++group)
            for (long p0 = 0; p0 < packed.panels();) {
                const long run = std::clamp<long>(left / (2L * size), 1, 8);
                const long p1 = std::min(packed.panels(), p0 + run);
                m_units.push_back({index, int(blocks * group / groups), int(blocks * (group + 1) / groups), int(p0),
                                   int(p1)});
                left -= p1 - p0;
                p0 = p1;
            }
        ++index;
    }
    std::atomic<size_t> next{0};
    m_team.run([&](int, int) {
        for (size_t u = next.fetch_add(1, std::memory_order_relaxed); u < m_units.size();
             u = next.fetch_add(1, std::memory_order_relaxed)) {
            const ProductUnit& unit = m_units[u];
            const PackedProduct& output = outputs.begin()[unit.output];
            const WhisperPackedWeight::Epilogue how{output.bias, output.epilogue == Epilogue::Gelu,
                                                    output.epilogue == Epilogue::Accumulate};
            output.matrix->productOfPackedRows(m_packedRows.data(), n, unit.b0, unit.b1, unit.p0, unit.p1, output.y,
                                               output.matrix->rows(), how);
        }
    });
}

void WhisperInference::linearTiledBf16(const float* x, int n, const WhisperWeight& w, const float* bias, float* y,
                                       Epilogue epilogue, bool rowsPacked)
{
    constexpr long kPanel = 32;
    const long in = w.cols;
    const long out = w.rows;
    const long tile = std::max(kPanel, tileRows(in) / kPanel * kPanel);
    WhisperPackedWeight::reserveValues(m_packedMatrix, out, in, *WhisperCompute::current().productKernel());
    WhisperPackedWeight& packed = *m_packedMatrix;
    const WhisperPackedWeight::Epilogue how{bias, epilogue == Epilogue::Gelu, epilogue == Epilogue::Accumulate};
    // Each member widens and packs the panels of its own band of outputs, a tile at a time, then
    // multiplies all n rows by the whole band in one call: the rows are repacked once per member,
    // as for a matrix packed at load, and the quantised matrix is never held widened whole.
    const bool shareRows = packed.readsPackedRows();
    const long blocks = (n + WhisperPackedWeight::kPackedRowBlock - 1) / WhisperPackedWeight::kPackedRowBlock;
    if (shareRows && !rowsPacked)
        m_packedRows.resize(WhisperPackedWeight::packedRowsWords(n, in));
    m_team.forRangeMember(packed.panels(), [&](long p0, long p1, int member) {
        std::vector<float>& widened = m_widened[size_t(member)];
        widened.resize(size_t(tile) * size_t(in));
        for (long o = p0 * kPanel; o < p1 * kPanel; o += tile) {
            const long count = std::min(tile, p1 * kPanel - o);
            kernels::widenRows(w, o, o + count, widened.data());
            packed.packRows(widened.data(), o, count);
        }
        if (rowsPacked)
            return;
        if (shareRows) // the rows' blocks are shared out the same way as the panels
            WhisperPackedWeight::packRowsOnce(x, in, n, in, blocks * p0 / packed.panels(),
                                              blocks * p1 / packed.panels(), m_packedRows.data());
        else
            packed.product(x, in, 0, n, p0, p1, y, out, how, scratch(member, packed.scratchFloats()));
    });
    if (shareRows)
        productsOfPackedRows(n, {PackedProduct{&packed, bias, y, epilogue}});
}

void WhisperInference::linearFew(const float* x, int n, std::initializer_list<Output> outputs)
{
    long total = 0;
    for (const Output& output : outputs)
        total += output.weight->rows;
    // The outputs laid end to end, split evenly across the members.
    m_team.forRange(total, [&](long begin, long end) {
        long offset = 0;
        for (const Output& output : outputs) {
            const long rows = output.weight->rows;
            const long o0 = std::max(begin - offset, 0L);
            const long o1 = std::min(end - offset, rows);
            offset += rows;
            if (o0 >= o1)
                continue;
            kernels::dotRows(*output.weight, o0, o1, x, n, output.y, rows, output.epilogue == Epilogue::Accumulate);
            for (int r = 0; r < n; ++r) {
                float* segment = output.y + size_t(r) * size_t(rows) + size_t(o0);
                if (output.epilogue == Epilogue::Gelu)
                    kernels::biasGelu(segment, output.bias ? output.bias + o0 : nullptr, o1 - o0);
                else if (output.bias)
                    kernels::addBias(segment, output.bias + o0, o1 - o0);
            }
        }
    });
}

void WhisperInference::layerNorm(const float* x, int n, int d, const WhisperLayerNorm& ln, float* y)
{
    auto rows = [&](long r0, long r1) {
        for (long r = r0; r < r1; ++r)
            kernels::layerNormRow(x + size_t(r) * size_t(d), d, ln.weight, ln.bias, y + size_t(r) * size_t(d));
    };
    if (n <= kFewRows)
        rows(0, n); // cheaper than a hand-off
    else
        m_team.forRange(n, rows);
}

// Multi-head attention of q [nq][d] over k, v [nk][d]; with `causalOffset` >= 0 query i sees
// keys up to causalOffset + i. Work goes out in blocks of query rows per head, each with one
// score block per member, so the scores never need a full nq × nk matrix. `out` may be `q`: a
// task reads its queries (its rows, its head's columns) before it writes the same place.
void WhisperInference::attention(const float* q, int nq, const float* k, const float* v, int nk, int d, int heads,
                                 int causalOffset, float* out)
{
    const int dh = d / heads;
    // The encoder's attention goes with its products: in bf16 where they are (whole panels of a
    // head's 64 values only).
    if (causalOffset < 0 && dh % 32 == 0 && WhisperCompute::current().bf16Products()) {
        attentionBf16(q, nq, k, v, nk, d, heads, out);
        return;
    }
    const float scale = 1.0f / std::sqrt(float(dh));
    const int blocksPerHead = (nq + kQueryBlock - 1) / kQueryBlock;
    m_team.forRangeMember(long(heads) * blocksPerHead, [&](long t0, long t1, int member) {
        float* scores = scratch(member, size_t(std::min(nq, kQueryBlock)) * size_t(nk));
        for (long task = t0; task < t1; ++task) {
            const int h = int(task / blocksPerHead);
            const int q0 = int(task % blocksPerHead) * kQueryBlock;
            const int rows = std::min(kQueryBlock, nq - q0);
            const int keys = causalOffset >= 0 ? std::min(nk, causalOffset + q0 + rows) : nk;
            WhisperCompute::sgemm(true, rows, keys, dh, scale, q + size_t(q0) * d + h * dh, d, k + h * dh, d, 0.0f,
                                  scores, keys);
            for (int i = 0; i < rows; ++i) {
                const int visible = causalOffset >= 0 ? std::min(keys, causalOffset + q0 + i + 1) : keys;
                kernels::softmaxRow(scores + size_t(i) * keys, visible, keys);
            }
            WhisperCompute::sgemm(false, rows, dh, keys, 1.0f, scores, keys, v + h * dh, d, 0.0f,
                                  out + size_t(q0) * d + h * dh, d);
        }
    });
}

void WhisperInference::attentionBf16(const float* q, int nq, const float* k, const float* v, int nk, int d, int heads,
                                     float* out)
{
    const WhisperProductKernel kernel = *WhisperCompute::current().productKernel();
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(float(dh));
    const long paddedKeys = (long(nk) + 31) / 32 * 32;
    // A block of query rows is one block of packed rows for the product with the values, and its
    // scores (96 × 1504 floats) stay in the second-level cache from their product to their
    // softmax.
    constexpr int kRows = int(WhisperPackedWeight::kPackedRowBlock);
    const int blocksPerHead = (nq + kRows - 1) / kRows;
    const size_t probabilityWords = WhisperPackedWeight::packedRowsWords(kRows, nk);
    m_team.forRangeMember(long(heads) * blocksPerHead, [&](long t0, long t1, int member) {
        std::unique_ptr<WhisperPackedWeight>& keys = m_packedKeys[size_t(member)];
        std::unique_ptr<WhisperPackedWeight>& values = m_packedValues[size_t(member)];
        int packedHead = -1;
        float* scores = nullptr;
        uint32_t* probabilities = nullptr;
        float* productScratch = nullptr;
        for (long task = t0; task < t1; ++task) {
            const int h = int(task / blocksPerHead);
            const int q0 = int(task % blocksPerHead) * kRows;
            const int rows = std::min(kRows, nq - q0);
            if (h != packedHead) {
                // Scores are queries times keys (a key is an output, its dh values the inputs);
                // the result is scores times values (a value's dh columns are the outputs).
                WhisperPackedWeight::packValues(keys, k + size_t(h) * dh, nk, dh, d, false, kernel);
                WhisperPackedWeight::packValues(values, v + size_t(h) * dh, dh, nk, d, true, kernel);
                packedHead = h;
                const size_t scoreFloats = size_t(kRows) * size_t(paddedKeys);
                float* base = scratch(member, scoreFloats + probabilityWords
                                                  + std::max(keys->scratchFloats(), values->scratchFloats()));
                scores = base;
                probabilities = reinterpret_cast<uint32_t*>(base + scoreFloats);
                productScratch = base + scoreFloats + probabilityWords;
            }
            keys->product(q + size_t(q0) * d + size_t(h) * dh, d, 0, rows, 0, keys->panels(), scores, paddedKeys, {},
                          productScratch);
            float* headOut = out + size_t(q0) * d + size_t(h) * dh;
            if (values->readsPackedRows()) {
                WhisperPackedWeight::packSoftmaxRows(scores, paddedKeys, rows, nk, scale, probabilities);
                values->productOfPackedRows(probabilities, rows, 0, 1, 0, values->panels(), headOut, d, {});
                continue;
            }
            for (int i = 0; i < rows; ++i)
                kernels::softmaxScaledRow(scores + size_t(i) * size_t(paddedKeys), nk, int(paddedKeys), scale);
            values->product(scores, paddedKeys, 0, rows, 0, values->panels(), headOut, d, {}, productScratch);
        }
    });
}

template <typename T>
void WhisperInference::cachedAttention(const float* q, int nq, const T* keyPanels, const T* valueRows, int capacity,
                                       int count, int causalOffset, int d, int heads, float* out)
{
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(float(dh));
    const int blocksPerHead = (nq + kQueryBlock - 1) / kQueryBlock;
    m_team.forRangeMember(long(heads) * blocksPerHead, [&](long t0, long t1, int member) {
        float* scores = scratch(member, size_t(std::min(nq, kQueryBlock)) * size_t(count));
        for (long task = t0; task < t1; ++task) {
            const int h = int(task / blocksPerHead);
            const int q0 = int(task % blocksPerHead) * kQueryBlock;
            const int rows = std::min(kQueryBlock, nq - q0);
            const int keys = causalOffset >= 0 ? std::min(count, causalOffset + q0 + rows) : count;
            attendHead(q + size_t(q0) * d + size_t(h) * dh, rows, d,
                       keyPanels + size_t(h) * headKeyFloats(capacity, dh),
                       valueRows + size_t(h) * size_t(capacity) * size_t(dh), dh, keys,
                       causalOffset >= 0 ? causalOffset + q0 : -1, scale, scores,
                       out + size_t(q0) * d + size_t(h) * dh, d);
        }
    });
}

void WhisperInference::encode(const std::vector<float>& mel)
{
    const auto& hp = m_model.hparams();
    const int d = hp.nAudioState;
    const int frames = 2 * hp.nAudioCtx;
    const int ctx = hp.nAudioCtx;
    const int melTaps = hp.nMels * 3;

    // Every buffer below is one of the object's own: the residual stream m_x and normed rows m_h
    // (ctx × d each) and m_wide (2 · ctx × d: k and v, or a band of the MLP's hidden rows).
    const int band = (ctx + 2) / 3; // conv2's output rows per pass
    m_x.resize(size_t(ctx) * d);
    m_h.resize(std::max({size_t(ctx) * d, size_t(frames) * melTaps, size_t(band) * 3 * d}));
    m_wide.resize(size_t(ctx) * 2 * std::max(d, hp.nTextState));

    // conv1 (kernel 3, padding 1) as a product: row t of the columns holds (channel, tap) in the
    // weight's own order, so the output comes out as [time][channel].
    float* columns = m_h.data();
    m_team.forRange(frames, [&](long t0, long t1) {
        for (long t = t0; t < t1; ++t)
            for (int c = 0; c < hp.nMels; ++c)
                for (int tap = 0; tap < 3; ++tap) {
                    const long s = t + tap - 1;
                    columns[size_t(t) * melTaps + c * 3 + tap]
                        = (s >= 0 && s < frames) ? mel[size_t(c) * frames + size_t(s)] : 0.0f;
                }
    });
    float* conv1 = m_wide.data(); // frames × d
    linear(columns, frames, m_model.conv1Weight, m_model.conv1Bias, conv1, Epilogue::Gelu);

    // conv2 (kernel 3, stride 2, padding 1) the same way, a third of the output rows at a time so
    // that their columns fit in m_h.
    for (int first = 0; first < ctx; first += band) {
        const int rows = std::min(band, ctx - first);
        m_team.forRange(rows, [&](long r0, long r1) {
            for (long r = r0; r < r1; ++r) {
                const long t = first + r;
                float* dst = columns + size_t(r) * 3 * d;
                for (int tap = 0; tap < 3; ++tap) {
                    const long s = 2 * t + tap - 1;
                    const float* src = conv1 + size_t(s) * d;
                    const bool inside = s >= 0 && s < frames;
                    for (int c = 0; c < d; ++c)
                        dst[size_t(c) * 3 + tap] = inside ? src[c] : 0.0f;
                }
            }
        });
        linear(columns, rows, m_model.conv2Weight, m_model.conv2Bias, m_x.data() + size_t(first) * d, Epilogue::Gelu);
    }
    kernels::addBias(m_x.data(), m_model.encoderPositional, long(m_x.size()));

    for (const WhisperBlock& b : m_model.encoderBlocks)
        encoderBlock(b, ctx, d, hp.nAudioHead);
    layerNorm(m_x.data(), ctx, d, m_model.encoderLnPost, m_h.data());
    m_encoded = std::span<const float>(m_h.data(), size_t(ctx) * d);

    // Cross-attention keys and values depend only on the audio: once per window, in the cache's
    // layout (keys in panels, values by position, each head's apart).
    const int dt = hp.nTextState;
    const int textHeads = hp.nTextHead;
    const int dh = dt / textHeads;
    float* keys = m_wide.data();
    float* values = keys + size_t(ctx) * dt;
    for (int layer = 0; layer < hp.nTextLayer; ++layer) {
        const WhisperAttention& a = m_model.decoderBlocks[size_t(layer)].crossAttn;
        linear(m_h.data(), ctx, a.keyWeight, nullptr, keys, Epilogue::Store);
        linear(m_h.data(), ctx, a.valueWeight, a.valueBias, values, Epilogue::Store);
        m_team.forRange(textHeads, [&](long h0, long h1) {
            storeInCache(keys, values, dt, ctx, 0, int(h0), int(h1), dh, ctx, m_crossKeys[size_t(layer)].data(),
                         m_crossValues[size_t(layer)].data());
        });
    }
    m_position = 0;
}

void WhisperInference::encoderBlock(const WhisperBlock& b, int rows, int d, int heads)
{
    const size_t n = size_t(rows) * d;
    float* x = m_x.data();
    float* h = m_h.data();
    float* k = m_wide.data();
    float* v = k + n;

    layerNorm(x, rows, d, b.attnLn, h);
    if (readsSharedRows(b.attn.queryWeight) && readsSharedRows(b.attn.keyWeight)
        && readsSharedRows(b.attn.valueWeight)) {
        // The normed rows packed once for all three products; once packed, the rows themselves
        // are no longer needed, so the queries go straight over them.
        packRowsShared(h, rows, d);
        if (b.attn.queryWeight.packed && b.attn.keyWeight.packed && b.attn.valueWeight.packed) {
            productsOfPackedRows(rows, {PackedProduct{b.attn.keyWeight.packed, nullptr, k, Epilogue::Store},
                                        PackedProduct{b.attn.valueWeight.packed, b.attn.valueBias, v, Epilogue::Store},
                                        PackedProduct{b.attn.queryWeight.packed, b.attn.queryBias, h, Epilogue::Store}});
        } else {
            linearTiledBf16(h, rows, b.attn.keyWeight, nullptr, k, Epilogue::Store, true);
            linearTiledBf16(h, rows, b.attn.valueWeight, b.attn.valueBias, v, Epilogue::Store, true);
            linearTiledBf16(h, rows, b.attn.queryWeight, b.attn.queryBias, h, Epilogue::Store, true);
        }
    } else {
        linear(h, rows, b.attn.keyWeight, nullptr, k, Epilogue::Store);
        linear(h, rows, b.attn.valueWeight, b.attn.valueBias, v, Epilogue::Store);
        // The queries replace the normed rows a band at a time, and each attention task writes its
        // output over the queries it has just used (its own rows and head), so the whole block needs
        // only x, h, k and v.
        constexpr int kBand = 128;
        m_band.resize(size_t(std::min(kBand, rows)) * d);
        for (int first = 0; first < rows; first += kBand) {
            const int count = std::min(kBand, rows - first);
            float* rowsOfH = h + size_t(first) * d;
            linear(rowsOfH, count, b.attn.queryWeight, b.attn.queryBias, m_band.data(), Epilogue::Store);
            std::copy_n(m_band.data(), size_t(count) * d, rowsOfH);
        }
    }
    attention(h, rows, k, v, rows, d, heads, -1, h);
    linear(h, rows, b.attn.outWeight, b.attn.outBias, x, Epilogue::Accumulate);

    // The MLP in bands of rows whose hidden values (4·d each) fit in m_wide.
    layerNorm(x, rows, d, b.mlpLn, h);
    const int band = int(m_wide.size() / (size_t(4) * d));
    for (int first = 0; first < rows; first += band) {
        const int count = std::min(band, rows - first);
        linear(h + size_t(first) * d, count, b.fc1Weight, b.fc1Bias, m_wide.data(), Epilogue::Gelu);
        linear(m_wide.data(), count, b.fc2Weight, b.fc2Bias, x + size_t(first) * d, Epilogue::Accumulate);
    }
}

void WhisperInference::decoderBlock(const WhisperBlock& b, int rows, int d, int heads, int layer)
{
    const auto& hp = m_model.hparams();
    const size_t n = size_t(rows) * d;
    float* x = m_x.data();
    float* h = m_h.data();
    float* q = m_wide.data();
    float* attended = q + n;
    float* newKeys = attended + n;
    float* newValues = newKeys + n;
    float* keys = m_selfKeys[size_t(layer)].data();
    float* values = m_selfValues[size_t(layer)].data();

    layerNorm(x, rows, d, b.attnLn, h);
    if (rows <= kFewRows) {
        linearFew(h, rows,
                  {Output{&b.attn.queryWeight, b.attn.queryBias, q, Epilogue::Store},
                   Output{&b.attn.keyWeight, nullptr, newKeys, Epilogue::Store},
                   Output{&b.attn.valueWeight, b.attn.valueBias, newValues, Epilogue::Store}});
    } else {
        linear(h, rows, b.attn.queryWeight, b.attn.queryBias, q, Epilogue::Store);
        linear(h, rows, b.attn.keyWeight, nullptr, newKeys, Epilogue::Store);
        linear(h, rows, b.attn.valueWeight, b.attn.valueBias, newValues, Epilogue::Store);
    }
    const int dh = d / heads;
    m_team.forRange(heads, [&](long h0, long h1) {
        storeInCache(newKeys, newValues, d, rows, m_position, int(h0), int(h1), dh, hp.nTextCtx, keys, values);
    });
    cachedAttention(q, rows, keys, values, hp.nTextCtx, m_position + rows, m_position, d, heads, attended);
    linear(attended, rows, b.attn.outWeight, b.attn.outBias, x, Epilogue::Accumulate);

    layerNorm(x, rows, d, b.crossAttnLn, h);
    linear(h, rows, b.crossAttn.queryWeight, b.crossAttn.queryBias, q, Epilogue::Store);
    cachedAttention(q, rows, m_crossKeys[size_t(layer)].data(), m_crossValues[size_t(layer)].data(), hp.nAudioCtx,
                    hp.nAudioCtx, -1, d, heads, attended);
    linear(attended, rows, b.crossAttn.outWeight, b.crossAttn.outBias, x, Epilogue::Accumulate);

    layerNorm(x, rows, d, b.mlpLn, h);
    linear(h, rows, b.fc1Weight, b.fc1Bias, m_wide.data(), Epilogue::Gelu);
    linear(m_wide.data(), rows, b.fc2Weight, b.fc2Bias, x, Epilogue::Accumulate);
}

void WhisperInference::decodeFew(int rows)
{
    const auto& hp = m_model.hparams();
    const int d = hp.nTextState;
    const int heads = hp.nTextHead;
    const int dh = d / heads;
    const int ctx = hp.nAudioCtx;
    const int keys = m_position + rows;
    const float scale = 1.0f / std::sqrt(float(dh));
    float* x = m_x.data();
    float* q = m_wide.data();
    float* attended = q + size_t(rows) * d;
    float* hidden = attended + size_t(rows) * d;
    float* newKeys = hidden + size_t(rows) * 4 * d;
    float* newValues = newKeys + size_t(rows) * d;
    m_logits.resize(size_t(rows) * hp.nVocab);

    // Every member normalises the rows itself (they are few): no hand-over of normed rows.
    const size_t normed = size_t(rows) * d;
    const size_t scoreCount = size_t(rows) * size_t(std::max(ctx, keys));
    m_team.run([&](int member, int size) {
        float* h = scratch(member, normed + scoreCount);
        float* scores = h + normed;
        auto norm = [&](const WhisperLayerNorm& ln) {
            for (int r = 0; r < rows; ++r)
                kernels::layerNormRow(x + size_t(r) * d, d, ln.weight, ln.bias, h + size_t(r) * d);
        };
        // This member's share of [0, count), in whole multiples of `grain`.
        auto share = [&](long count, long grain) {
            const long units = count / grain;
            return std::make_pair(units * member / size * grain,
                                  member + 1 == size ? count : units * (member + 1) / size * grain);
        };
        auto product = [&](const WhisperWeight& w, const float* bias, const float* in, float* out, bool accumulate,
                           bool gelu) {
            const auto [o0, o1] = share(w.rows, 4);
            if (o0 >= o1)
                return;
            kernels::dotRows(w, o0, o1, in, rows, out, w.rows, accumulate);
            for (int r = 0; r < rows; ++r) {
                float* segment = out + size_t(r) * size_t(w.rows) + size_t(o0);
                if (gelu)
                    kernels::biasGelu(segment, bias ? bias + o0 : nullptr, o1 - o0);
                else if (bias)
                    kernels::addBias(segment, bias + o0, o1 - o0);
            }
        };
        // The heads of this member: their queries (and keys and values) are its own to make, so
        // attention follows without waiting for the others.
        const int h0 = heads * member / size;
        const int h1 = heads * (member + 1) / size;
        const long c0 = long(h0) * dh;
        const long c1 = long(h1) * dh;
        auto project = [&](const WhisperWeight& w, const float* bias, float* out) {
            if (c0 >= c1)
                return;
            kernels::dotRows(w, c0, c1, h, rows, out, d, false);
            if (bias)
                for (int r = 0; r < rows; ++r)
                    kernels::addBias(out + size_t(r) * d + c0, bias + c0, c1 - c0);
        };

        for (size_t layer = 0; layer < m_model.decoderBlocks.size(); ++layer) {
            const WhisperBlock& b = m_model.decoderBlocks[layer];

            norm(b.attnLn);
            project(b.attn.queryWeight, b.attn.queryBias, q);
            project(b.attn.keyWeight, nullptr, newKeys);
            project(b.attn.valueWeight, b.attn.valueBias, newValues);
            // The member's own heads: it made their keys and values, so no one else's work is awaited.
            storeInCache(newKeys, newValues, d, rows, m_position, h0, h1, dh, hp.nTextCtx, m_selfKeys[layer].data(),
                         m_selfValues[layer].data());
            for (int head = h0; head < h1; ++head)
                attendHead(q + size_t(head) * dh, rows, d,
                           m_selfKeys[layer].data() + size_t(head) * headKeyFloats(hp.nTextCtx, dh),
                           m_selfValues[layer].data() + size_t(head) * size_t(hp.nTextCtx) * size_t(dh), dh, keys,
                           m_position, scale, scores, attended + size_t(head) * dh, d);
            m_team.sync();
            product(b.attn.outWeight, b.attn.outBias, attended, x, true, false);
            m_team.sync();

            norm(b.crossAttnLn);
            project(b.crossAttn.queryWeight, b.crossAttn.queryBias, q);
            for (int head = h0; head < h1; ++head)
                attendHead(q + size_t(head) * dh, rows, d,
                           m_crossKeys[layer].data() + size_t(head) * headKeyFloats(ctx, dh),
                           m_crossValues[layer].data() + size_t(head) * size_t(ctx) * size_t(dh), dh, ctx, -1, scale,
                           scores, attended + size_t(head) * dh, d);
            m_team.sync();
            product(b.crossAttn.outWeight, b.crossAttn.outBias, attended, x, true, false);
            m_team.sync();

            norm(b.mlpLn);
            product(b.fc1Weight, b.fc1Bias, h, hidden, false, true);
            m_team.sync();
            product(b.fc2Weight, b.fc2Bias, hidden, x, true, false);
            m_team.sync();
        }
        norm(m_model.decoderLn);
        product(m_model.tokenEmbedding, nullptr, h, m_logits.data(), false, false);
    });
}

const std::vector<float>& WhisperInference::decode(const std::vector<int>& tokens)
{
    const auto& hp = m_model.hparams();
    const int d = hp.nTextState;
    const int rows = int(tokens.size());
    m_x.resize(size_t(rows) * d);
    m_h.resize(size_t(rows) * d);
    m_wide.resize(std::max(size_t(rows) * 8 * d, m_wide.size()));
    for (int r = 0; r < rows; ++r) {
        float* row = m_x.data() + size_t(r) * d;
        const int token = tokens[size_t(r)];
        kernels::widenRows(m_model.tokenEmbedding, token, token + 1, row);
        kernels::addBias(row, m_model.decoderPositional + size_t(m_position + r) * d, d);
    }
    if (rows <= kFewRows) {
        decodeFew(rows);
    } else {
        for (size_t i = 0; i < m_model.decoderBlocks.size(); ++i)
            decoderBlock(m_model.decoderBlocks[i], rows, d, hp.nTextHead, int(i));
        layerNorm(m_x.data(), rows, d, m_model.decoderLn, m_h.data());
        m_logits.resize(size_t(rows) * hp.nVocab);
        linear(m_h.data(), rows, m_model.tokenEmbedding, nullptr, m_logits.data(), Epilogue::Store);
    }
    m_position += rows;
    return m_logits;
}

} // namespace ostrevane
