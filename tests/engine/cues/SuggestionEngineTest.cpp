/*
 * Drives SuggestionEngine with a manual clock, a real TranscriptStore and a scripted language
 * model. The tests check when automatic and forced cue requests go out, what they send, how
 * replies become Suggestions, and what the engine logs. Harness wires one engine to these parts
 * and records the delivered suggestions and error descriptions. say() appends an utterance and
 * lets the engine schedule its debounce, so only advancing the clock makes timers fire. Many
 * checks read the engine's log through engineLines(), which keeps only tagged lines. The pace
 * tests run once per automatic pace, from a table of that pace's timings and thresholds.
 */
#include "engine/cues/SuggestionEngine.h"

#include "engine/cues/Prompts.h"
#include "engine/transcription/TranscriptStore.h"
#include "tests/support/ScriptedLanguageModel.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// A reply with one valid question cue, queued whenever a test only needs a request to succeed and
// deliver one suggestion.
const QString kOneCue = QStringLiteral(R"({"cues":[{"kind":"question","text":"Which region ships first?"}]})");
const QString kTag = QStringLiteral("[SuggestionEngine] ");

// Text of exactly `chars` characters, made of words.
QString textOf(int chars)
{
    // Repeats "budget " and then cuts to length. For example, textOf(10) is "budget bud", so the
    // result has exactly `chars` characters for any non-negative count.
    QString text;
    while (text.size() < chars)
        text += QStringLiteral("budget ");
    return text.left(chars);
}

// One session's engine with everything it talks to.
struct Harness {
    // The engine is built from members declared before it (clock, store, sharedModel, suggestions,
    // errors). Members are initialised in declaration order, so engine has to remain the last
    // member or it would receive unbuilt objects.
    explicit Harness(SuggestionPace pace, std::optional<QString> brief = std::nullopt)
        : engine(sharedModel, store, std::move(brief), pace,
                 {[this](const Suggestion& s) { suggestions.append(s); },
                  [this](const Error& error) { errors.append(error.description); }},
                 clock)
    {
    }

    void say(Speaker speaker, const QString& text)
    {
        // The append comes first, so the store already holds the new utterance when the engine
        // schedules its debounce.
        store.append(Utterance::make(speaker, text, clock.wallNow()));
        engine.scheduleAfterUtterance();
    }

    // Starts the manual request without waiting: with a held answer it stays running.
    void cueNow() { [[maybe_unused]] QCoro::Task<SuggestionEngine::Outcome> running = engine.cueNow(); }

    ManualClock clock;
    TranscriptStore store{clock};
    // The engine and the harness share one model. The model reference lets tests queue replies and
    // read calls without going through the pointer.
    std::shared_ptr<test::ScriptedLanguageModel> sharedModel = std::make_shared<test::ScriptedLanguageModel>();
    test::ScriptedLanguageModel& model = *sharedModel;
    QList<Suggestion> suggestions;
    QStringList errors;
    SuggestionEngine engine;
};

// Keeps only lines that start with the engine's tag and removes the tag, so expected texts can be
// written without it.
QStringList engineLines(const test::ConsoleCapture& console)
{
    QStringList lines;
    for (const QString& line : console.lines()) {
        if (line.startsWith(kTag))
            lines.append(line.mid(kTag.size()));
    }
    return lines;
}

} // namespace

TEST(SuggestionPace, RawValuesAndOrder)
{
    QStringList raws;
    for (SuggestionPace pace : kAllSuggestionPaces)
        raws.append(rawValue(pace));
    // The paces come in the order frequent, balanced, minimal. Parsing is case-sensitive:
    // "Balanced" and an empty string give no pace.
    EXPECT_EQ(raws, QStringList({"frequent", "balanced", "minimal"}));
    EXPECT_EQ(suggestionPaceFromRaw(QStringLiteral("balanced")), SuggestionPace::Balanced);
    EXPECT_FALSE(suggestionPaceFromRaw(QStringLiteral("Balanced")).has_value());
    EXPECT_FALSE(suggestionPaceFromRaw(QString()).has_value());
}

// --- The two automatic paces, row by row ---

struct PaceRow {
    SuggestionPace pace;
    Milliseconds debounce;
    Milliseconds minInterval;
    Milliseconds questionInterval;
    // The count of new transcript characters since the last request that an automatic request
    // needs.
    int charsNeeded;
    // How far a reply without usable cues moves the last request time back.
    Milliseconds pullBack;
    // The minimum interval as the engine prints it, in seconds with one decimal.
    const char* minIntervalText;
};

// GoogleTest uses this to print a failing parameter, showing only the pace's raw name.
void PrintTo(const PaceRow& row, std::ostream* os)
{
    *os << rawValue(row.pace).toStdString();
}

class PaceRowTest : public ::testing::TestWithParam<PaceRow> {};

// Only Frequent and Balanced appear in the table. Minimal sets no debounce and sends nothing on
// its own, and it is tested separately.
INSTANTIATE_TEST_SUITE_P(Paces, PaceRowTest,
                         ::testing::Values(PaceRow{SuggestionPace::Frequent, 900ms, 8000ms, 4000ms, 40, 4000ms, "8.0"},
                                           PaceRow{SuggestionPace::Balanced, 1800ms, 25000ms, 7000ms, 120, 12500ms,
                                                   "25.0"}),
                         [](const auto& paceInfo) { return rawValue(paceInfo.param.pace).toStdString(); });

TEST_P(PaceRowTest, FirstRequestWaitsForTheDebounceAndEnoughNewCharacters)
{
    const PaceRow row = GetParam();
    test::ConsoleCapture console;
    Harness h(row.pace, QStringLiteral("Pilot rollout"));
    h.model.reply(kOneCue);

    // "ME: " plus the text is one character short of the figure.
    h.say(Speaker::Me, textOf(row.charsNeeded - 5));
    // One millisecond before the debounce ends, the timer is still pending and no call has gone
    // out.
    h.clock.advance(row.debounce - 1ms);
    EXPECT_EQ(h.clock.pendingTimers(), 1u);
    h.clock.advance(1ms);
    EXPECT_TRUE(h.model.calls().isEmpty());
    EXPECT_EQ(h.clock.pendingTimers(), 0u) << "a failed text gate waits for the next utterance";
    EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: only +%1 chars since last fire (need %2)")
                                               .arg(row.charsNeeded - 1)
                                               .arg(row.charsNeeded));

    // "THEM: ok" adds a line feed and 8 characters, making 39 + 1 + 8 = 48 = charsNeeded + 8 for
    // Frequent. That passes the gate, and the firing log line reports the same length.
    h.say(Speaker::Them, QStringLiteral("ok"));
    h.clock.advance(row.debounce);
    ASSERT_EQ(h.model.calls().size(), 1);
    const auto& call = h.model.calls().first();
    EXPECT_EQ(call.system, buildCuePrompt(QStringLiteral("Pilot rollout")));
    // Automatic requests send store.recentText(240) as the user message, with the cue prompt built
    // from the brief as the system message and a 700-token limit.
    EXPECT_EQ(call.user, h.store.recentText(240));
    EXPECT_EQ(call.maxTokens, 700);
    EXPECT_EQ(engineLines(console).at(engineLines(console).size() - 2),
              QStringLiteral("firing LLM (transcript len=%1 chars)").arg(row.charsNeeded + 8));
    EXPECT_EQ(h.suggestions.size(), 1);
}

// The newest utterance decides between the minimum and the question interval; the retry lands
// 0.15 s after the interval has passed.
TEST_P(PaceRowTest, TimeGateRetriesAfterTheMinimumOrQuestionInterval)
{
    const PaceRow row = GetParam();
    struct Newest {
        Speaker speaker;
        QString ending;
        bool isQuestion;
    };
    // A Them utterance counts as a question only when "?" is followed by nothing, or only by
    // spaces or tabs. A trailing line feed, or the same text spoken by Me, uses the minimum
    // interval instead.
    const QList<Newest> cases = {
        {Speaker::Me, QStringLiteral("?"), false},
        {Speaker::Them, QStringLiteral("?"), true},
        {Speaker::Them, QStringLiteral("? \t"), true},
        {Speaker::Them, QStringLiteral("?\n"), false},
        {Speaker::Them, QStringLiteral("."), false},
    };
    for (const Newest& newest : cases) {
        SCOPED_TRACE(QStringLiteral("%1 …%2").arg(rawValue(newest.speaker), newest.ending).toStdString());
        test::ConsoleCapture console;
        Harness h(row.pace);
        h.model.reply(kOneCue);
        h.model.reply(kOneCue);
        h.store.append(Utterance::make(Speaker::Me, QStringLiteral("hello"), h.clock.wallNow()));
        // The forced request at time zero sets the last request time that the time gate measures
        // from.
        h.cueNow(); // the last request, at time zero
        ASSERT_EQ(h.model.calls().size(), 1);

        h.say(newest.speaker, textOf(row.charsNeeded) + newest.ending);
        // When the debounce ends the time gate fails. For example, a Frequent non-question logs
        // "only 0.9s since last (need 8.0)".
        h.clock.advance(row.debounce);
        const Milliseconds interval = newest.isQuestion ? row.questionInterval : row.minInterval;
        // Both question intervals are whole seconds, so appending ".0" gives the printed form,
        // "4.0" or "7.0".
        const QString intervalText = newest.isQuestion
            ? QString::number(row.questionInterval.count() / 1000) + QStringLiteral(".0")
            : QString::fromLatin1(row.minIntervalText);
        EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: only %1s since last (need %2) — retry scheduled")
                                                   .arg(QString::number(row.debounce.count() / 1000.0, 'f', 1),
                                                        intervalText));

        // The total elapsed time becomes interval + 149 ms, for example 4149 ms for a Frequent
        // question. One more millisecond reaches interval + 150 ms, when the second call goes out.
        h.clock.advance(interval + 149ms - row.debounce);
        EXPECT_EQ(h.model.calls().size(), 1);
        h.clock.advance(1ms);
        EXPECT_EQ(h.model.calls().size(), 2);
    }
}

// A reply without usable cues moves the last request back, so the next automatic one may come
// after minimum interval minus pull-back.
TEST_P(PaceRowTest, ReplyWithoutCuesPullsTheLastRequestBack)
{
    const PaceRow row = GetParam();
    test::ConsoleCapture console;
    Harness h(row.pace);
    // A cue without "text" fails the parse of the whole reply. That leaves no cues, but it is not
    // reported as an error.
    const QString lacksText = QStringLiteral(R"({"cues":[{"kind":"question"}]})");
    h.model.reply(lacksText);
    h.model.reply(kOneCue);
    h.store.append(Utterance::make(Speaker::Me, QStringLiteral("hello"), h.clock.wallNow()));
    // The forced request at time zero consumes the unusable reply, so the later automatic request
    // gets kOneCue.
    h.cueNow();
    const QStringList lines = engineLines(console);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.at(lines.size() - 2).startsWith(QStringLiteral("JSON parse failed: "))) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.last(), QStringLiteral("no cues parsed (raw was: %1)").arg(lacksText));
    EXPECT_TRUE(h.suggestions.isEmpty());
    EXPECT_TRUE(h.errors.isEmpty()) << "an empty reply is no error";

    h.say(Speaker::Me, textOf(row.charsNeeded));
    // Frequent: 8000 − 4000 + 150 = 4150 ms. Balanced: 25000 − 12500 + 150 = 12650 ms. The second
    // call comes exactly at this time and not a millisecond before.
    const Milliseconds due = row.minInterval - row.pullBack + 150ms;
    h.clock.advance(due - 1ms);
    EXPECT_EQ(h.model.calls().size(), 1);
    h.clock.advance(1ms);
    EXPECT_EQ(h.model.calls().size(), 2);
}

TEST(SuggestionEngine, MinimalPaceAsksOnlyWhenForced)
{
    Harness h(SuggestionPace::Minimal);
    h.model.reply(kOneCue);
    // 500 characters of Them ending in "?" would pass any text gate, yet Minimal starts no
    // debounce timer.
    h.say(Speaker::Them, textOf(500) + QStringLiteral("?"));
    EXPECT_EQ(h.clock.pendingTimers(), 0u) << "no debounce under minimal";
    h.clock.advance(200s);
    // Even after 200 s, a direct maybeFire(false) neither sends a request nor sets a retry timer
    // under Minimal.
    test::run(h.engine.maybeFire(false));
    EXPECT_EQ(h.clock.pendingTimers(), 0u) << "an interval that never passes schedules no retry";
    EXPECT_TRUE(h.model.calls().isEmpty());

    // The manual request still works under Minimal and delivers the queued cue.
    h.cueNow();
    EXPECT_EQ(h.model.calls().size(), 1);
    EXPECT_EQ(h.suggestions.size(), 1);
}

TEST(SuggestionEngine, NewerUtteranceRestartsTheDebounce)
{
    Harness h(SuggestionPace::Frequent);
    h.model.reply(kOneCue);
    h.say(Speaker::Me, textOf(60));
    h.clock.advance(500ms);
    // The second utterance at 500 ms restarts the 900 ms debounce, so the request is due at 1400
    // ms rather than 900 ms.
    h.say(Speaker::Them, QStringLiteral("And the budget?"));
    EXPECT_EQ(h.clock.pendingTimers(), 1u) << "the older debounce is cancelled, not left to fire";
    h.clock.advance(899ms);
    EXPECT_TRUE(h.model.calls().isEmpty());
    h.clock.advance(1ms);
    ASSERT_EQ(h.model.calls().size(), 1);
    // The single request carries both utterances, one line each.
    EXPECT_EQ(h.model.calls().first().user, QStringLiteral("ME: %1\nTHEM: And the budget?").arg(textOf(60)));
}

// The store keeps 200 utterances but counts every append, and a window that slid without growing
// has no new characters even though its words are new.
TEST(SuggestionEngine, FullStoreStillCountsNewUtterancesButNotSameLengthWindows)
{
    test::ConsoleCapture console;
    Harness h(SuggestionPace::Frequent);
    h.model.reply(kOneCue);
    for (int i = 0; i < 200; ++i)
        h.store.append(Utterance::make(Speaker::Me, QStringLiteral("line %1").arg(i, 3, 10, QLatin1Char('0')),
                                       h.clock.wallNow()));
    // The forced request at time zero sets the baseline. The 9 s wait passes Frequent's 8 s
    // interval, so only the character gate can stop the next automatic request.
    h.cueNow();
    h.clock.advance(9s);
    h.say(Speaker::Me, QStringLiteral("line 200"));
    h.clock.advance(900ms);
    EXPECT_EQ(h.model.calls().size(), 1);
    EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: only +0 chars since last fire (need 40)"));
}

TEST(SuggestionEngine, CharacterGateCountsUserPerceivedCharacters)
{
    test::ConsoleCapture console;
    Harness h(SuggestionPace::Frequent);
    h.say(Speaker::Me, QStringLiteral("👍🏽").repeated(30)); // 120 UTF-16 units, 30 characters
    h.clock.advance(900ms);
    EXPECT_TRUE(h.model.calls().isEmpty());
    // "ME: " plus 30 characters is 34, which fails the 40 gate. Counting UTF-16 units would give
    // 124 and pass.
    EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: only +34 chars since last fire (need 40)"));
}

// --- Requests in flight ---

TEST(SuggestionEngine, AutomaticRequestDuringARunningOneRetriesLater)
{
    test::ConsoleCapture console;
    Harness h(SuggestionPace::Frequent);
    // The first reply is held until released, and the second answers at once.
    h.model.replyHeld(kOneCue);
    h.model.reply(kOneCue);

    h.say(Speaker::Me, textOf(60));
    h.clock.advance(900ms); // the first request goes out at 0.9 s and stays out
    ASSERT_EQ(h.model.calls().size(), 1);
    EXPECT_TRUE(h.engine.isInFlight());

    // At 1.8 s the first request is still out, so the engine skips this one and leaves a single
    // retry timer.
    h.say(Speaker::Me, textOf(60));
    h.clock.advance(900ms);
    EXPECT_EQ(h.model.calls().size(), 1) << "never two requests at once";
    EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: in-flight"));
    EXPECT_EQ(h.clock.pendingTimers(), 1u);

    // The held reply is released at 2.0 s, delivering its cue and clearing the in-flight flag.
    h.clock.advance(200ms);
    ASSERT_TRUE(h.model.releaseNext());
    EXPECT_FALSE(h.engine.isInFlight());
    EXPECT_EQ(h.suggestions.size(), 1);

    // The retry 2.5 s after the skip finds the interval not yet over and waits for it.
    h.clock.advance(2300ms);
    // 4.3 s − 0.9 s = 3.4 s: the interval counts from when the request went out, not from when its
    // reply arrived at 2.0 s.
    EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: only 3.4s since last (need 8.0) — retry scheduled"));
    // The clock reaches 9.049 s, one millisecond before the retry is due.
    h.clock.advance(4749ms);
    EXPECT_EQ(h.model.calls().size(), 1);
    h.clock.advance(1ms); // 0.9 s + 8 s + 0.15 s
    EXPECT_EQ(h.model.calls().size(), 2);
}

TEST(SuggestionEngine, ForcedRequestPassesPaceGatesOnly)
{
    test::ConsoleCapture console;
    {
        SCOPED_TRACE("empty transcript, also when everything is older than four minutes");
        Harness h(SuggestionPace::Frequent);
        h.cueNow();
        EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: empty transcript"));
        h.store.append(Utterance::make(Speaker::Me, QStringLiteral("hello"), h.clock.wallNow()));
        // 240001 ms is just over four minutes, so the lone "hello" falls outside the recent
        // transcript and the forced request again finds nothing to send.
        h.clock.advance(240001ms);
        h.cueNow();
        EXPECT_TRUE(h.model.calls().isEmpty());
        EXPECT_EQ(h.clock.pendingTimers(), 0u);
    }
    {
        SCOPED_TRACE("no debounce, interval or new text needed, and it counts for the next gates");
        Harness h(SuggestionPace::Frequent);
        h.model.reply(kOneCue);
        h.model.reply(kOneCue);
        h.say(Speaker::Me, QStringLiteral("ok"));
        // With only "ok" in the store, a forced request goes out at once, with no debounce,
        // interval or character gate.
        h.cueNow();
        EXPECT_EQ(h.clock.pendingTimers(), 0u) << "the manual request drops the pending debounce";
        // A second forced request right after the first is also sent, so forced requests do not
        // wait for the interval either.
        h.cueNow();
        EXPECT_EQ(h.model.calls().size(), 2);
        h.clock.advance(60s);
        // A minute later no utterance has arrived since the forced request, so the utterance gate
        // blocks the automatic one. A forced request counts as the last fire.
        test::run(h.engine.maybeFire(false));
        EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: only 0 new utterance(s) since last fire (need 1)"));
        EXPECT_EQ(h.model.calls().size(), 2);
    }
    {
        SCOPED_TRACE("a request in flight: dropped, no retry");
        Harness h(SuggestionPace::Frequent);
        h.model.replyHeld(kOneCue);
        h.say(Speaker::Me, QStringLiteral("ok"));
        h.cueNow();
        // A second forced request while the first is out is dropped, and unlike an automatic one
        // it leaves no retry timer.
        h.cueNow();
        EXPECT_EQ(h.model.calls().size(), 1);
        EXPECT_EQ(engineLines(console).last(), QStringLiteral("skip: in-flight"));
        EXPECT_EQ(h.clock.pendingTimers(), 0u);
        // Releasing lets the held request finish before the harness is destroyed.
        h.model.releaseNext();
    }
    {
        SCOPED_TRACE("shut down");
        Harness h(SuggestionPace::Frequent);
        h.say(Speaker::Me, QStringLiteral("ok"));
        h.engine.shutdown();
        // After shutdown a forced request sends nothing.
        h.cueNow();
        EXPECT_TRUE(h.model.calls().isEmpty());
    }
}

TEST(SuggestionEngine, ShutdownStopsTimersAndDropsCuesOfTheRunningRequest)
{
    Harness h(SuggestionPace::Frequent);
    h.model.replyHeld(kOneCue);
    h.model.failHeld(Error{QStringLiteral("LLMClient"), 0, QStringLiteral("The network connection was lost.")});

    h.say(Speaker::Me, textOf(60));
    h.clock.advance(900ms);
    h.say(Speaker::Me, textOf(60));
    // This leaves one request held and one retry timer pending, and shutdown must clear both.
    h.clock.advance(900ms); // skipped while in flight: a retry is pending
    ASSERT_EQ(h.clock.pendingTimers(), 1u);

    h.engine.shutdown();
    EXPECT_EQ(h.clock.pendingTimers(), 0u);
    // After shutdown a new utterance starts no debounce.
    h.say(Speaker::Me, textOf(60));
    EXPECT_EQ(h.clock.pendingTimers(), 0u) << "no debounce after shutdown";

    // The held reply arrives after shutdown: its cue is dropped, but the in-flight flag is still
    // cleared.
    h.model.releaseNext();
    EXPECT_TRUE(h.suggestions.isEmpty()) << "cues that arrive after shutdown are dropped";
    EXPECT_FALSE(h.engine.isInFlight());
    // An hour later no timer has fired and still only one call was made.
    h.clock.advance(1h);
    EXPECT_EQ(h.model.calls().size(), 1);
    EXPECT_EQ(h.clock.pendingTimers(), 0u);

    // The error of a request that was running at shutdown still reaches the session.
    Harness g(SuggestionPace::Frequent);
    g.model.failHeld(Error{QStringLiteral("LLMClient"), 0, QStringLiteral("The network connection was lost.")});
    g.say(Speaker::Me, QStringLiteral("ok"));
    g.cueNow();
    // Shutdown comes before the failure is released, and the error is still delivered even though
    // cues would be dropped.
    g.engine.shutdown();
    g.model.releaseNext();
    EXPECT_EQ(g.errors, QStringList({"The network connection was lost."}));
}

TEST(SuggestionEngine, EngineDestroyedWhileARequestRuns)
{
    // The test keeps its own shared_ptr, so the model outlives the engine's scope and releaseNext
    // can run after the engine is destroyed.
    auto sharedModel = std::make_shared<test::ScriptedLanguageModel>();
    test::ScriptedLanguageModel& model = *sharedModel;
    ManualClock clock;
    TranscriptStore store(clock);
    int delivered = 0;
    model.replyHeld(kOneCue);
    store.append(Utterance::make(Speaker::Me, QStringLiteral("ok"), clock.wallNow()));
    {
        SuggestionEngine engine(sharedModel, store, std::nullopt, SuggestionPace::Frequent,
                                {[&](const Suggestion&) { ++delivered; }, {}}, clock);
        [[maybe_unused]] QCoro::Task<SuggestionEngine::Outcome> running = engine.cueNow();
    }
    // The reply is released after the engine is gone, and the suggestion callback does not run.
    model.releaseNext();
    EXPECT_EQ(delivered, 0);
}

// --- Replies ---

TEST(SuggestionEngine, FailedRequestReportsItsDescriptionAndClearsInFlight)
{
    test::ConsoleCapture console;
    Harness h(SuggestionPace::Frequent);
    // The failure is consumed by the first request, and the queued reply serves the later cueNow.
    h.model.fail(Error{QStringLiteral("LLMClient"), 401, QStringLiteral("OpenRouter 401: invalid key")});
    h.model.reply(kOneCue);
    h.say(Speaker::Me, textOf(60));
    h.clock.advance(900ms);
    EXPECT_EQ(h.errors, QStringList({"OpenRouter 401: invalid key"}));
    // The log prints the whole Error, while the error callback receives only its description.
    EXPECT_EQ(engineLines(console).last(),
              QStringLiteral("LLM error: Error(domain: \"LLMClient\", code: 401, description: \"OpenRouter 401: invalid key\")"));
    EXPECT_FALSE(h.engine.isInFlight());
    // A failed request sets no retry timer, but a manual request afterwards is still sent.
    EXPECT_EQ(h.clock.pendingTimers(), 0u) << "no automatic retry of a failed request";
    h.cueNow();
    EXPECT_EQ(h.model.calls().size(), 2);
}

TEST(SuggestionEngine, CuesOfOneReplyArriveInOrderWithOneTimestamp)
{
    Harness h(SuggestionPace::Balanced);
    h.model.reply(QStringLiteral(
        R"({"cues":[{"kind":"question","text":"Which region first?"},{"kind":"move","text":"Anchor on March","script":"I'd commit to March."}]})"));
    h.say(Speaker::Me, QStringLiteral("ok"));
    // 1500 ms is before Balanced's 1800 ms debounce, so only the forced request sends.
    h.clock.advance(1500ms);
    h.cueNow();
    ASSERT_EQ(h.suggestions.size(), 2);
    const Suggestion& first = h.suggestions.at(0);
    const Suggestion& second = h.suggestions.at(1);
    EXPECT_EQ(first.kind, CueKind::Question);
    EXPECT_EQ(first.text, QStringLiteral("Which region first?"));
    EXPECT_FALSE(first.script.has_value());
    EXPECT_EQ(second.kind, CueKind::Move);
    EXPECT_EQ(second.script, QStringLiteral("I'd commit to March."));
    // Both cues carry the clock time when the reply was handled, and each gets its own non-null
    // id.
    EXPECT_EQ(first.timestamp, h.clock.wallNow());
    EXPECT_EQ(second.timestamp, first.timestamp);
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(first.id.isNull());
    EXPECT_FALSE(first.prompt.has_value());
}

TEST(SuggestionEngine, LogExcerptsAreCutAtUserPerceivedCharacters)
{
    test::ConsoleCapture console;
    Harness h(SuggestionPace::Frequent);
    const QString thumb = QStringLiteral("👍🏽"); // one character, four UTF-16 units
    const QString reply = thumb.repeated(350);
    h.model.reply(reply);
    h.say(Speaker::Me, QStringLiteral("ok"));
    h.cueNow();
    const QStringList lines = engineLines(console);
    ASSERT_GE(lines.size(), 3);
    // With 350 four-unit characters, the reply excerpt keeps 200 characters, the extracted JSON
    // 300, and the "raw was" text 200. All three cuts count characters, so no emoji is split.
    EXPECT_EQ(lines.at(lines.size() - 3), QStringLiteral("LLM reply (first 200): ") + thumb.repeated(200));
    EXPECT_TRUE(lines.at(lines.size() - 2).endsWith(QStringLiteral(". Extracted JSON: ") + thumb.repeated(300)));
    EXPECT_EQ(lines.last(), QStringLiteral("no cues parsed (raw was: %1)").arg(thumb.repeated(200)));
}

TEST(SuggestionEngine, ParsesRepliesThatAreNotAlwaysCleanJson)
{
    using Cue = SuggestionEngine::ParsedCue;
    const QString two = QStringLiteral(
        R"({"cues":[{"kind":"question","text":"Which region first?"},{"kind":"move","text":"Anchor on March","script":"I'd commit to March."}]})");
    const QList<Cue> twoCues = {Cue{CueKind::Question, "Which region first?", std::nullopt},
                                Cue{CueKind::Move, "Anchor on March", QStringLiteral("I'd commit to March.")}};
    const QList<Cue> none;
    struct Row {
        const char* name;
        QString reply;
        QList<Cue> cues;
        // Whether the last engine line should report a failed JSON parse for this reply.
        bool parseFails;
    };
    // A capitalised kind or blank text drops only its own cue. A kind, script or text of the wrong
    // type, a null text, missing text, or a truncated reply makes the whole parse fail and return
    // no cues, even when another cue in it is valid.
    const QList<Row> rows = {
        {"clean JSON", two, twoCues, false},
        {"fence tagged json with prose around it",
         QStringLiteral("Here you go:\n```json\n") + two + QStringLiteral("\n```\nHope this helps."), twoCues, false},
        {"untagged fence", QStringLiteral("```\n") + two + QStringLiteral("\n```"), twoCues, false},
        {"prose around JSON", QStringLiteral("Sure! ") + two + QStringLiteral(" Let me know."), twoCues, false},
        {"empty list", QStringLiteral(R"({"cues":[]})"), none, false},
        {"capitalised kind and blank text drop only their cue",
         QStringLiteral(R"({"cues":[{"kind":"Question","text":"A?"},{"kind":"move","text":" \n "},)"
                        R"({"kind":"answer","text":"B"}]})"),
         {Cue{CueKind::Answer, "B", std::nullopt}}, false},
        {"text and script trimmed, blank or null script none, unknown members ignored",
         QStringLiteral(R"({"cues":[{"kind":"move","text":"  A \n","script":" S\n","extra":1},)"
                        R"({"kind":"move","text":"B","script":"  "},{"kind":"move","text":"C","script":null}],"note":"x"})"),
         {Cue{CueKind::Move, "A", QStringLiteral("S")}, Cue{CueKind::Move, "B", std::nullopt},
          Cue{CueKind::Move, "C", std::nullopt}},
         false},
        {"kind of the wrong type", QStringLiteral(R"({"cues":[{"kind":1,"text":"A"},{"kind":"move","text":"B"}]})"),
         none, true},
        {"script of the wrong type", QStringLiteral(R"({"cues":[{"kind":"move","text":"A","script":5}]})"), none, true},
        {"null text", QStringLiteral(R"({"cues":[{"kind":"move","text":null}]})"), none, true},
        {"cues not an array", QStringLiteral(R"({"cues":{"kind":"move","text":"A"}})"), none, true},
        {"missing text", QStringLiteral(R"({"cues":[{"kind":"question"}]})"), none, true},
        {"missing cues", QStringLiteral(R"({"suggestions":[]})"), none, true},
        {"top-level array", QStringLiteral(R"([{"kind":"question","text":"A"}])"), none, true},
        {"not JSON at all", QStringLiteral("You could ask about the budget."), none, true},
        {"cut off inside a string", QStringLiteral(R"({"cues":[{"kind":"question","text":"Which reg)"), none, true},
        {"cut off after a complete cue",
         QStringLiteral(R"({"cues":[{"kind":"question","text":"A"},{"kind":"move","text":"B)"), none, true},
        {"empty reply", QString(), none, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::ConsoleCapture console;
        EXPECT_EQ(SuggestionEngine::parseCues(row.reply), row.cues);
        const QStringList lines = engineLines(console);
        // A parse failure shows only in the log, so the last engine line is how each row is
        // judged.
        const bool logged = !lines.isEmpty() && lines.last().startsWith(QStringLiteral("JSON parse failed: "));
        EXPECT_EQ(logged, row.parseFails) << lines.join('\n').toStdString();
    }
}

// --- Rewording ---

TEST(SuggestionEngine, RewordRequestText)
{
    // A fixed time keeps the request text dependent only on kind, text and script.
    const QDateTime at(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    const Suggestion move = Suggestion::make(CueKind::Move, "Anchor on March", QStringLiteral("I'd commit."), at);
    EXPECT_EQ(SuggestionEngine::rewordRequest(move),
              QStringLiteral("Rephrase the following talking point differently while preserving its intent. The new "
                             "wording should be noticeably distinct (different angle / different opener / different "
                             "verb).\n\nOriginal cue: \"Anchor on March\"\nOriginal script: \"I'd commit.\"\n\n"
                             "Return ONE cue in the same JSON shape you normally use:\n"
                             "{\"cues\":[{\"kind\":\"move\",\"text\":\"<new short cue>\",\"script\":\"<new speakable "
                             "sentence, optional>\"}]}"));

    // An answer with no script has no "Original script" line at all.
    const QString answer = SuggestionEngine::rewordRequest(Suggestion::make(CueKind::Answer, "B", std::nullopt, at));
    EXPECT_TRUE(answer.startsWith(QStringLiteral("Rephrase the following talking point differently")));
    EXPECT_TRUE(answer.contains(QStringLiteral("Original cue: \"B\"\n\nReturn ONE cue")));
    EXPECT_TRUE(answer.contains(QStringLiteral("{\"cues\":[{\"kind\":\"answer\",\"text\":")));

    // An empty-string script still gives an "Original script" line, because only a missing script
    // leaves it out. The question kind changes "talking point" to "question".
    const QString question =
        SuggestionEngine::rewordRequest(Suggestion::make(CueKind::Question, "Q?", QStringLiteral(""), at));
    EXPECT_TRUE(question.startsWith(QStringLiteral("Rephrase the following question differently")));
    EXPECT_TRUE(question.contains(QStringLiteral("Original cue: \"Q?\"\nOriginal script: \"\"\n\nReturn")));
}

TEST(SuggestionEngine, RewordIgnoresShutdownAndRunningRequests)
{
    test::ConsoleCapture console;
    Harness h(SuggestionPace::Minimal, QStringLiteral("Vendor call"));
    // Replies are used in queue order: the held one for cueNow, then the fenced JSON, the prose
    // and the failure for the three reword calls.
    h.model.replyHeld(kOneCue);
    h.model.reply(QStringLiteral("```json\n{\"cues\":[{\"kind\":\"move\",\"text\":\" New angle \",\"script\":\"Say it.\"}]}\n```"));
    h.model.reply(QStringLiteral("I can't help with that."));
    h.model.fail(Error{QStringLiteral("LLMClient"), 500, QStringLiteral("OpenRouter 500: ")});

    h.say(Speaker::Me, QStringLiteral("ok"));
    h.cueNow();
    h.engine.shutdown();
    // Shutdown leaves the held request in flight.
    ASSERT_TRUE(h.engine.isInFlight());

    const Suggestion original = Suggestion::make(CueKind::Question, "Q?", std::nullopt, h.clock.wallNow());
    h.clock.advance(5s);
    // Rewording goes ahead despite the shutdown and the request in flight.
    const std::optional<Suggestion> reworded = test::run(h.engine.reword(original));
    ASSERT_TRUE(reworded.has_value());
    // The kind comes from the reply, not from the original cue, and the text is trimmed after the
    // fence is removed.
    EXPECT_EQ(reworded->kind, CueKind::Move);
    EXPECT_EQ(reworded->text, QStringLiteral("New angle"));
    EXPECT_EQ(reworded->script, QStringLiteral("Say it."));
    EXPECT_NE(reworded->id, original.id);
    // The timestamp is the current clock time, 5 s after the original cue was made.
    EXPECT_EQ(reworded->timestamp, h.clock.wallNow());
    EXPECT_FALSE(reworded->prompt.has_value());
    // Index 1 is the first reword call, since index 0 is the held cue request.
    const auto& call = h.model.calls().at(1);
    EXPECT_EQ(call.system, buildCuePrompt(QStringLiteral("Vendor call")));
    EXPECT_EQ(call.user, SuggestionEngine::rewordRequest(original));
    // A reword uses the same cue prompt with the brief but a 400-token limit.
    EXPECT_EQ(call.maxTokens, 400);
    EXPECT_TRUE(h.engine.isInFlight()) << "rewording changes nothing of the engine";

    EXPECT_FALSE(test::run(h.engine.reword(original)).has_value()) << "a reply without cues";
    EXPECT_FALSE(test::run(h.engine.reword(original)).has_value()) << "a failed request";
    EXPECT_EQ(engineLines(console).last(),
              QStringLiteral("reword failed: Error(domain: \"LLMClient\", code: 500, description: \"OpenRouter 500: \")"));
    // Releasing the held cue request lets it finish before the harness goes away.
    h.model.releaseNext();
}
