#pragma once

#include "model/SessionModels.h"
#include "platform/Clock.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace ostrevane {

// Joins a speaker's final transcript fragments into utterances of a useful size. The service
// sends a sentence as several short final fragments; an utterance is delivered, whole and once,
// when the service says speech ended, when a sentence end closes text of some length, when the
// text grows long, or when no fragment has come for a while. Speakers never share text or timers.
// Lives on one thread; the idle timers run on the given clock.
class UtteranceAssembler {
public:
    using Deliver = std::function<void(Speaker, const QString&)>;

    // A sentence end delivers pending text of at least this many characters.
    static constexpr qsizetype kSentenceFlushCharacters = 60;
    // Pending text of at least this many characters is delivered whatever its last character.
    static constexpr qsizetype kHardFlushCharacters = 260;
    // Pending text is delivered this long after the last fragment that did not deliver.
    static constexpr Milliseconds kIdleFlush{2200};

    UtteranceAssembler(Clock& clock, Deliver deliver);
    ~UtteranceAssembler();
    UtteranceAssembler(const UtteranceAssembler&) = delete;
    UtteranceAssembler& operator=(const UtteranceAssembler&) = delete;

    // One final fragment, already trimmed and possibly empty, with the service's speech-final flag.
    void appendFinal(const QString& fragment, bool speechFinal, Speaker speaker);
    // Delivers and forgets the speaker's pending text, if any.
    void flush(Speaker speaker);
    // Flushes every speaker that has text pending.
    void flushAll();

    bool hasPending(Speaker speaker) const { return m_pendingText.contains(speaker); }

private:
    void armIdleFlush(Speaker speaker);

    Clock& m_clock;
    Deliver m_deliver;
    std::map<Speaker, QString> m_pendingText;
    std::map<Speaker, std::unique_ptr<SingleShotTimer>> m_flushTimers;
};

} // namespace ostrevane
