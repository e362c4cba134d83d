#pragma once

#include "whisper/HugePageArena.h"
#include "whisper/ThreadTeam.h"
#include "whisper/WhisperModel.h"

#include <span>
#include <vector>

namespace ostrevane {

// The Whisper network for one transcription: the encoder over one 30 s mel window, and the
// decoder with its self-attention key/value cache and the cross-attention keys/values of the
// current window. Products over many rows run on the weights packed at load (or, for matrices
// kept as stored, widen a tile of weights at a time: packed for the bf16 kernels where the
// products run in bf16, else through OpenBLAS); products over a few
// rows (a decoder step) read each weight once, as stored, through the vectorised kernels, and a
// whole step goes to the thread team in one hand-off, its stages separated by the team's syncs.
// Every buffer is kept between calls.
class WhisperInference {
public:
    WhisperInference(const WhisperModel& model, int threads);

    // `mel` is [nMels][3000]. Runs the encoder and prepares every decoder layer's
    // cross-attention keys and values; clears the decoder cache.
    void encode(const std::vector<float>& mel);
    // [nAudioCtx][d], valid until the next decode(): only the cross-attention keys and values
    // made from it are kept.
    std::span<const float> encoderOutput() const { return m_encoded; }

    void resetDecoder() { m_position = 0; }
    int position() const { return m_position; }
    // Feeds tokens after those already fed since the last reset; returns their logits,
    // [tokens.size()][nVocab], valid until the next call. The caller keeps the position below
    // nTextCtx.
    const std::vector<float>& decode(const std::vector<int>& tokens);

    ThreadTeam& team() { return m_team; }

private:
    enum class Epilogue { Store, Accumulate, Gelu };
    struct Output {
        const WhisperWeight* weight;
        const float* bias;
        float* y;
        Epilogue epilogue;
    };

    // y[n][out] = x[n][in] · Wᵀ + bias, stored, added to y, or passed through GELU.
    void linear(const float* x, int n, const WhisperWeight& w, const float* bias, float* y, Epilogue epilogue);
    // The same for a quantised matrix on the bf16 path (WhisperWeight::tiledBf16); with
    // `rowsPacked`, x's rows are already in m_packedRows (packRowsShared()).
    void linearTiledBf16(const float* x, int n, const WhisperWeight& w, const float* bias, float* y,
                         Epilogue epilogue, bool rowsPacked = false);
    // Whether products with `w` read rows packed once for all members (AVX512_BF16).
    bool readsSharedRows(const WhisperWeight& w) const;
    // Rows packed once into m_packedRows for those products.
    void packRowsShared(const float* x, int n, long cols);
    struct PackedProduct {
        const WhisperPackedWeight* matrix;
        const float* bias;
        float* y;
        Epilogue epilogue;
    };
    // Products of those rows with several matrices of the same inputs, in one hand-off.
    void productsOfPackedRows(int n, std::initializer_list<PackedProduct> outputs);
    // Several products of the same few rows, in one hand-off to the team.
    void linearFew(const float* x, int n, std::initializer_list<Output> outputs);
    void attention(const float* q, int nq, const float* k, const float* v, int nk, int d, int heads, int causalOffset,
                   float* out);
    void layerNorm(const float* x, int n, int d, const WhisperLayerNorm& ln, float* y);
    // The same without a mask, on a bf16 product kernel: each member packs the keys and values of
    // the heads it works on.
    void attentionBf16(const float* q, int nq, const float* k, const float* v, int nk, int d, int heads, float* out);
    // Attention over a cache of keys in panels and values by position, each head's `capacity`
    // positions apart (see kernels::keyScores), of which the first `count` are used.
    template <typename T>
    void cachedAttention(const float* q, int nq, const T* keyPanels, const T* valueRows, int capacity, int count,
                         int causalOffset, int d, int heads, float* out);
    void encoderBlock(const WhisperBlock& b, int rows, int d, int heads);
    void decoderBlock(const WhisperBlock& b, int rows, int d, int heads, int layer);
    // A step of a few tokens, every layer and the logits, in one hand-off.
    void decodeFew(int rows);
    float* scratch(int member, size_t count);

    const WhisperModel& m_model;
    ThreadTeam m_team;
    std::vector<std::vector<float>> m_scratch; // per member: widened weight tiles, attention scores
    std::vector<std::unique_ptr<WhisperPackedWeight>> m_packedKeys, m_packedValues; // per member, one head
    std::unique_ptr<WhisperPackedWeight> m_packedMatrix; // a quantised matrix's bf16 panels, while in use
    std::vector<std::vector<float>> m_widened;          // per member, a tile of it widened
    std::vector<float> m_x, m_h, m_wide; // residual stream; normed rows; q, attention, the MLP's hidden rows, new k|v
    std::vector<float> m_band;           // a band of rows on their way back into m_h
    std::vector<uint32_t> m_packedRows;  // a product's rows, packed once for all members
    struct ProductUnit {
        int output; // which of productsOfPackedRows()'s outputs
        int b0, b1; // blocks of rows
        int p0, p1; // panels
    };
    std::vector<ProductUnit> m_units; // productsOfPackedRows()'s work, taken by members as they come free
    std::span<const float> m_encoded;
    // Per layer and head: keys in panels of kWhisperKeyPanel positions, values [position][dh].
    // The window's keys and values are kept in fp16: every step reads all of them, and at fp32
    // they were a fifth of what a base model's step reads. All of them live in m_caches, in huge
    // pages, layer after layer in the order a step reads them.
    HugePageArena m_caches;
    std::vector<std::span<uint16_t>> m_crossKeys, m_crossValues; // nAudioCtx positions
    std::vector<std::span<float>> m_selfKeys, m_selfValues;      // nTextCtx positions
    std::vector<float> m_logits;
    int m_position = 0;
};

} // namespace ostrevane
