/*
 * These tests fix how a model's free-text debrief reply becomes a SessionSummary.
 * extractSummaryJSON cuts a JSON candidate out of the reply, and decodeSummary parses that
 * candidate. It keeps the fields it can read, always sets the language to the requested one and
 * strips control characters. On failure decodeSummary returns an error and writes one console
 * line, which a test::ConsoleCapture made before the call collects.
 */
#include "model/SessionSummary.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {
// The candidate follows this prefix directly after its newline, so a test can rebuild the whole
// expected line.
const QString kDecodeFailedPrefix = QStringLiteral("[SessionSummary] decode failed. Extracted JSON was:\n");
} // namespace

// Fenced content wins over braces even when prose after the fence holds its own braces. Without a
// recognised fence the cut runs from the first opening brace to the last closing one, and an
// object inside an array loses its brackets. With no usable pair the trimmed reply is returned
// whole.
TEST(ExtractSummaryJSON, CutsTheCandidateOutOfTheReply)
{
    const struct {
        const char* reply;
        const char* candidate;
    } cases[] = {
        {"  {\"overall\":\"a\"}\n", "{\"overall\":\"a\"}"},
        {"Here:\n```json\n{\"a\":1}\n```\nHope it helps {not this}", "{\"a\":1}"},
        {"```JSON\n{\"a\":1}\n```", "{\"a\":1}"},          // the capital tag goes with the brace cut
        {"```json\n{\"a\":{\"b\":2}}", "{\"a\":{\"b\":2}}"}, // no closing fence
        {"Sure. {\"a\":1} Anything else?", "{\"a\":1}"},
        {"[{\"a\":1}]", "{\"a\":1}"},
        {"} nothing {", "} nothing {"},
        {"\n  no braces at all  \n", "no braces at all"},
        {"```\n[\"x\", \"y\"]\n```", "[\"x\", \"y\"]"},
    };
    // Streaming the reply into the assertion names the failing input.
    for (const auto& c : cases)
        EXPECT_EQ(extractSummaryJSON(QString::fromUtf8(c.reply)), QString::fromUtf8(c.candidate)) << c.reply;
}

TEST(DecodeSummary, RecoversWhatItCanAndRefusesWhatIsNotAnObject)
{
    // Each row holds the expected outcome; keyMoments is the expected count, not the moments
    // themselves.
    const struct {
        const char* name;
        const char* reply;
        bool decodes;
        QString overall;
        qsizetype keyMoments;
        QStringList topics;
        QStringList contributionsMe;
    } cases[] = {
        {"fenced block between prose",
         "Here is your debrief:\n```json\n{\"overall\":\"Good call.\",\"topics\":[\"price\"]}\n```\nLet me know!", true,
         "Good call.", 0, {"price"}, {}},
        {"capital fence tag", "```JSON\n{\"overall\":\"Caps.\"}\n```", true, "Caps.", 0, {}, {}},
        {"object between sentences", "Sure, here it is: {\"overall\":\"Inline.\"} Hope this helps.", true, "Inline.",
         0, {}, {}},
        {"array holding one object", "[{\"overall\":\"Wrapped.\"}]", true, "Wrapped.", 0, {}, {}},
        {"empty object", "{}", true, "", 0, {}, {}},
        {"key moment without significance",
         "{\"overall\":\"Kept.\",\"topics\":[\"a\",\"b\"],\"keyMoments\":[{\"speaker\":\"ME\",\"quote\":\"q\","
         "\"significance\":\"s\"},{\"speaker\":\"THEM\",\"quote\":\"q2\"}]}",
         true, "Kept.", 0, {"a", "b"}, {}},
        {"whole key moments", "{\"keyMoments\":[{\"speaker\":\"ME\",\"quote\":\"q\",\"significance\":\"s\"}]}", true,
         "", 1, {}, {}},
        {"contributions with only me, topics a string",
         "{\"contributions\":{\"me\":[\"asked about churn\"]},\"topics\":\"pricing\"}", true, "", 0, {},
         {"asked about churn"}},
        {"closing brace before the opening one", "} oops {", false, "", 0, {}, {}},
        {"no braces", "I could not produce a debrief.", false, "", 0, {}, {}},
        {"array of texts", "[\"a\", \"b\"]", false, "", 0, {}, {}},
        {"broken object", "{\"overall\": \"unterminated}", false, "", 0, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture is made anew each iteration, so each case's lines are counted alone.
        test::ConsoleCapture console;
        const Result<SessionSummary> result = decodeSummary(QString::fromUtf8(c.reply), QStringLiteral("English"));
        ASSERT_EQ(result.ok(), c.decodes);
        if (!c.decodes) {
            EXPECT_FALSE(result.error().description.isEmpty());
            // Each failed decode writes exactly one line, however it failed.
            ASSERT_EQ(console.lines().size(), 1);
            EXPECT_TRUE(console.lines().first().startsWith(kDecodeFailedPrefix));
            continue;
        }
        // A successful decode writes nothing to the console.
        EXPECT_TRUE(console.lines().isEmpty());
        EXPECT_EQ(result->overall, c.overall);
        EXPECT_EQ(result->keyMoments.size(), c.keyMoments);
        EXPECT_EQ(result->topics, c.topics);
        EXPECT_EQ(result->contributions.me, c.contributionsMe);
        // No case supplies "them" contributions, so they must come back empty rather than
        // invented.
        EXPECT_TRUE(result->contributions.them.isEmpty());
        EXPECT_EQ(result->language, QStringLiteral("English"));
    }
}

// The reply's own "language" field is ignored in favour of the argument.
TEST(DecodeSummary, TheRequestedLanguageWinsOverTheReplys)
{
    const auto result = decodeSummary(QStringLiteral("{\"overall\":\"Bien.\",\"language\":\"French\"}"),
                                      QStringLiteral("Italian"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->language, QStringLiteral("Italian"));
    EXPECT_EQ(result->overall, QStringLiteral("Bien."));
}

TEST(DecodeSummary, TextWithoutAUtf8FormFailsInItsOwnDomain)
{
    // The unpaired high surrogate has no UTF-8 encoding, so decoding stops before any JSON parse.
    QString reply = QStringLiteral("{\"overall\":\"x");
    reply.append(QChar(0xD800)); // a lone surrogate
    reply.append(QStringLiteral("\"}"));
    const auto result = decodeSummary(reply, QStringLiteral("English"));
    ASSERT_FALSE(result.ok());
    // The whole Error is compared: domain, code 0 and the exact description.
    EXPECT_EQ(result.error(), (Error{QStringLiteral("SessionSummary"), 0, QStringLiteral("Invalid UTF-8 after extraction")}));
}

// The reply has no braces, so the candidate is the whole text of 700 flags. The expected line
// holds 500 whole flags, which are 1000 code points, so the cap counts characters as seen and
// never splits a flag.
TEST(DecodeSummary, FailureLineCarriesAtMost500CharactersOfTheCandidate)
{
    const QString flag = QStringLiteral("🇮🇹"); // one character, two code points
    test::ConsoleCapture console;
    ASSERT_FALSE(decodeSummary(flag.repeated(700), QStringLiteral("English")).ok());
    ASSERT_EQ(console.lines().size(), 1);
    EXPECT_EQ(console.lines().first(), kDecodeFailedPrefix + flag.repeated(500));
}

TEST(DecodeSummary, TheModelsControlCharactersReachNoCard)
{
    // JSON escapes are how a model's reply carries them: a window title, colours, a bell.
    const QString reply = QStringLiteral(
        "{\"overall\":\"\\u001b]0;owned\\u0007Good\\u001b[31m call\\u001b[0m\\nNext\",\"topics\":[\"price\\u0007\"],"
        "\"keyMoments\":[{\"speaker\":\"THEM\\u0008\",\"quote\":\"\\u009b2Jyes\",\"significance\":\"agreed\\r\"}]}");
    const Result<SessionSummary> result = decodeSummary(reply, QStringLiteral("English"));
    ASSERT_TRUE(result.ok());
    // Whole escape sequences go, not only their lead byte: "]0;owned" and "[31m" vanish with the
    // ESC, while the decoded newline stays.
    EXPECT_EQ(result->overall, QStringLiteral("Good call\nNext"));
    EXPECT_EQ(result->topics, QStringList{QStringLiteral("price")});
    ASSERT_EQ(result->keyMoments.size(), 1);
    EXPECT_EQ(result->keyMoments[0].speaker, QStringLiteral("THEM"));
    // The C1 control U+009B takes its "2J" parameters with it.
    EXPECT_EQ(result->keyMoments[0].quote, QStringLiteral("yes"));
    // A trailing carriage return is dropped like the other controls.
    EXPECT_EQ(result->keyMoments[0].significance, QStringLiteral("agreed"));
}
