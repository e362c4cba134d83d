/*
 * Keeps the newest kMaxUtterances utterances of a session and renders those stamped within a
 * recent wall-clock window as speaker lines.
 */
#include "engine/transcription/TranscriptStore.h"

#include <QStringList>

#include <cmath>

namespace ostrevane {

void TranscriptStore::append(Utterance utterance)
{
    m_utterances.append(std::move(utterance));
    // The oldest are dropped from the front while the count keeps growing: the 201st append leaves
    // 200 kept and appendedCount at 201.
    if (m_utterances.size() > kMaxUtterances)
        m_utterances.remove(0, m_utterances.size() - kMaxUtterances);
    ++m_appendedCount;
}

QString TranscriptStore::recentText(double seconds) const
{
    const QDateTime cutoff = m_clock->wallNow().addMSecs(-std::llround(seconds * 1000.0));
    QStringList lines;
    for (const Utterance& utterance : m_utterances) {
        if (utterance.timestamp >= cutoff)
            lines.append(transcriptLine(utterance.speaker, utterance.text));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace ostrevane
