#include "whisper/WhisperInference.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace ostrevane {

namespace {

// Row-major C[M][N] = A[M][K] · op(B), op(B) = B[K][N] or B[N][K]ᵀ; the larger of M and N is
// split across the team.
void gemm(ThreadTeam& team, bool transB, int M, int N, int K, const float* A, int lda, const float* B, int ldb,
          float* C, int ldc)
{
    const CBLAS_TRANSPOSE tb = transB ? CblasTrans : CblasNoTrans;
    if (M >= N) {
        team.forRange(M, [&](long r0, long r1) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, tb, int(r1 - r0), N, K, 1.0f, A + r0 * lda, lda, B, ldb, 0.0f,
                        C + r0 * ldc, ldc);
        });
    } else {
        team.forRange(N, [&](long c0, long c1) {
            const float* b = transB ? B + c0 * ldb : B + c0;
            cblas_sgemm(CblasRowMajor, CblasNoTrans, tb, M, int(c1 - c0), K, 1.0f, A, lda, b, ldb, 0.0f, C + c0, ldc);
        });
    }
}

// y[n][out] = x[n][in] · W[out][in]ᵀ + b
void linear(ThreadTeam& team, const float* x, int n, int in, const WhisperWeight& W, const float* b, int out, float* y)
{
    if (W.f32) {
        gemm(team, true, n, out, in, x, in, W.f32, in, y, out);
    } else {
        // Each member widens its own rows of W, so every weight is read once.
        team.forRange(out, [&](long o0, long o1) {
            std::vector<float> rows(static_cast<size_t>((o1 - o0) * in));
            const uint16_t* src = W.f16 + o0 * in;
            for (size_t k = 0; k < rows.size(); ++k)
                rows[k] = halfToFloat(src[k]);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, int(o1 - o0), in, 1.0f, x, in, rows.data(), in, 0.0f,
                        y + o0, out);
        });
    }
    if (b)
        team.forRange(n, [&](long r0, long r1) {
            for (long r = r0; r < r1; ++r)
                for (int c = 0; c < out; ++c)
                    y[r * out + c] += b[c];
        });
}

void layerNorm(ThreadTeam& team, const float* x, int n, int d, const WhisperLayerNorm& ln, float* y)
{
    team.forRange(n, [&](long r0, long r1) {
        for (long r = r0; r < r1; ++r) {
            const float* row = x + r * d;
            double mean = 0.0;
            for (int c = 0; c < d; ++c)
                mean += row[c];
            mean /= d;
            double var = 0.0;
            for (int c = 0; c < d; ++c)
                var += (row[c] - mean) * (row[c] - mean);
            var /= d;
            const float scale = float(1.0 / std::sqrt(var + 1e-5));
            for (int c = 0; c < d; ++c)
                y[r * d + c] = float(row[c] - mean) * scale * ln.weight[c] + ln.bias[c];
        }
    });
}

void gelu(ThreadTeam& team, float* x, long count)
{
    team.forRange(count, [&](long i0, long i1) {
        for (long i = i0; i < i1; ++i)
            x[i] = 0.5f * x[i] * (1.0f + std::erf(x[i] * float(M_SQRT1_2)));
    });
}

// Multi-head attention of q [nq][d] over k, v [nk][d]; with `causalOffset` >= 0 query i sees
// keys up to causalOffset + i.
void attention(ThreadTeam& team, const float* q, int nq, const float* k, const float* v, int nk, int d, int heads,
               int causalOffset, float* out)
{
    const int dh = d / heads;
    const float scale = 1.0f / std::sqrt(float(dh));
    team.forRange(heads, [&](long h0, long h1) {
        std::vector<float> scores(size_t(nq) * size_t(nk));
        for (long h = h0; h < h1; ++h) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, nq, nk, dh, scale, q + h * dh, d, k + h * dh, d, 0.0f,
                        scores.data(), nk);
            for (int i = 0; i < nq; ++i) {
                float* row = scores.data() + size_t(i) * nk;
                const int visible = causalOffset >= 0 ? std::min(nk, causalOffset + i + 1) : nk;
                float maxValue = -std::numeric_limits<float>::infinity();
                for (int j = 0; j < visible; ++j)
                    maxValue = std::max(maxValue, row[j]);
                float sum = 0.0f;
                for (int j = 0; j < visible; ++j) {
                    row[j] = std::exp(row[j] - maxValue);
                    sum += row[j];
                }
                for (int j = 0; j < visible; ++j)
                    row[j] /= sum;
                std::fill(row + visible, row + nk, 0.0f);
            }
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, nq, dh, nk, 1.0f, scores.data(), nk, v + h * dh, d,
                        0.0f, out + h * dh, d);
        }
    });
}

// The weight as fp32, widened into `scratch` when it is kept as fp16.
const float* widened(ThreadTeam& team, const WhisperWeight& w, size_t count, std::vector<float>& scratch)
{
    if (w.f32)
        return w.f32;
    scratch.resize(count);
    team.forRange(long(count), [&](long i0, long i1) {
        for (long i = i0; i < i1; ++i)
            scratch[size_t(i)] = halfToFloat(w.f16[i]);
    });
    return scratch.data();
}

void addInto(ThreadTeam& team, float* x, const float* y, long count)
{
    team.forRange(count, [&](long i0, long i1) {
        for (long i = i0; i < i1; ++i)
            x[i] += y[i];
    });
}

} // namespace

WhisperInference::WhisperInference(const WhisperModel& model, int threads) : m_model(model), m_team(threads)
{
    // The team supplies the parallelism; OpenBLAS's own threads would only compete with it.
    static std::once_flag once;
    std::call_once(once, [] { openblas_set_num_threads(1); });
    const auto& hp = model.hparams();
    m_selfKeys.assign(size_t(hp.nTextLayer), std::vector<float>(size_t(hp.nTextCtx) * hp.nTextState));
    m_selfValues = m_selfKeys;
}

void WhisperInference::encode(const std::vector<float>& mel)
{
    const auto& hp = m_model.hparams();
    const int d = hp.nAudioState;
    const int frames = 2 * hp.nAudioCtx;
    const int ctx = hp.nAudioCtx;

    // conv1 (kernel 3, padding 1) through im2col: rows are (channel, tap).
    std::vector<float> columns(size_t(hp.nMels) * 3 * frames, 0.0f);
    m_team.forRange(hp.nMels, [&](long c0, long c1) {
        for (long c = c0; c < c1; ++c)
            for (int tap = 0; tap < 3; ++tap) {
                float* dst = columns.data() + (c * 3 + tap) * frames;
                const float* src = mel.data() + c * frames;
                for (int t = 0; t < frames; ++t) {
                    const int s = t + tap - 1;
                    dst[t] = (s >= 0 && s < frames) ? src[s] : 0.0f;
                }
            }
    });
    std::vector<float> conv1(size_t(d) * frames);
    std::vector<float> scratch;
    gemm(m_team, false, d, frames, hp.nMels * 3, widened(m_team, m_model.conv1Weight, size_t(d) * hp.nMels * 3, scratch),
         hp.nMels * 3, columns.data(), frames, conv1.data(), frames);
    m_team.forRange(d, [&](long c0, long c1) {
        for (long c = c0; c < c1; ++c)
            for (int t = 0; t < frames; ++t)
                conv1[size_t(c) * frames + t] += m_model.conv1Bias[c];
    });
    gelu(m_team, conv1.data(), long(conv1.size()));

    // conv2 (kernel 3, stride 2, padding 1).
    columns.assign(size_t(d) * 3 * ctx, 0.0f);
    m_team.forRange(d, [&](long c0, long c1) {
        for (long c = c0; c < c1; ++c)
            for (int tap = 0; tap < 3; ++tap) {
                float* dst = columns.data() + (c * 3 + tap) * ctx;
                const float* src = conv1.data() + c * frames;
                for (int t = 0; t < ctx; ++t) {
                    const int s = 2 * t + tap - 1;
                    dst[t] = (s >= 0 && s < frames) ? src[s] : 0.0f;
                }
            }
    });
    std::vector<float> conv2(size_t(d) * ctx);
    gemm(m_team, false, d, ctx, d * 3, widened(m_team, m_model.conv2Weight, size_t(d) * d * 3, scratch), d * 3,
         columns.data(), ctx, conv2.data(), ctx);
    scratch = {};
    columns = {};
    conv1 = {};

    // To [time][channel], with bias, GELU and the positional embedding.
    std::vector<float> x(size_t(ctx) * d);
    m_team.forRange(ctx, [&](long t0, long t1) {
        for (long t = t0; t < t1; ++t)
            for (int c = 0; c < d; ++c) {
                const float v = conv2[size_t(c) * ctx + t] + m_model.conv2Bias[c];
                x[size_t(t) * d + c] = 0.5f * v * (1.0f + std::erf(v * float(M_SQRT1_2)))
                    + m_model.encoderPositional[size_t(t) * d + c];
            }
    });
    conv2 = {};

    for (size_t i = 0; i < m_model.encoderBlocks.size(); ++i)
        block(m_model.encoderBlocks[i], x, ctx, d, hp.nAudioHead, false, int(i));
    m_audio.resize(x.size());
    layerNorm(m_team, x.data(), ctx, d, m_model.encoderLnPost, m_audio.data());

    // Cross-attention keys and values depend only on the audio: once per window.
    const int dt = hp.nTextState;
    m_crossKeys.assign(size_t(hp.nTextLayer), std::vector<float>(size_t(ctx) * dt));
    m_crossValues = m_crossKeys;
    for (int layer = 0; layer < hp.nTextLayer; ++layer) {
        const WhisperAttention& a = m_model.decoderBlocks[size_t(layer)].crossAttn;
        linear(m_team, m_audio.data(), ctx, d, a.keyWeight, nullptr, dt, m_crossKeys[size_t(layer)].data());
        linear(m_team, m_audio.data(), ctx, d, a.valueWeight, a.valueBias, dt, m_crossValues[size_t(layer)].data());
    }
    m_position = 0;
}

void WhisperInference::block(const WhisperBlock& b, std::vector<float>& x, int rows, int d, int heads, bool decoder,
                             int layer)
{
    const size_t n = size_t(rows) * d;
    std::vector<float> h(n), q(n), attended(n), projected(n);

    layerNorm(m_team, x.data(), rows, d, b.attnLn, h.data());
    linear(m_team, h.data(), rows, d, b.attn.queryWeight, b.attn.queryBias, d, q.data());
    if (decoder) {
        float* keys = m_selfKeys[size_t(layer)].data();
        float* values = m_selfValues[size_t(layer)].data();
        linear(m_team, h.data(), rows, d, b.attn.keyWeight, nullptr, d, keys + size_t(m_position) * d);
        linear(m_team, h.data(), rows, d, b.attn.valueWeight, b.attn.valueBias, d, values + size_t(m_position) * d);
        attention(m_team, q.data(), rows, keys, values, m_position + rows, d, heads, m_position, attended.data());
    } else {
        std::vector<float> k(n), v(n);
        linear(m_team, h.data(), rows, d, b.attn.keyWeight, nullptr, d, k.data());
        linear(m_team, h.data(), rows, d, b.attn.valueWeight, b.attn.valueBias, d, v.data());
        attention(m_team, q.data(), rows, k.data(), v.data(), rows, d, heads, -1, attended.data());
    }
    linear(m_team, attended.data(), rows, d, b.attn.outWeight, b.attn.outBias, d, projected.data());
    addInto(m_team, x.data(), projected.data(), long(n));

    if (decoder) {
        const int ctx = m_model.hparams().nAudioCtx;
        layerNorm(m_team, x.data(), rows, d, b.crossAttnLn, h.data());
        linear(m_team, h.data(), rows, d, b.crossAttn.queryWeight, b.crossAttn.queryBias, d, q.data());
        attention(m_team, q.data(), rows, m_crossKeys[size_t(layer)].data(), m_crossValues[size_t(layer)].data(), ctx, d,
                  heads, -1, attended.data());
        linear(m_team, attended.data(), rows, d, b.crossAttn.outWeight, b.crossAttn.outBias, d, projected.data());
        addInto(m_team, x.data(), projected.data(), long(n));
    }

    layerNorm(m_team, x.data(), rows, d, b.mlpLn, h.data());
    std::vector<float> hidden(size_t(rows) * 4 * d);
    linear(m_team, h.data(), rows, d, b.fc1Weight, b.fc1Bias, 4 * d, hidden.data());
    gelu(m_team, hidden.data(), long(hidden.size()));
    linear(m_team, hidden.data(), rows, 4 * d, b.fc2Weight, b.fc2Bias, d, projected.data());
    addInto(m_team, x.data(), projected.data(), long(n));
}

std::vector<float> WhisperInference::decode(const std::vector<int>& tokens)
{
    const auto& hp = m_model.hparams();
    const int d = hp.nTextState;
    const int rows = int(tokens.size());
    std::vector<float> x(size_t(rows) * d);
    for (int r = 0; r < rows; ++r) {
        const float* embedding = m_model.tokenEmbedding + size_t(tokens[size_t(r)]) * d;
        const float* position = m_model.decoderPositional + size_t(m_position + r) * d;
        for (int c = 0; c < d; ++c)
            x[size_t(r) * d + c] = embedding[c] + position[c];
    }
    for (size_t i = 0; i < m_model.decoderBlocks.size(); ++i)
        block(m_model.decoderBlocks[i], x, rows, d, hp.nTextHead, true, int(i));
    m_position += rows;
    std::vector<float> h(x.size());
    layerNorm(m_team, x.data(), rows, d, m_model.decoderLn, h.data());
    std::vector<float> logits(size_t(rows) * hp.nVocab);
    linear(m_team, h.data(), rows, d, WhisperWeight{m_model.tokenEmbedding, nullptr}, nullptr, hp.nVocab, logits.data());
    return logits;
}

} // namespace ostrevane
