#pragma once

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace ostrevane {

// Recogniser noise: a final text whose lower-cased, trimmed form is one of a few filler phrases
// and silence markers, or whose text as received has fewer than two characters.
bool isNoiseUtterance(const QString& text);

// The words of a text for echo comparison: lower-cased, split at anything that is neither a
// letter/digit nor a space, keeping pieces of two or more characters.
QSet<QString> echoWordSet(const QString& text);

// Shared words over all words (0 when either set is empty).
double jaccardSimilarity(const QSet<QString>& a, const QSet<QString>& b);

// Remembers what the other side said in the last two seconds and recognises the user's microphone
// picking it up again.
class EchoSuppressor {
public:
    static constexpr qint64 kWindowMs = 2000;
    static constexpr qsizetype kMaxEntries = 32;
    static constexpr double kThreshold = 0.65;

    struct Match {
        double similarity;
        QString themText;
    };

    // Drops entries older than two seconds (an entry exactly two seconds old stays).
    void prune(const QDateTime& now);
    // The first remembered THEM line, oldest first, that the ME text echoes.
    std::optional<Match> findEcho(const QString& meKey) const;
    void remember(const QString& text, const QString& key, const QDateTime& at);

    qsizetype size() const { return m_recent.size(); }

private:
    struct RecentThem {
        QString text;
        QSet<QString> words;
        QDateTime at;
    };
    QList<RecentThem> m_recent;
};

// The system prompt of a live translation into `language`.
QString buildTranslationPrompt(const QString& language);

} // namespace ostrevane
