/*
 * Drives UtteranceAssembler with a ManualClock and records each delivered utterance, checking when
 * joined fragments go out. Delivery happens at once on a sentence end from 60 characters, at once
 * at 260 characters, on speech-final or flushAll, or after the idle time-out, with text and timers
 * kept per speaker. Lengths count user-perceived characters, not UTF-16 units. A last test checks
 * how language display names map to Deepgram codes.
 */
#include "engine/transcription/DeepgramLanguage.h"
#include "engine/transcription/UtteranceAssembler.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Defaulted equality lets vectors of deliveries be compared, and the stream operator lets gtest
// print them on failure.
struct Delivered {
    Speaker speaker;
    QString text;
    friend bool operator==(const Delivered&, const Delivered&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Delivered& d)
    {
        return out << rawValue(d.speaker).toStdString() << ": " << d.text.toStdString();
    }
};

class UtteranceAssemblerTest : public ::testing::Test {
protected:
    ManualClock clock;
    std::vector<Delivered> delivered;
    // The callback appends every delivery, so tests read the outcome from delivered after each
    // call or clock advance.
    UtteranceAssembler assembler{clock, [this](Speaker speaker, const QString& text) {
                                     delivered.push_back({speaker, text});
                                 }};
};

// Text of exactly `characters` user-perceived characters, ending in `last`.
QString textOf(qsizetype characters, const QString& last)
{
    // For example textOf(60, "?") is 59 letters a followed by a question mark.
    return QString(characters - 1, QLatin1Char('a')) + last;
}

} // namespace

TEST_F(UtteranceAssemblerTest, JoinsFragmentsUntilTheSpeakerFallsSilent)
{
    assembler.appendFinal(QStringLiteral("Hello"), false, Speaker::Me);
    clock.advance(2000ms);
    // The second fragment ends a sentence, but twelve characters are too few to deliver on.
    assembler.appendFinal(QStringLiteral("world."), false, Speaker::Me);
    // Total elapsed is 4199 ms, which is 2199 ms after the second fragment and one short of the
    // idle deadline of 2200 ms it set.
    clock.advance(2199ms); // the deadline moved with the second fragment
    EXPECT_TRUE(delivered.empty());
    clock.advance(1ms);
    // The fragments are joined with one blank.
    EXPECT_EQ(delivered, (std::vector<Delivered>{{Speaker::Me, QStringLiteral("Hello world.")}}));
    // Nothing stays armed after delivery.
    clock.advance(10s);
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(UtteranceAssemblerTest, DeliversAtOnceOnSentenceEndOrLength)
{
    const QString flag = QStringLiteral("\U0001F1F3\U0001F1F4"); // one character, four UTF-16 units
    struct Case {
        const char* name;
        QString fragment;
        bool deliversAtOnce;
    };
    // A sentence end counts only as the last character and only from 60 characters. Without one,
    // 260 characters deliver. 57 flags plus "a." are 59 characters in 57 × 4 + 2 = 230 units, so
    // they do not deliver. 70 flags are 280 units but only 70 characters, under 260. A combining
    // accent after the ellipsis means the last character is no longer an ellipsis.
    const Case cases[] = {
        {"question mark at 59", textOf(59, QStringLiteral("?")), false},
        {"question mark at 60", textOf(60, QStringLiteral("?")), true},
        {"full stop at 60", textOf(60, QStringLiteral(".")), true},
        {"exclamation at 60", textOf(60, QStringLiteral("!")), true},
        {"ellipsis at 60", textOf(60, QStringLiteral("\u2026")), true},
        {"ideographic full stop at 60", textOf(60, QStringLiteral("\u3002")), true},
        {"full-width question mark at 60", textOf(60, QStringLiteral("\uFF1F")), true},
        {"full-width exclamation at 60", textOf(60, QStringLiteral("\uFF01")), true},
        {"colon at 60", textOf(60, QStringLiteral(":")), false},
        {"semicolon at 60", textOf(60, QStringLiteral(";")), false},
        {"sentence end inside, not last", QStringLiteral("One. ") + textOf(70, QStringLiteral("b")), false},
        {"no sentence end at 259", textOf(259, QStringLiteral("b")), false},
        {"no sentence end at 260", textOf(260, QStringLiteral("b")), true},
        {"flags: 59 characters in 230 units", flag.repeated(57) + QStringLiteral("a."), false},
        {"flags: 60 characters", flag.repeated(58) + QStringLiteral("a."), true},
        {"flags: 70 characters in 280 units", flag.repeated(70), false},
        {"accented ellipsis is not an ellipsis", textOf(70, QStringLiteral("\u2026\u0301")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delivered.clear();
        assembler.appendFinal(c.fragment, false, Speaker::Them);
        EXPECT_EQ(delivered.size(), c.deliversAtOnce ? 1u : 0u);
        // Advancing by kIdleFlush delivers whatever is still pending, so each case starts empty.
        clock.advance(UtteranceAssembler::kIdleFlush);
        ASSERT_EQ(delivered.size(), 1u);
        EXPECT_EQ(delivered[0].text, c.fragment); // never split, never trimmed
    }
}

TEST_F(UtteranceAssemblerTest, LengthCountsTheWholePendingText)
{
    // 40 + 1 blank + 19 = 60 characters once joined, ending in a full stop.
    assembler.appendFinal(textOf(40, QStringLiteral("b")), false, Speaker::Me);
    assembler.appendFinal(textOf(19, QStringLiteral(".")), false, Speaker::Me);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].text.size(), 60);

    // 250 pending, then a fragment of 9 makes 260: delivered whole, not cut at the limit.
    assembler.appendFinal(textOf(250, QStringLiteral("b")), false, Speaker::Me);
    assembler.appendFinal(textOf(9, QStringLiteral("c")), false, Speaker::Me);
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1].text.size(), 260);
}

TEST_F(UtteranceAssemblerTest, SpeechFinalAndEmptyFragments)
{
    // An empty final with nothing pending creates nothing and arms nothing.
    assembler.appendFinal(QString(), false, Speaker::Me);
    assembler.appendFinal(QString(), true, Speaker::Me);
    EXPECT_FALSE(assembler.hasPending(Speaker::Me));
    EXPECT_EQ(clock.pendingTimers(), 0u);

    assembler.appendFinal(QStringLiteral("so we agree"), false, Speaker::Me);
    clock.advance(2000ms);
    // An empty final without speech-final re-arms the timer of the pending text.
    assembler.appendFinal(QString(), false, Speaker::Me);
    // 4000 ms have passed since the text arrived, but only 2000 ms since the re-arm, which is
    // under the 2200 ms idle deadline.
    clock.advance(2000ms);
    EXPECT_TRUE(delivered.empty());
    // An empty final that ends speech delivers what is pending.
    assembler.appendFinal(QString(), true, Speaker::Me);
    EXPECT_EQ(delivered, (std::vector<Delivered>{{Speaker::Me, QStringLiteral("so we agree")}}));

    // Speech-final delivers even a five-character fragment at once.
    assembler.appendFinal(QStringLiteral("short"), true, Speaker::Me);
    EXPECT_EQ(delivered.back(), (Delivered{Speaker::Me, QStringLiteral("short")}));
    clock.advance(10s);
    EXPECT_EQ(delivered.size(), 2u); // no stale timer delivers again
}

TEST_F(UtteranceAssemblerTest, SpeakersKeepTheirOwnTextAndTimers)
{
    assembler.appendFinal(QStringLiteral("mine"), false, Speaker::Me);
    clock.advance(1000ms);
    assembler.appendFinal(QStringLiteral("theirs"), false, Speaker::Them);
    // At 2200 ms only the first speaker's deadline has passed; the second, armed at 1000 ms, falls
    // at 3200 ms.
    clock.advance(1200ms);
    EXPECT_EQ(delivered, (std::vector<Delivered>{{Speaker::Me, QStringLiteral("mine")}}));

    assembler.appendFinal(QStringLiteral("again"), false, Speaker::Me);
    // flushAll delivers each speaker's pending text, here the first speaker's before the second's.
    assembler.flushAll();
    EXPECT_EQ(delivered, (std::vector<Delivered>{{Speaker::Me, QStringLiteral("mine")},
                                                 {Speaker::Me, QStringLiteral("again")},
                                                 {Speaker::Them, QStringLiteral("theirs")}}));
    // The timer armed for the second speaker no longer delivers after flushAll.
    clock.advance(10s);
    EXPECT_EQ(delivered.size(), 3u);
}

// Only exact, case-sensitive display names map to a code; lower-case, empty and unknown names, and
// Auto, all give multi.
TEST(DeepgramLanguage, MapsDisplayNamesExactly)
{
    const std::pair<const char*, const char*> cases[] = {
        {"English", "en"}, {"Serbian", "sr"}, {"Chinese", "zh"}, {"Hebrew", "he"}, {"Romanian", "ro"},
        {"Auto", "multi"}, {"Multi", "multi"}, {"english", "multi"}, {"", "multi"}, {"Klingon", "multi"},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(deepgramLanguageCode(QString::fromUtf8(name)), QString::fromUtf8(code)) << name;
}
