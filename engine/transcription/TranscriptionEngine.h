#pragma once

#include "model/SessionModels.h"

#include <QByteArray>
#include <QCoroTask>

#include <map>

namespace ostrevane {

// What the meeting pipeline knows of a transcription engine. Results do not come back through
// this interface: each engine is made with its own callbacks (final utterance, error, interim text).
class TranscriptionEngine {
public:
    virtual ~TranscriptionEngine() = default;

    // The next chunk of one speaker's canonical PCM (16 kHz mono s16le, even and non-empty).
    // Chunks of one speaker arrive in order, each after the previous feed returned; the two
    // speakers' feeds may interleave. Returns once the chunk is handed on or dropped; an engine
    // may hold a feed while its peer cannot take more (the pipeline's bounded streams absorb that).
    virtual QCoro::Task<> feed(Speaker speaker, QByteArray pcm) = 0;

    // The session is stopping: from now on no feed waits for a peer to take more (a stalled network
    // must not hold the stop); what is fed is handed on or dropped at once. Called once, before the
    // last feeds; finish() follows.
    virtual void beginFinish() {}

    // Whether a feed of the speaker is held now because the network does not take what was sent.
    virtual bool isWaitingForNetwork(Speaker) const { return false; }

    // Called once at the end, after every feed: deliver what is pending, close, then return.
    virtual QCoro::Task<> finish() = 0;

    // Audio fed and not yet turned into text (held back, or being transcribed), in milliseconds:
    // what a stop still waits for beyond the pipeline's own streams.
    virtual qint64 pendingAudioMs() const { return 0; }

    // Audio still on its way to the engine, per speaker, in milliseconds.
    using QueuedAudio = std::map<Speaker, qint64>;

    // How long from now the engine will take to turn what it holds, and the queued audio still on its way,
    // into text, in milliseconds: what a stop counts down. By default as long as that audio lasts.
    virtual qint64 backlogTimeMs(const QueuedAudio& queuedAudioMs) const
    {
        qint64 total = pendingAudioMs();
        for (const auto& [speaker, ms] : queuedAudioMs)
            total += ms;
        return total;
    }

    // How many times the engine has timed its own work. An estimate of the backlog made after this grew
    // rests on a new measurement and may be longer than the one before; in between, the backlog only runs
    // down.
    virtual quint64 speedMeasurements() const { return 0; }
};

} // namespace ostrevane
