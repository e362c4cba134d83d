#pragma once

#include "platform/Error.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>

namespace ostrevane {

// One moment of the debrief. `speaker` is whatever the model wrote ("ME" or "THEM" when it obeys).
struct KeyMoment {
    QString speaker;
    QString quote;
    QString significance;

    // The speaker, "-", then the first 40 user-perceived characters of the quote.
    QString id() const;
    friend bool operator==(const KeyMoment&, const KeyMoment&) = default;
};

// Over the speaker, the quote and the significance, in that order, as equality compares them.
size_t qHash(const KeyMoment& value, size_t seed = 0);

struct SpeakerContributions {
    QStringList me;
    QStringList them;
    friend bool operator==(const SpeakerContributions&, const SpeakerContributions&) = default;
};

struct ParticipationFeedback {
    QStringList strongMoments;
    QStringList missedOpportunities;
    friend bool operator==(const ParticipationFeedback&, const ParticipationFeedback&) = default;
};

// The post-session debrief. Its JSON keys equal the field names and are what stored files rely on.
struct SessionSummary {
    QString overall;
    QString narrative;
    QList<KeyMoment> keyMoments;
    QStringList topics;
    QStringList decisions;
    QStringList actionItems;
    SpeakerContributions contributions;
    ParticipationFeedback userParticipation;
    QString language;

    // All nine keys, always.
    QJsonObject toJson() const;

    // Lenient reading: the value must be an object; each key is read on its own, and a missing,
    // null or mistyped key takes its field's default. A list with one bad element is empty as a whole.
    static Result<SessionSummary> fromJson(const QJsonValue& value);

    friend bool operator==(const SessionSummary&, const SessionSummary&) = default;
};

// Cuts the JSON candidate out of a model's reply: the content of a Markdown code fence when there
// is one (an opening "json" tag dropped), then the text from the first "{" to the last "}". When
// there is no such pair the trimmed text is returned as it is. Never fails.
QString extractSummaryJSON(const QString& reply);

// Extracts, decodes leniently and sets `language` to the requested one, whatever the reply said.
// A candidate that is not JSON fails with the JSON reader's error (domain "QJsonParseError"); one
// that is not an object fails as fromJson does; one that cannot be encoded as UTF-8 fails in the
// domain "SessionSummary" with code 0. A decoding failure also writes the candidate's first 500
// characters to the console.
Result<SessionSummary> decodeSummary(const QString& reply, const QString& language);

} // namespace ostrevane

template <>
struct std::hash<ostrevane::KeyMoment> {
    size_t operator()(const ostrevane::KeyMoment& value) const noexcept { return ostrevane::qHash(value); }
};
