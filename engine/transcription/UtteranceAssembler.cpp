/*
 * Gathers each speaker's final fragments into pending text and hands it to the deliver callback on
 * the first of four triggers: the speech-final flag, a sentence end on long enough text, text
 * reaching the hard limit, or the idle timer. Text and timers are kept per speaker, and flush
 * cancels the speaker's timer before delivering, so each text goes out once.
 */
#include "engine/transcription/UtteranceAssembler.h"

#include "platform/Logging.h"
#include "platform/Text.h"

#include <array>

OSTREVANE_DECLARE_LOGGING_CATEGORY(lcDeepgramEngine)

namespace ostrevane {

namespace {

bool isSentenceEnd(const QString& character)
{
    static const std::array<QString, 7> ends = {
        QStringLiteral("."),      QStringLiteral("?"),      QStringLiteral("!"),      QStringLiteral("\u2026"),
        QStringLiteral("\u3002"), QStringLiteral("\uFF1F"), QStringLiteral("\uFF01"),
    };
    return std::find(ends.begin(), ends.end(), character) != ends.end();
}

// The last user-perceived character: "…" with a combining mark on it is not a plain "…".
QString lastCharacter(const QString& text)
{
    const qsizetype count = text::characterCount(text);
    // Slicing after the prefix of all but the last character keeps a character made of several
    // code units whole.
    return text.mid(text::characterPrefix(text, count - 1).size());
}

} // namespace

UtteranceAssembler::UtteranceAssembler(Clock& clock, Deliver deliver)
    : m_clock(clock), m_deliver(std::move(deliver))
{
}

UtteranceAssembler::~UtteranceAssembler() = default;

void UtteranceAssembler::appendFinal(const QString& fragment, bool speechFinal, Speaker speaker)
{
    if (!fragment.isEmpty()) {
        QString& pending = m_pendingText[speaker];
        pending = pending.isEmpty() ? fragment : pending + QLatin1Char(' ') + fragment;
    }
    // An empty fragment adds nothing, but a speech-final flag with it still flushes text left
    // pending by earlier fragments.
    const auto it = m_pendingText.find(speaker);
    if (it == m_pendingText.end() || it->second.isEmpty())
        return;
    if (speechFinal) {
        flush(speaker);
        return;
    }
    const qsizetype length = text::characterCount(it->second);
    // Only the new fragment's end is checked: 70 pending characters ending in "." flush, while 50
    // wait for the hard limit or the timer.
    if (!fragment.isEmpty() && length >= kSentenceFlushCharacters && isSentenceEnd(lastCharacter(fragment))) {
        flush(speaker);
        return;
    }
    if (length >= kHardFlushCharacters) {
        flush(speaker);
        return;
    }
    armIdleFlush(speaker);
}

void UtteranceAssembler::armIdleFlush(Speaker speaker)
{
    auto& timer = m_flushTimers[speaker];
    if (!timer)
        timer = std::make_unique<SingleShotTimer>(m_clock);
    // Starting again cancels the previous deadline: the wait counts from the newest fragment.
    timer->start(kIdleFlush, [this, speaker] { flush(speaker); });
}

void UtteranceAssembler::flush(Speaker speaker)
{
    if (const auto timer = m_flushTimers.find(speaker); timer != m_flushTimers.end())
        timer->second->cancel();
    const auto it = m_pendingText.find(speaker);
    if (it == m_pendingText.end())
        return;
    // The entry is erased before the callback runs, so hasPending is already false during
    // delivery.
    const QString text = std::move(it->second);
    m_pendingText.erase(it);
    if (text.isEmpty())
        return;
    qCInfo(lcDeepgramEngine).noquote() << rawValue(speaker) + QStringLiteral(": \"")
                                              + text::characterPrefix(text, 80) + QLatin1Char('"');
    if (m_deliver)
        m_deliver(speaker, text);
}

void UtteranceAssembler::flushAll()
{
    // The speakers are copied first because flush erases map entries, which would break iteration
    // over the map.
    std::vector<Speaker> speakers;
    for (const auto& [speaker, text] : m_pendingText)
        speakers.push_back(speaker);
    for (const Speaker speaker : speakers)
        flush(speaker);
}

} // namespace ostrevane
