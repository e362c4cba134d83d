#pragma once

#include "model/SessionModels.h"
#include "platform/Clock.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace ostrevane {

// The rolling transcript of one session: the newest 200 accepted utterances, oldest first,
// and how many were ever appended. Lives on the GUI loop.
class TranscriptStore {
public:
    static constexpr qsizetype kMaxUtterances = 200;

    explicit TranscriptStore(Clock& clock = Clock::system()) : m_clock(&clock) {}

    void append(Utterance utterance);

    // "SPEAKER: text" lines of the utterances stamped no earlier than `seconds` ago (wall clock),
    // joined with "\n".
    QString recentText(double seconds) const;

    const QList<Utterance>& utterances() const { return m_utterances; }
    std::int64_t appendedCount() const { return m_appendedCount; }

private:
    Clock* m_clock;
    QList<Utterance> m_utterances;
    std::int64_t m_appendedCount = 0;
};

} // namespace ostrevane
