/*
 * Turns a PipelineStatus into the one line the user reads, choosing by priority: audio being
 * dropped comes first, then a notice, then which sources are captured, then which captured
 * speakers are not transcribed and why. The starting and stopping texts are fixed and do not look
 * at the sides at all.
 */
#include "engine/PipelineStatus.h"

#include <QStringList>

namespace ostrevane {

namespace {

// Joins the raw value of each speaker with " and ". One speaker gives its value alone, and an
// empty list gives an empty string.
QString speakerList(const QList<Speaker>& speakers)
{
    QStringList names;
    for (Speaker speaker : speakers)
        names.append(rawValue(speaker));
    return names.join(QStringLiteral(" and "));
}

} // namespace

QString PipelineStatus::starting()
{
    return QStringLiteral("Starting audio capture…");
}

QString PipelineStatus::stopping(int secondsLeft)
{
    // A count of zero or below drops the figure, so a countdown that has reached 0 shows a plain
    // "Stopping…".
    return secondsLeft > 0 ? QStringLiteral("Stopping… about %1 s left to transcribe").arg(secondsLeft)
                           : QStringLiteral("Stopping…");
}

QString PipelineStatus::text() const
{
    const std::pair<Speaker, const Side*> sides[] = {{Speaker::Me, &me}, {Speaker::Them, &them}};

    // Audio being lost is the most urgent news.
    QList<Speaker> dropping;
    bool network = false;
    for (const auto& [speaker, side] : sides) {
        if (side->dropping) {
            dropping.append(speaker);
            // The network wins if either dropping side names it. With Me dropping for Network and
            // Them for Transcription, the network message is shown and names both speakers.
            network = network || *side->dropping == DropCause::Network;
        }
    }
    if (!dropping.isEmpty()) {
        return (network ? QStringLiteral("The network is stalled: the oldest %1 audio is being dropped.")
                        : QStringLiteral("Transcription is falling behind: the oldest %1 audio is being dropped."))
            .arg(speakerList(dropping));
    }
    // A notice hides the listening line but never hides dropped audio.
    if (notice)
        return *notice;

    QString heard;
    // With neither side captured the text returns early, so trouble on an uncaptured side is never
    // mentioned.
    if (me.captured && them.captured)
        heard = QStringLiteral("Listening (mic + system audio)");
    else if (me.captured)
        heard = QStringLiteral("Listening (mic only)");
    else if (them.captured)
        heard = QStringLiteral("Listening (system audio only — no mic)");
    else
        return QStringLiteral("No audio source available");

    // Only a speaker whose audio is captured can be missing from the transcript.
    int captured = 0;
    QList<Speaker> untranscribed;
    QStringList reasons;
    for (const auto& [speaker, side] : sides) {
        if (!side->captured)
            continue;
        ++captured;
        if (!side->trouble)
            continue;
        untranscribed.append(speaker);
        // A reason shared by both sides is listed only once.
        if (!reasons.contains(*side->trouble))
            reasons.append(*side->trouble);
    }
    if (untranscribed.isEmpty())
        return heard;
    // When every captured speaker is untranscribed, the listening line is replaced. With only the
    // mic captured and its trouble "offline", the text is "Not transcribing: offline".
    if (untranscribed.size() == captured)
        return QStringLiteral("Not transcribing: ") + reasons.join(QStringLiteral("; "));
    // With both sides captured and only Them in trouble, this gives the listening line, then " —
    // ", the Them value and " not transcribed: " followed by the reason.
    return QStringLiteral("%1 — %2 not transcribed: %3")
        .arg(heard, speakerList(untranscribed), reasons.join(QStringLiteral("; ")));
}

} // namespace ostrevane
