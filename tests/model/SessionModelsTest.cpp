/*
 * These tests fix the behaviour of the session model's value types. They cover exact raw-string
 * and JSON conversions for speakers and cue kinds, and the text Suggestion offers for copying.
 * They also cover the fields that equality and hashing compare, fresh Utterance ids and transcript
 * lines. The make factories must scrub control characters from every piece of text they take,
 * while keeping line breaks.
 */
#include "model/SessionModels.h"

#include <QJsonValue>

#include <gtest/gtest.h>

using namespace ostrevane;

TEST(Speaker, RawValuesMatchExactly)
{
    EXPECT_EQ(speakerFromRaw(QStringLiteral("ME")), Speaker::Me);
    EXPECT_EQ(speakerFromRaw(QStringLiteral("THEM")), Speaker::Them);
    // Matching is case- and whitespace-sensitive, with no trimming or folding.
    for (const char* raw : {"me", "Them", "", "ME ", " THEM"})
        EXPECT_FALSE(speakerFromRaw(QString::fromLatin1(raw)).has_value()) << raw;
    EXPECT_EQ(rawValue(Speaker::Me), QStringLiteral("ME"));
    EXPECT_EQ(rawValue(Speaker::Them), QStringLiteral("THEM"));
}

TEST(CueKind, DecodesOnlyItsOwnJsonStrings)
{
    EXPECT_EQ(cueKindFromJson(QJsonValue(QStringLiteral("move"))), CueKind::Move);
    EXPECT_EQ(cueKindFromJson(QJsonValue(QStringLiteral("question"))), CueKind::Question);
    EXPECT_EQ(cueKindFromJson(QJsonValue(QStringLiteral("answer"))), CueKind::Answer);
    EXPECT_FALSE(cueKindFromJson(QJsonValue(QStringLiteral("Move"))).has_value());
    // Non-string values, including a number and a null QJsonValue, give nullopt rather than a
    // default kind.
    EXPECT_FALSE(cueKindFromJson(QJsonValue(2)).has_value());
    EXPECT_FALSE(cueKindFromJson(QJsonValue()).has_value());
    EXPECT_EQ(toJson(CueKind::Answer), QJsonValue(QStringLiteral("answer")));
}

TEST(Suggestion, CopyTextPrefersTheTrimmedScript)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto make = [&](QString text, std::optional<QString> script) {
        return Suggestion::make(CueKind::Move, std::move(text), std::move(script), now);
    };
    // A script is trimmed before use, so surrounding spaces and the newline go.
    EXPECT_EQ(make(QStringLiteral("Headline"), QStringLiteral("  Say this.\n")).copyText(), QStringLiteral("Say this."));
    // A script that is only whitespace falls back to the headline.
    EXPECT_EQ(make(QStringLiteral("Headline"), QStringLiteral("   ")).copyText(), QStringLiteral("Headline"));
    // The headline fallback is returned untrimmed.
    EXPECT_EQ(make(QStringLiteral(" Headline "), std::nullopt).copyText(), QStringLiteral(" Headline "));
}

TEST(Suggestion, EqualityAndHashCoverEveryFieldIncludingPrompt)
{
    const Suggestion a = Suggestion::make(CueKind::Answer, QStringLiteral("42"), std::nullopt,
                                          QDateTime::currentDateTimeUtc(), QStringLiteral("what?"));
    Suggestion b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Prompt takes part in equality; the reset below shows it also changes the hash.
    b.prompt = QStringLiteral("why?");
    EXPECT_NE(a, b);
    Suggestion c = a;
    c.prompt.reset();
    EXPECT_NE(a, c);
    EXPECT_NE(qHash(a), qHash(c));
    // An absent script and an empty one are different values.
    Suggestion d = a;
    d.script = QString();
    EXPECT_NE(a, d);
    EXPECT_NE(qHash(a), qHash(d));
}

TEST(Utterance, MakeGivesFreshIdsAndTranscriptLinesUseRawValues)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const Utterance a = Utterance::make(Speaker::Them, QStringLiteral("Hello there"), now);
    const Utterance b = Utterance::make(Speaker::Them, QStringLiteral("Hello there"), now);
    // Identical inputs still give distinct non-null ids, and equality includes the id.
    EXPECT_NE(a.id, b.id);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a, b);
    // The line joins the speaker's raw value and the text with a colon and a space.
    EXPECT_EQ(transcriptLine(a.speaker, a.text), QStringLiteral("THEM: Hello there"));
    const TranslatedUtterance t = TranslatedUtterance::make(Speaker::Me, QStringLiteral("ciao"),
                                                            QStringLiteral("hello"), now);
    TranslatedUtterance u = t;
    EXPECT_EQ(t, u);
    u.translatedText = QStringLiteral("hi");
    EXPECT_NE(t, u);
}

TEST(SessionTexts, WhatPeersSentIsMadeWithoutControlCharactersButKeepsItsLineBreaks)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The literal is split after "\x07" because a hex escape would otherwise swallow the hex digit
    // "A".
    const QString raw = QStringLiteral("\x1b]0;title\x07" "Ask\x1b[1m about\x1b[0m\b price\r\nthen\x07 terms");
    // The window-title sequence goes with its payload, and "\r\n" becomes a single "\n".
    const QString clean = QStringLiteral("Ask about price\nthen terms");
    EXPECT_EQ(Utterance::make(Speaker::Them, raw, now).text, clean);
    const Suggestion cue = Suggestion::make(CueKind::Answer, raw, raw, now, raw);
    EXPECT_EQ(cue.text, clean);
    EXPECT_EQ(cue.script, clean);
    EXPECT_EQ(cue.prompt, clean);
    // An absent script stays absent rather than becoming an empty string.
    EXPECT_EQ(Suggestion::make(CueKind::Move, raw, std::nullopt, now).script, std::nullopt);
    const TranslatedUtterance translation = TranslatedUtterance::make(Speaker::Me, raw, raw, now);
    EXPECT_EQ(translation.originalText, clean);
    EXPECT_EQ(translation.translatedText, clean);
}
