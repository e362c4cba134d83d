#pragma once

#include "whisper/ThreadTeam.h"
#include "whisper/WhisperModel.h"

#include <vector>

namespace ostrevane {

// The Whisper network for one transcription: the encoder over one 30 s mel window, and the
// decoder with its self-attention key/value cache and the cross-attention keys/values of the
// current window. Matrix products run on OpenBLAS, split across this object's thread team.
class WhisperInference {
public:
    WhisperInference(const WhisperModel& model, int threads);

    // `mel` is [nMels][3000]. Runs the encoder and prepares every decoder layer's
    // cross-attention keys and values; clears the decoder cache.
    void encode(const std::vector<float>& mel);
    const std::vector<float>& encoderOutput() const { return m_audio; } // [nAudioCtx][d]

    void resetDecoder() { m_position = 0; }
    int position() const { return m_position; }
    // Feeds tokens after those already fed since the last reset; returns their logits,
    // [tokens.size()][nVocab]. The caller keeps the position below nTextCtx.
    std::vector<float> decode(const std::vector<int>& tokens);

    ThreadTeam& team() { return m_team; }

private:
    void block(const WhisperBlock& b, std::vector<float>& x, int rows, int d, int heads, bool decoder, int layer);

    const WhisperModel& m_model;
    ThreadTeam m_team;
    std::vector<float> m_audio;
    std::vector<std::vector<float>> m_crossKeys, m_crossValues; // per layer [nAudioCtx][d]
    std::vector<std::vector<float>> m_selfKeys, m_selfValues;   // per layer [nTextCtx][d]
    int m_position = 0;
};

} // namespace ostrevane
