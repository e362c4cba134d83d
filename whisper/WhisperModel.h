#pragma once

#include "platform/Error.h"
#include "whisper/HugePageArena.h"
#include "whisper/WhisperKernels.h"
#include "whisper/WhisperPackedWeight.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ostrevane {

// The hyper-parameters at the head of a ggml Whisper model file, in file order.
struct WhisperHParams {
    int32_t nVocab = 0;
    int32_t nAudioCtx = 0;
    int32_t nAudioState = 0;
    int32_t nAudioHead = 0;
    int32_t nAudioLayer = 0;
    int32_t nTextCtx = 0;
    int32_t nTextState = 0;
    int32_t nTextHead = 0;
    int32_t nTextLayer = 0;
    int32_t nMels = 0;
    int32_t ftype = 0;
};

// Ids of the special tokens; they sit above the byte-level vocabulary in a fixed order that ends
// with the 1501 timestamp tokens.
struct WhisperSpecialTokens {
    int eot = 0;
    int sot = 0;
    int firstLanguage = 0;
    int languageCount = 0;
    int translate = 0;
    int transcribe = 0;
    int startOfLm = 0;
    int startOfPrev = 0;
    int noSpeech = 0;
    int noTimestamps = 0;
    int timestampBegin = 0;
    bool multilingual = false;
};

struct WhisperLayerNorm {
    const float* weight = nullptr;
    const float* bias = nullptr;
};

// Linear layers keep PyTorch's [out][in] layout; key projections have no bias.
struct WhisperAttention {
    WhisperWeight queryWeight;
    const float* queryBias = nullptr;
    WhisperWeight keyWeight;
    WhisperWeight valueWeight;
    const float* valueBias = nullptr;
    WhisperWeight outWeight;
    const float* outBias = nullptr;
};

struct WhisperBlock {
    WhisperLayerNorm attnLn;
    WhisperAttention attn;
    WhisperLayerNorm crossAttnLn; // decoder only
    WhisperAttention crossAttn;   // decoder only
    WhisperLayerNorm mlpLn;
    WhisperWeight fc1Weight; // [4d][d]
    const float* fc1Bias = nullptr;
    WhisperWeight fc2Weight; // [d][4d]
    const float* fc2Bias = nullptr;
};

// A Whisper model read from a ggml `.bin` file: hyper-parameters, mel filter bank, byte-level
// vocabulary, and the matrices in the precision the file stores them (fp32, fp16, q8_0 or
// q5_0); vectors (biases, norms, positions) are fp32. The matrices that only ever meet many rows
// at once (the encoder's, and the decoder's cross-attention keys and values, which meet the
// encoder's output) are packed at load for the product kernels, in fp32, fp16 or bf16 as
// WhisperCompute decided, in place of their stored form. Immutable once loaded, so any number of
// transcriptions may read it at once.
class WhisperModel {
public:
    static constexpr int kFftBins = 201; // 400-point FFT

    // Reads and checks the file. Every size is checked against what is left of the file before
    // anything is allocated; a truncated or foreign file gives an Error naming the problem.
    static Result<std::shared_ptr<const WhisperModel>> load(const QString& path);

    // The process-wide cache: one model per file path, shared while anyone holds it.
    static Result<std::shared_ptr<const WhisperModel>> shared(const QString& path);

    const WhisperHParams& hparams() const { return m_hparams; }
    const WhisperSpecialTokens& special() const { return m_special; }
    const std::vector<float>& melFilters() const { return m_melFilters; } // [nMels][201]
    const std::vector<std::string>& vocabulary() const { return m_vocabulary; }
    int tokenId(const std::string& bytes) const; // -1 when the byte string is no single token
    // Bytes of weights held in memory: tensors as stored (and widened) plus packed matrices. A
    // matrix that was packed no longer holds its stored form.
    size_t heldBytes() const;
    int languageToken(const QString& code) const; // -1 when unknown to this model
    QString languageCode(int token) const;

    // Encoder weights.
    WhisperWeight conv1Weight; // [d][nMels][3]
    const float* conv1Bias = nullptr;
    WhisperWeight conv2Weight; // [d][d][3]
    const float* conv2Bias = nullptr;
    const float* encoderPositional = nullptr; // [nAudioCtx][d]
    std::vector<WhisperBlock> encoderBlocks;
    WhisperLayerNorm encoderLnPost;
    // Decoder weights.
    WhisperWeight tokenEmbedding;             // [nVocab][d]
    const float* decoderPositional = nullptr; // [nTextCtx][d]
    std::vector<WhisperBlock> decoderBlocks;
    WhisperLayerNorm decoderLn;

private:
    WhisperHParams m_hparams;
    WhisperSpecialTokens m_special;
    std::vector<float> m_melFilters;
    std::vector<std::string> m_vocabulary;
    std::unordered_map<std::string, int> m_tokenIds;
    struct Stored {
        WhisperWeightType type = WhisperWeightType::F32;
        int64_t elements = 0;
        int64_t innermost = 0;
        std::vector<float> f32;     // fp32 tensors, and vectors widened from other types
        std::vector<uint8_t> bytes; // any other type, as stored
        const void* stepData = nullptr; // a decoder step's matrix, as stored, in m_stepWeights instead
    };
    std::unordered_map<std::string, Stored> m_tensors;
    std::vector<std::unique_ptr<WhisperPackedWeight>> m_packed;
    // The matrices every decoder step reads (all of them, with the token embedding for the
    // logits), together in huge pages.
    HugePageArena m_stepWeights;

    friend class WhisperModelReader;
};

// The language codes in the order of their tokens.
const std::vector<const char*>& whisperLanguageCodes();

} // namespace ostrevane
