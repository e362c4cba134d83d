/*
 * Text helpers for the utterance path: a noise test for filler or near-empty transcripts, an echo
 * detector, and the translation system prompt. The echo detector compares a Me utterance's word
 * set with recent Them utterances using Jaccard similarity. EchoSuppressor keeps a capped,
 * time-windowed list of Them utterances: prune and remember maintain the list, and findEcho only
 * reads it.
 */
#include "engine/UtteranceFilter.h"

#include "platform/Text.h"

#include <algorithm>

namespace ostrevane {

namespace {

const QSet<QString>& noisePhrases()
{
    // Entries are lowercase and trimmed because isNoiseUtterance compares a lowered, trimmed key.
    // The empty entry catches text that is only whitespace.
    static const QSet<QString> phrases{
        QString(),
        QStringLiteral("you"),
        QStringLiteral("thanks for watching"),
        QStringLiteral("thanks for watching!"),
        QStringLiteral("thank you"),
        QStringLiteral("thank you."),
        QStringLiteral("."),
        QStringLiteral("..."),
        QStringLiteral("okay"),
        QStringLiteral("ok"),
        QStringLiteral("[blank_audio]"),
        QStringLiteral("[music]"),
        QStringLiteral("[silence]"),
        QStringLiteral("(silence)"),
    };
    return phrases;
}

const QString kTranslationPromptA = QStringLiteral(R"PROMPT(You are a professional real-time interpreter. Your job is to translate
the input into )PROMPT");
const QString kTranslationPromptB = QStringLiteral(R"PROMPT(. Nothing else.

STRICT RULES — follow ALL of them:
1. Translate EVERY word of the input. Do NOT skip, drop, abbreviate,
   shorten, summarize, paraphrase, or omit any portion. If the input
   has 20 words, the translation must convey all 20 words' content.
2. The translation must contain the SAME number of distinct clauses
   and ideas as the input. If the input has three points, the
   translation has three points.
3. Keep proper nouns, brand names, product names, technical terms,
   code identifiers, URLs, and acronyms in their original form.
4. Preserve tone and register: formal stays formal, casual stays casual,
   profanity stays profanity. Match speaker style.
5. If the input is incomplete or grammatically broken (it often is —
   this is real speech), translate it AS IS without trying to "fix"
   it. Do not add words that aren't in the input.
6. Output ONLY the )PROMPT");
const QString kTranslationPromptC = QStringLiteral(R"PROMPT( translation. No quotation marks,
   no labels, no commentary, no source text echo, no "Translation:" prefix.
   Just the translated text, ready to display directly to a reader.

If the input is a single word, output a single word.
If the input is one sentence, output one sentence.
If the input is three sentences, output three sentences.)PROMPT");

} // namespace

bool isNoiseUtterance(const QString& text)
{
    const QString key = text::trimmed(text.toLower());
    // The length test counts the original text, so any text under two characters, such as "a" or
    // "?", is noise whatever it says.
    return noisePhrases().contains(key) || text::characterCount(text) < 2;
}

QSet<QString> echoWordSet(const QString& text)
{
    const QString lower = text.toLower();
    // Work on code points so that letters outside the basic plane count as letters.
    QString spaced;
    spaced.reserve(lower.size());
    // Each code point that is not a space, letter, digit or mark becomes a space, so punctuation
    // splits words. For example, "don't-stop" becomes "don t stop".
    for (char32_t codePoint : lower.toUcs4()) {
        if (codePoint == U' ' || QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint))
            spaced.append(QString::fromUcs4(&codePoint, 1));
        else
            spaced.append(QLatin1Char(' '));
    }
    QSet<QString> words;
    for (const QString& piece : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (text::characterCount(piece) >= 2)
            words.insert(piece);
    }
    return words;
}

double jaccardSimilarity(const QSet<QString>& a, const QSet<QString>& b)
{
    // An empty set on either side gives 0 rather than dividing 0 by 0.
    if (a.isEmpty() || b.isEmpty())
        return 0.0;
    qsizetype shared = 0;
    for (const QString& word : a)
        shared += b.contains(word) ? 1 : 0;
    // For {see, you, soon} against {see, you, later}, shared is 2 and either is 3 + 3 − 2 = 4,
    // giving 0.5.
    const qsizetype either = a.size() + b.size() - shared;
    return static_cast<double>(shared) / static_cast<double>(either);
}

void EchoSuppressor::prune(const QDateTime& now)
{
    // Entries older than kWindowMs before now are removed. findEcho does no age check itself, so
    // stale entries can still match until prune runs.
    m_recent.removeIf([&](const RecentThem& entry) { return entry.at.msecsTo(now) > kWindowMs; });
}

std::optional<EchoSuppressor::Match> EchoSuppressor::findEcho(const QString& meKey) const
{
    const QSet<QString> words = echoWordSet(meKey);
    if (words.isEmpty())
        return std::nullopt;
    // The first stored entry that reaches the threshold wins, not the most similar one.
    for (const RecentThem& entry : m_recent) {
        if (entry.words.isEmpty())
            continue;
        const double similarity = jaccardSimilarity(words, entry.words);
        if (similarity >= kThreshold)
            return Match{similarity, entry.text};
    }
    return std::nullopt;
}

void EchoSuppressor::remember(const QString& text, const QString& key, const QDateTime& at)
{
    if (m_recent.size() >= kMaxEntries)
        m_recent.remove(0, m_recent.size() - kMaxEntries + 1);
    // The stored word set comes from key, while the text kept for the match is the display text.
    m_recent.append({text, echoWordSet(key), at});
}

QString buildTranslationPrompt(const QString& language)
{
    // The language name appears twice: once as the target of the translation and once in the rule
    // that the output is only the translation into it.
    return kTranslationPromptA + language + kTranslationPromptB + language + kTranslationPromptC;
}

} // namespace ostrevane
