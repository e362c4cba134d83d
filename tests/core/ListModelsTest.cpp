// The transcript, cue and translation lists as views see them: one row signal per change, never a reset.
#include "core/CueBoard.h"
#include "core/AppState.h"
#include "core/AppStateServices.h"
#include "records/SessionStore.h"
#include "tests/core/FakeKeyStore.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/FakeDesktopServices.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/TestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// Every structural signal of one model, to check that a change touches only the rows it should.
struct RowSignals {
    // Spies on the five structural signals from construction on, so only changes made after a
    // RowSignals is built are counted. The tests therefore build it after their setup cues and
    // lines.
    explicit RowSignals(QAbstractItemModel* model)
        : inserted(model, &QAbstractItemModel::rowsInserted),
          removed(model, &QAbstractItemModel::rowsRemoved),
          changed(model, &QAbstractItemModel::dataChanged),
          reset(model, &QAbstractItemModel::modelReset),
          layout(model, &QAbstractItemModel::layoutChanged)
    {
    }

    // The (first, last) rows of the recorded insertions or removals.
    static std::vector<std::pair<int, int>> ranges(const QSignalSpy& spy)
    {
        // For rowsInserted and rowsRemoved the arguments are (parent, first, last), so indexes 1
        // and 2 give the row range. One row added at the top records as (0, 0).
        std::vector<std::pair<int, int>> out;
        for (const QList<QVariant>& args : spy)
            out.emplace_back(args.at(1).toInt(), args.at(2).toInt());
        return out;
    }

    // Leaves the reset and layout spies as they are, so their counts keep covering everything
    // since construction.
    void clear()
    {
        inserted.clear();
        removed.clear();
        changed.clear();
    }

    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy changed;
    QSignalSpy reset;
    QSignalSpy layout;
};

class ListModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every service is a fake or lives in the temporary directory, so the state reads and
        // writes nothing outside this test.
        AppStateServices services;
        services.settings =
            std::make_unique<QSettings>(dir.filePath(QStringLiteral("Ostrevane.conf")), QSettings::IniFormat);
        services.keyStore = std::make_shared<test::FakeKeyStore>();
        services.recognizerFactory = std::make_shared<test::FakeSpeechRecognizerFactory>();
        services.clock = &clock;
        services.desktop = &desktop;
        services.sessionFactory = factory;
        services.sessionStore = &store;
        services.renderReport = test::placeholderReportRenderer();
        state = std::make_unique<AppState>(std::move(services));
        // The driver needs both the state and the factory, so it can only be built here, after the
        // state exists.
        driver.emplace(*state, *factory);
        // The tests push results through the session's callbacks, so a session that did not start
        // fails the test here.
        state->session()->startSession();
        ASSERT_TRUE(state->session()->isRunning());
    }

    // Ends whatever session is still running before the members are destroyed.
    void TearDown() override { test::endSessionQuietly(state.get()); }

    // Every line comes from the other speaker, stamped with the manual clock's current wall time.
    Utterance line(const QString& text) { return Utterance::make(Speaker::Them, text, clock.wallNow()); }
    Suggestion card(const QString& text)
    {
        // A question cue with std::nullopt as its third value; the roles test shows that this
        // leaves ScriptRole invalid.
        return Suggestion::make(CueKind::Question, text, std::nullopt, clock.wallNow());
    }

    // Declared first, so it exists before the store and the settings file use its path and is
    // destroyed after them.
    QTemporaryDir dir;
    ManualClock clock;
    test::FakeDesktopServices desktop;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    // Takes captures and clock, which are declared above it, so this member order must stay.
    std::shared_ptr<test::ScriptedSessionFactory> factory =
        std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    SessionStore store{dir.path()};
    std::unique_ptr<AppState> state;
    // Empty until SetUp, because the driver needs the state built there.
    std::optional<test::SessionDriver> driver;
};

} // namespace

TEST_F(ListModels, SessionResultsArriveAsSingleRowInserts)
{
    RowSignals transcript(state->transcript());
    RowSignals cues(state->suggestions());
    RowSignals translations(state->translations());
    // The callbacks the scripted factory was given for the running session; each call is one
    // arrival.
    const MeetingPipeline::Callbacks& pipeline = factory->lastCallbacks;

    for (int i = 0; i < 3; ++i)
        pipeline.onUtterance(line(QStringLiteral("line %1").arg(i)));
    const Suggestion first = card(QStringLiteral("first"));
    const Suggestion second = card(QStringLiteral("second"));
    pipeline.onSuggestion(first);
    pipeline.onSuggestion(second);
    pipeline.onTranslation(TranslatedUtterance::make(Speaker::Them, QStringLiteral("Hallo"), QStringLiteral("Hello"),
                                                     clock.wallNow()));

    // The transcript appends at the end, so three lines give rows 0, 1 and 2, each in its own
    // signal.
    EXPECT_EQ(RowSignals::ranges(transcript.inserted), (std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(state->transcript()->at(2).text, QStringLiteral("line 2")); // oldest first
    // Cues go in at the top, so both arrivals are (0, 0) and second ends above first.
    EXPECT_EQ(RowSignals::ranges(cues.inserted), (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(state->suggestions()->items(), (QList<Suggestion>{second, first})); // newest first
    EXPECT_EQ(RowSignals::ranges(translations.inserted), (std::vector<std::pair<int, int>>{{0, 0}}));
    // No arrival may remove rows, reset or change the layout, in any of the three lists.
    for (RowSignals* spies : {&transcript, &cues, &translations}) {
        EXPECT_EQ(spies->removed.count(), 0);
        EXPECT_EQ(spies->reset.count(), 0);
        EXPECT_EQ(spies->layout.count(), 0);
    }
    EXPECT_TRUE(state->cues()->canAsk());
}

TEST_F(ListModels, RemovingACueRemovesOnlyItsRowAndANewSessionRemovesAllRowsInOne)
{
    const Suggestion a = card(QStringLiteral("a"));
    const Suggestion b = card(QStringLiteral("b"));
    const Suggestion c = card(QStringLiteral("c"));
    // The driver leaves a at row 0. Dismissing b removes row 1, leaving [a, c]; pinning c removes
    // row 1, leaving [a]; copying a removes row 0.
    driver->cues({a, b, c});
    factory->lastCallbacks.onUtterance(line(QStringLiteral("hello")));
    // Built after the setup, so only the changes below are counted.
    RowSignals cues(state->suggestions());
    RowSignals transcript(state->transcript());

    state->cues()->dismiss(b.id);
    EXPECT_EQ(RowSignals::ranges(cues.removed), (std::vector<std::pair<int, int>>{{1, 1}}));
    state->cues()->pin(c);
    EXPECT_EQ(RowSignals::ranges(cues.removed), (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}}));
    state->cues()->copyCue(a);
    EXPECT_EQ(RowSignals::ranges(cues.removed), (std::vector<std::pair<int, int>>{{1, 1}, {1, 1}, {0, 0}}));
    EXPECT_TRUE(state->suggestions()->isEmpty());

    // The transcript's single line goes as one removal of (0, 0). The cue list was already empty,
    // so it records nothing, not even a reset.
    state->clearSession();
    EXPECT_EQ(RowSignals::ranges(transcript.removed), (std::vector<std::pair<int, int>>{{0, 0}}));
    EXPECT_EQ(cues.reset.count() + transcript.reset.count(), 0);
    EXPECT_EQ(cues.inserted.count(), 0);
}

TEST_F(ListModels, ARewordedCueIsUpdatedInItsRow)
{
    const Suggestion before = card(QStringLiteral("before"));
    const Suggestion target = card(QStringLiteral("Ask about the budget"));
    const Suggestion after = card(QStringLiteral("after"));
    driver->cues({before, target, after});
    // The fake model holds this reply until releaseNext, so the reword stays pending until then.
    factory->cueModel->replyHeld(
        QStringLiteral(R"({"cues":[{"kind":"question","text":"What would change your mind?"}]})"));
    RowSignals cues(state->suggestions());

    state->cues()->reword(target);
    ASSERT_TRUE(factory->cueModel->releaseNext());
    // The reword is over once no cue id is listed as being reworded.
    ASSERT_TRUE(test::waitUntil([&] { return state->cues()->rewordingIDs().isEmpty(); }));

    // Exactly one dataChanged, with row 1 as both top-left and bottom-right: only target's row
    // changes.
    ASSERT_EQ(cues.changed.count(), 1);
    EXPECT_EQ(cues.changed.at(0).at(0).value<QModelIndex>().row(), 1);
    EXPECT_EQ(cues.changed.at(0).at(1).value<QModelIndex>().row(), 1);
    EXPECT_EQ(cues.inserted.count() + cues.removed.count() + cues.reset.count(), 0);
    const QModelIndex row = state->suggestions()->index(1);
    EXPECT_EQ(row.data(CueListModel::TextRole).toString(), QStringLiteral("What would change your mind?"));
    // The new wording comes as a cue with a new id, placed in the old row.
    EXPECT_NE(row.data(CueListModel::IdRole).toUuid(), target.id);
    EXPECT_EQ(state->suggestions()->at(0), before);
    EXPECT_EQ(state->suggestions()->at(2), after);
}

TEST_F(ListModels, RolesGiveEachFieldAndTheValueItself)
{
    const Utterance utterance = line(QStringLiteral("We can start in May."));
    factory->lastCallbacks.onUtterance(utterance);
    const QModelIndex u = state->transcript()->index(0);
    EXPECT_EQ(u.data(TranscriptModel::UtteranceRole).value<Utterance>(), utterance);
    EXPECT_EQ(u.data(TranscriptModel::TextRole).toString(), utterance.text);
    EXPECT_EQ(u.data(Qt::DisplayRole).toString(), utterance.text);
    EXPECT_EQ(u.data(TranscriptModel::SpeakerRole).value<Speaker>(), Speaker::Them);
    EXPECT_EQ(u.data(TranscriptModel::TimestampRole).toDateTime(), utterance.timestamp);
    // A row past the end gives an invalid QVariant, not a default value.
    EXPECT_FALSE(state->transcript()->index(1).data(TranscriptModel::TextRole).isValid());

    const Suggestion answer = Suggestion::make(CueKind::Answer, QStringLiteral("Forty thousand."), std::nullopt,
                                               clock.wallNow(), QStringLiteral("What budget?"));
    factory->lastCallbacks.onSuggestion(answer);
    const QModelIndex s = state->suggestions()->index(0);
    EXPECT_EQ(s.data(CueListModel::SuggestionRole).value<Suggestion>(), answer);
    EXPECT_EQ(s.data(CueListModel::KindRole).value<CueKind>(), CueKind::Answer);
    EXPECT_FALSE(s.data(CueListModel::ScriptRole).isValid());
    EXPECT_EQ(s.data(CueListModel::PromptRole).toString(), QStringLiteral("What budget?"));

    const TranslatedUtterance translation = TranslatedUtterance::make(
        Speaker::Me, QStringLiteral("Hola"), QStringLiteral("Hello"), clock.wallNow());
    factory->lastCallbacks.onTranslation(translation);
    const QModelIndex t = state->translations()->index(0);
    EXPECT_EQ(t.data(TranslationModel::TranslationRole).value<TranslatedUtterance>(), translation);
    EXPECT_EQ(t.data(TranslationModel::OriginalTextRole).toString(), QStringLiteral("Hola"));
    EXPECT_EQ(t.data(TranslationModel::TranslatedTextRole).toString(), QStringLiteral("Hello"));

    // All three lists share the role names id and timestamp, so a view can bind them the same way.
    for (const QAbstractItemModel* model :
         std::initializer_list<const QAbstractItemModel*>{state->transcript(), state->suggestions(),
                                                          state->translations()}) {
        EXPECT_TRUE(model->roleNames().values().contains("id"));
        EXPECT_TRUE(model->roleNames().values().contains("timestamp"));
    }
}

// Qt's own checker of the model contract watches all three lists through a session's every kind of change:
// arrivals, a reword, a dismissal, a pin, a copy, and the clear of a new session.
TEST_F(ListModels, EveryChangeKeepsTheModelContract)
{
    // Fatal mode stops at the first breach of the model contract instead of only logging it.
    const auto mode = QAbstractItemModelTester::FailureReportingMode::Fatal;
    QAbstractItemModelTester transcriptTester(state->transcript(), mode);
    QAbstractItemModelTester cueTester(state->suggestions(), mode);
    QAbstractItemModelTester translationTester(state->translations(), mode);
    const MeetingPipeline::Callbacks& pipeline = factory->lastCallbacks;

    // Each pass adds one line and one translation, so each of those lists gets four single-row
    // inserts.
    for (int i = 0; i < 4; ++i) {
        pipeline.onUtterance(line(QStringLiteral("line %1").arg(i)));
        pipeline.onTranslation(TranslatedUtterance::make(Speaker::Them, QStringLiteral("Zeile %1").arg(i),
                                                         QStringLiteral("line %1").arg(i), clock.wallNow()));
    }
    const Suggestion a = card(QStringLiteral("a"));
    const Suggestion b = card(QStringLiteral("b"));
    const Suggestion c = card(QStringLiteral("c"));
    const Suggestion d = card(QStringLiteral("d"));
    // Newest first gives [d, c, b, a]. After the reword of b, the dismissal of a, the pin of c and
    // the copy of d, only the reworded b is left, hence one row.
    for (const Suggestion& cue : {a, b, c, d})
        pipeline.onSuggestion(cue);

    factory->cueModel->replyHeld(QStringLiteral(R"({"cues":[{"kind":"question","text":"Reworded"}]})"));
    state->cues()->reword(b);
    ASSERT_TRUE(factory->cueModel->releaseNext());
    ASSERT_TRUE(test::waitUntil([&] { return state->cues()->rewordingIDs().isEmpty(); }));
    state->cues()->dismiss(a.id);
    state->cues()->pin(c);
    state->cues()->copyCue(d);
    EXPECT_EQ(state->suggestions()->rowCount(), 1);

    // The session is ended first, so the clear runs on a stopped session.
    test::endSessionQuietly(state.get());
    state->clearSession();
    EXPECT_EQ(state->transcript()->rowCount(), 0);
    EXPECT_EQ(state->suggestions()->rowCount(), 0);
    EXPECT_EQ(state->translations()->rowCount(), 0);
}

// The ages of cues and translations tick once a second while a session runs and, after it, while a list still
// shows them; with nothing left to age the tick stops.
TEST_F(ListModels, AgesTickWhileAnythingWithAnAgeIsShown)
{
    // The manual clock fires timers only when advanced, so one second of advance gives at most one
    // tick.
    QSignalSpy ticks(state->session(), &SessionController::agesTick);
    clock.advance(1s);
    EXPECT_EQ(ticks.count(), 1); // running, lists empty

    // After the stop one cue is still shown, so each of the two one-second advances ticks.
    driver->cue(card(QStringLiteral("still shown after the stop")));
    driver->stop();
    ASSERT_EQ(state->suggestions()->rowCount(), 1);
    ticks.clear();
    clock.advance(1s);
    clock.advance(1s);
    EXPECT_EQ(ticks.count(), 2);

    // The clear empties the lists of a stopped session, so three seconds pass with no tick.
    state->clearSession();
    ticks.clear();
    clock.advance(3s);
    EXPECT_EQ(ticks.count(), 0);
}
