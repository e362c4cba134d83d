/*
 * Tests the prep recorder sheet, a dialog that records a short memo from a fake microphone, has a
 * fake prerecorded-speech server transcribe it, and lets the user append the edited transcript to
 * the meeting context or replace it. The fixture points both the direct endpoint and the relay at
 * that server and drives elapsed time with a manual clock. It also counts microphone stops, and
 * present() builds a new sheet for each use. Helpers click buttons by object name among the
 * visible widgets, feed microphone buffers and run a recording through to the finished pane. The
 * tests walk the phases, the hand-over rules, every way of closing, the time limit, failures,
 * long-message wrapping and the painting of the dot and level bars.
 */
#include "control/PrepRecorderSheet.h"

#include "core/ApiKeys.h"
#include "core/MeetingBrief.h"
#include "tests/core/AppStateFixture.h"
#include "tests/onboarding/ViewTestSupport.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakePrerecordedSpeechServer.h"
#include "tests/support/ManualAnimationDriver.h"
#include "tests/support/QStringPrinter.h"
#include "tests/support/TestSupport.h"
#include "ui/DarkPalette.h"
#include "ui/WrapAnywhereLabel.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;
using Server = test::FakePrerecordedSpeechServer;
using Kind = PrepRecorderPhase::Kind;

namespace {

class PrepRecorderSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each new microphone gets the shared micStops counter, so the closing tests can see that
        // stop was called.
        captures->prepareMicrophone = [this](test::FakeMicrophone& mic) { mic.stopCounter = &micStops; };
        ServiceEndpoints endpoints;
        endpoints.deepgram = server.url();
        // Both routes lead to the same server, which records whether each request came through the
        // relay.
        endpoints.relay = RelayConfig{server.url(), Server::relaySigningKey()};
        fixture.endpoints = endpoints;
        fixture.captures = captures;
        // With a manual clock, the elapsed time, the limit and the dot's blink move only when the
        // test advances it.
        fixture.clock = &clock;
        state = fixture.make();
        // Sets the key constant that the fake server expects, so the requests are accepted.
        state->keys()->setDeepgramKey(QString::fromLatin1(Server::kDeepgramKey));
        // The dark palette on the host is the background that the dot and disc colour checks
        // assume.
        DarkPalette::apply(&host);
        host.resize(600, 500);
        host.show();
    }

    PrepRecorderSheet& present(qint64 maxSeconds = 90)
    {
        // Replacing sheet deletes the previous one, so each case in a loop starts fresh; the
        // default of 90 s shows as "/ 1:30".
        sheet = std::make_unique<PrepRecorderSheet>(*state, &host, maxSeconds);
        sheet->present();
        test::settle();
        return *sheet;
    }

    template <typename T = QPushButton>
    T* find(const char* name)
    {
        // Panes that went are deleted later: the shown one is the visible one.
        const auto all = sheet->findChildren<T*>(QString::fromLatin1(name));
        for (T* widget : all) {
            if (widget->isVisible())
                return widget;
        }
        // If none is visible, the first match is returned so the caller can still read it; if
        // nothing has that name, nullptr.
        return all.isEmpty() ? nullptr : all.front();
    }

    void click(const char* name)
    {
        QPushButton* button = find(name);
        ASSERT_NE(button, nullptr) << name;
        // Requiring visibility keeps a hidden button from a pane that went away from being
        // clicked.
        ASSERT_TRUE(button->isVisible()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
        test::settle();
    }

    void feed(int chunks)
    {
        for (int i = 0; i < chunks; ++i) {
            ASSERT_TRUE(captures->microphone && captures->microphone->onBuffer);
            // Buffers of 3200 bytes, each filled with a different constant byte, so each chunk
            // gives a different level.
            captures->microphone->onBuffer(QByteArray(3200, char(i * 40 + 20)));
            test::settle();
        }
    }

    // Records, stops and waits for the transcript: the sheet then shows the finished pane.
    void recordToFinished()
    {
        click("recordButton");
        feed(3);
        click("stopButton");
        // The wait ends on any phase after Transcribing, and the next line names Finished, so a
        // failure shows which phase was reached.
        ASSERT_TRUE(test::waitUntil([&] { return sheet->shownPane() != Kind::Transcribing; }));
        ASSERT_EQ(sheet->shownPane(), Kind::Finished);
    }

    QString label(const char* name) { return find<QLabel>(name)->text(); }
    WrapAnywhereLabel* failureMessage() { return find<WrapAnywhereLabel>("failureMessage"); }

    ManualClock clock;
    Server server;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    int micStops = 0;
    test::AppStateFixture fixture;
    std::unique_ptr<AppState> state;
    QWidget host;
    std::unique_ptr<PrepRecorderSheet> sheet;
};

} // namespace

TEST_F(PrepRecorderSheetTest, ShowsOnePanePerPhaseFromRecordToReview)
{
    present();
    EXPECT_EQ(sheet->shownPane(), Kind::Idle);
    EXPECT_NE(find<QWidget>("idlePane"), nullptr);
    EXPECT_EQ(label("subtitle"),
              QStringLiteral("Brain-dump up to 90 seconds. We'll transcribe it and add it to the meeting brief."));
    // The sheet's width is fixed at kWidthPx whatever its content.
    EXPECT_EQ(sheet->width(), PrepRecorderSheet::kWidthPx);
    test::savePng(*sheet, QStringLiteral("sheet-idle"));

    click("recordButton");
    EXPECT_EQ(sheet->shownPane(), Kind::Recording);
    EXPECT_EQ(find<QWidget>("idlePane"), nullptr);
    EXPECT_EQ(label("elapsedLabel"), QStringLiteral("0:00"));
    EXPECT_EQ(label("limitLabel"), QStringLiteral("/ 1:30"));
    // "&&" is Qt's escaped ampersand, so the button shows a single "&".
    EXPECT_EQ(find("stopButton")->text(), QStringLiteral("Stop && transcribe"));
    feed(5);
    // One second gives "0:01"; 74 more make 75 s, which shows as "1:15".
    clock.advance(1s);
    EXPECT_EQ(label("elapsedLabel"), QStringLiteral("0:01"));
    test::savePng(*sheet, QStringLiteral("sheet-recording"));
    clock.advance(74s);
    EXPECT_EQ(label("elapsedLabel"), QStringLiteral("1:15"));

    click("stopButton");
    // Stop switches the pane and stops the microphone at once, before any reply arrives.
    EXPECT_EQ(sheet->shownPane(), Kind::Transcribing);
    EXPECT_FALSE(captures->microphone->running);
    test::savePng(*sheet, QStringLiteral("sheet-transcribing"));
    ASSERT_TRUE(test::waitUntil([&] { return sheet->shownPane() == Kind::Finished; }));

    // The transcript fills the empty editor; the request was the direct route's, checked by the server.
    auto* editor = find<QPlainTextEdit>("transcriptEditor");
    // With no reply queued, the server answers with its default transcript.
    EXPECT_EQ(editor->toPlainText(), server.defaultTranscript);
    EXPECT_EQ(sheet->editedTranscript(), server.defaultTranscript);
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(server.requests().front().relayed);
    EXPECT_TRUE(server.problems().isEmpty()) << server.problems().join('\n').toStdString();
    // Append is the default button, so Enter appends.
    EXPECT_TRUE(find("appendButton")->isDefault());
    test::savePng(*sheet, QStringLiteral("sheet-finished"));
}

TEST_F(PrepRecorderSheetTest, AppendAndReplacePutTheEditedMemoIntoTheContext)
{
    struct Case {
        const char* name;
        const char* button;
        QString context;
        QString edited; // empty: the transcript as it came
        QString expected;
    };
    const QString memo = QStringLiteral("Hello from the memo.");
    // memo is the server's default transcript. Appending trims the context's trailing newlines to
    // one blank line before the memo, a context of only blanks is replaced, and an edited memo is
    // trimmed before it is used.
    const Case cases[] = {
        {"append after newlines", "appendButton", QStringLiteral("Agenda: pricing\n\n\n"), {},
         QStringLiteral("Agenda: pricing\n\n") + memo},
        {"append to blanks only", "appendButton", QStringLiteral(" \n  \n"), {}, memo},
        {"replace discards", "replaceButton", QStringLiteral("Old notes"), {}, memo},
        {"edited and trimmed", "replaceButton", QStringLiteral("Old"), QStringLiteral("\n  Hello  \n"),
         QStringLiteral("Hello")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state->brief()->setMeetingContext(c.context);
        present();
        // A hand-over closes the sheet without emitting dismissed, unlike the ways of closing
        // tested below.
        QSignalSpy dismissed(sheet.get(), &SheetDialog::dismissed);
        recordToFinished();
        if (!c.edited.isEmpty())
            find<QPlainTextEdit>("transcriptEditor")->setPlainText(c.edited);
        click(c.button);
        EXPECT_EQ(state->brief()->meetingContext(), c.expected);
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(dismissed.count(), 0);
        // After a hand-over the recorder is back to idle, ready for the next present().
        EXPECT_TRUE(sheet->recorder().phase().is(Kind::Idle));
    }
}

TEST_F(PrepRecorderSheetTest, ABlankEditorHandsNothingOver)
{
    state->brief()->setMeetingContext(QStringLiteral("Keep me"));
    present();
    recordToFinished();
    find<QPlainTextEdit>("transcriptEditor")->setPlainText(QStringLiteral(" \n\t "));
    // With only whitespace in the editor, both buttons leave the context as it was and the sheet
    // open on the finished pane.
    click("appendButton");
    click("replaceButton");
    EXPECT_EQ(state->brief()->meetingContext(), QStringLiteral("Keep me"));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->shownPane(), Kind::Finished);
}

TEST_F(PrepRecorderSheetTest, EditsSurviveAndDiscardRecordsAfresh)
{
    present();
    recordToFinished();
    find<QPlainTextEdit>("transcriptEditor")->setPlainText(QStringLiteral("My own words"));
    // Discard drops the edits and the transcript and returns to idle without closing the sheet.
    click("discardButton");
    EXPECT_EQ(sheet->shownPane(), Kind::Idle);
    EXPECT_TRUE(sheet->editedTranscript().isEmpty());
    EXPECT_TRUE(sheet->isVisible());

    // The queued reply answers the next request in place of the default transcript.
    server.enqueue(Server::Reply::transcript(QStringLiteral("Second memo")));
    recordToFinished();
    EXPECT_EQ(find<QPlainTextEdit>("transcriptEditor")->toPlainText(), QStringLiteral("Second memo"));
}

TEST_F(PrepRecorderSheetTest, EveryWayOfClosingStopsTheRecording)
{
    struct Case {
        const char* name;
        std::function<void(PrepRecorderSheet&)> close;
    };
    const Case cases[] = {
        {"Escape", [](PrepRecorderSheet& s) { QTest::keyClick(&s, Qt::Key_Escape); }},
        {"window close", [](PrepRecorderSheet& s) { s.close(); }},
        {"header close", [](PrepRecorderSheet& s) {
             QTest::mouseClick(s.findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
         }},
        {"Cancel", [](PrepRecorderSheet& s) {
             QTest::mouseClick(s.findChild<QPushButton*>(QStringLiteral("cancelButton")), Qt::LeftButton);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        present();
        micStops = 0; // the sheet of the previous case has gone
        QSignalSpy dismissed(sheet.get(), &SheetDialog::dismissed);
        click("recordButton");
        feed(2);
        ASSERT_TRUE(captures->microphone->running);
        c.close(*sheet);
        test::settle();
        EXPECT_EQ(dismissed.count(), 1);
        EXPECT_FALSE(sheet->isVisible());
        // At least one stop; a close may stop the microphone more than once.
        EXPECT_GE(micStops, 1);
        EXPECT_FALSE(captures->microphone->running);
        EXPECT_TRUE(sheet->recorder().phase().is(Kind::Idle));
        // Nothing goes on in the background: no tick, no request.
        clock.advance(120s);
        test::settle();
        EXPECT_TRUE(sheet->recorder().phase().is(Kind::Idle));
        EXPECT_TRUE(server.requests().isEmpty());
    }
}

TEST_F(PrepRecorderSheetTest, ReachingTheLimitGoesOnToTheTranscription)
{
    present(45);
    EXPECT_EQ(label("subtitle"),
              QStringLiteral("Brain-dump up to 45 seconds. We'll transcribe it and add it to the meeting brief."));
    click("recordButton");
    EXPECT_EQ(label("limitLabel"), QStringLiteral("/ 0:45"));
    feed(2);
    // At 44 s it is still recording. The 45th second reaches the limit and goes on to
    // transcription as if Stop had been clicked.
    clock.advance(44s);
    EXPECT_EQ(sheet->shownPane(), Kind::Recording);
    clock.advance(1s);
    test::settle();
    EXPECT_NE(sheet->shownPane(), Kind::Recording);
    EXPECT_FALSE(captures->microphone->running);
    ASSERT_TRUE(test::waitUntil([&] { return sheet->shownPane() == Kind::Finished; }));
    EXPECT_EQ(server.requests().size(), 1);
    clock.advance(60s);
    test::settle();
    // Seconds after the limit send no second request.
    EXPECT_EQ(server.requests().size(), 1) << "one stop only";
}

TEST_F(PrepRecorderSheetTest, AFailureOffersCloseAndTryAgain)
{
    // A 401 with a plain-text body ends in the Failed pane.
    server.enqueue(Server::Reply::raw("invalid credentials", 401));
    present();
    click("recordButton");
    feed(2);
    click("stopButton");
    ASSERT_TRUE(test::waitUntil([&] { return sheet->shownPane() == Kind::Failed; }));
    // The failure pane shows the phase's own text.
    EXPECT_EQ(failureMessage()->text(), sheet->recorder().phase().text);
    EXPECT_FALSE(failureMessage()->text().isEmpty());
    test::savePng(*sheet, QStringLiteral("sheet-failed"));

    // Try again returns to idle and keeps the sheet open.
    click("tryAgainButton");
    EXPECT_EQ(sheet->shownPane(), Kind::Idle);
    EXPECT_TRUE(sheet->isVisible());

    // A 200 reply with an empty JSON object also ends in Failed.
    server.enqueue(Server::Reply::raw("{}", 200));
    click("recordButton");
    feed(1);
    click("stopButton");
    ASSERT_TRUE(test::waitUntil([&] { return sheet->shownPane() == Kind::Failed; }));
    // The spy is made here, so it counts only the dismissal from the close button.
    QSignalSpy dismissed(sheet.get(), &SheetDialog::dismissed);
    click("closeFailedButton");
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(sheet->recorder().phase().is(Kind::Idle));
}

TEST_F(PrepRecorderSheetTest, ALongUnbrokenMessageWrapsInsideTheSheet)
{
    // A service's token in its explanation: no blank to break at for 300 characters.
    const QByteArray token = QByteArray("eyJhbGciOiJIUzI1NiJ9").repeated(15);
    // The token sits between ordinary words in a 401 body, so the message holds one very long
    // word.
    server.enqueue(Server::Reply::raw("invalid token " + token + " (see https://developers.example/errors)", 401));
    present();
    click("recordButton");
    feed(1);
    click("stopButton");
    ASSERT_TRUE(test::waitUntil([&] { return sheet->shownPane() == Kind::Failed; }));
    test::settle();
    WrapAnywhereLabel* message = failureMessage();
    ASSERT_NE(message, nullptr);
    // Half the token must appear, so the text is not cut short before it wraps.
    EXPECT_TRUE(message->text().contains(QString::fromLatin1(token.left(150))));
    // Inside the sheet with its margins, and tall enough for every line it needs.
    const QRect shown(message->mapTo(sheet.get(), QPoint()), message->size());
    // The label must keep at least 22 px from each side of the sheet.
    EXPECT_GE(shown.left(), 22);
    EXPECT_LE(shown.right(), PrepRecorderSheet::kWidthPx - 22);
    const int lineHeight = QFontMetrics(message->font()).height();
    // The label is given at least the height its wrapped text needs at its width, and that height
    // is at least three lines.
    EXPECT_GE(message->height(), message->heightForWidth(message->width()));
    EXPECT_GE(message->heightForWidth(message->width()), 3 * lineHeight);
    // The message ends above the close button and does not overlap it.
    EXPECT_LE(shown.bottom(), find("closeFailedButton")->mapTo(sheet.get(), QPoint()).y());
    test::savePng(*sheet, QStringLiteral("sheet-failed-long"));
}

TEST_F(PrepRecorderSheetTest, DotAndBarsFollowTheSecondsAndTheLevel)
{
    // Minutes are not padded and seconds are always two digits: 90 gives "1:30" and 600 gives
    // "10:00".
    EXPECT_EQ(PrepRecorderSheet::clockText(0), QStringLiteral("0:00"));
    EXPECT_EQ(PrepRecorderSheet::clockText(7), QStringLiteral("0:07"));
    EXPECT_EQ(PrepRecorderSheet::clockText(90), QStringLiteral("1:30"));
    EXPECT_EQ(PrepRecorderSheet::clockText(600), QStringLiteral("10:00"));

    for (int e = 0; e < 8; ++e) {
        // Bar 0 has no phase of its own: its height is 6 + |0.55 sin(e) + 0.45| * 42 * (0.85 l + 0.15).
        EXPECT_NEAR(PrepRecorderSheet::barHeight(0, e, 0.5), 6 + std::abs(0.55 * std::sin(e) + 0.45) * 42 * 0.575, 1e-9);
        // With level 0 the factor is 0.15 × 42 = 6.3, so a quiet bar lies between 6 and 12.3; with
        // level 1 it is 42, so at most 48.
        double highest = 0;
        for (int i = 0; i < PrepRecorderSheet::kBarCount; ++i) {
            const double quiet = PrepRecorderSheet::barHeight(i, e, 0);
            EXPECT_GE(quiet, 6);
            EXPECT_LE(quiet, 12.3);
            const double loud = PrepRecorderSheet::barHeight(i, e, 1);
            EXPECT_LE(loud, 48 + 1e-9);
            highest = std::max(highest, loud);
        }
        EXPECT_GT(highest, 40) << "loud bars reach up towards 48";
    }

    present();
    click("recordButton");
    auto* dot = find<QWidget>("recordingDot");
    // A point 5 px into the dot, mapped into sheet coordinates because the grab is of the sheet.
    auto centre = [&] { return sheet->grab().toImage().pixelColor(dot->mapTo(sheet.get(), QPoint(5, 5))); };
    const QColor full = centre();
    // The dot alternates each second, full, dimmed, then full again, so the third sample must
    // match the first exactly.
    clock.advance(1s);
    const QColor dimmed = centre();
    clock.advance(1s);
    const QColor again = centre();
    EXPECT_GT(full.red(), 200);
    EXPECT_LT(dimmed.red(), full.red() / 2) << "red at 0.3 over the dark sheet";
    EXPECT_EQ(again, full);
}

TEST_F(PrepRecorderSheetTest, BarsEaseToANewLevelAndStepWithTheSecondsAtOnce)
{
    // Animations advance only when this driver is told to, and finish() ends any that are running.
    test::ManualAnimationDriver& motion = test::ManualAnimationDriver::instance();
    present();
    click("recordButton");
    // Ends any animation that starting the recording began, so the only one left later is the
    // level's easing.
    motion.finish();
    QWidget* bars = find<QWidget>("levelBars");
    ASSERT_NE(bars, nullptr);
    // How tall bar `index` is drawn: the rows of its column that the green capsule covers.
    const auto drawn = [bars](int index) {
        const QImage picture = bars->grab().toImage();
        // Bars are 7 px apart, and the sampled column is 2 px into bar index.
        const int x = index * 7 + 2;
        int rows = 0;
        for (int y = 0; y < picture.height(); ++y) {
            const QColor pixel = picture.pixelColor(x, y);
            // A pixel counts as capsule when it is clearly green: green above 120 and more than
            // red by 60.
            rows += pixel.green() > 120 && pixel.green() > pixel.red() + 60 ? 1 : 0;
        }
        return rows;
    };
    const auto easings = [bars] { return bars->findChildren<QVariantAnimation*>(); };

    // A loud buffer moves the level: the bars ease there over 0.12 s, eased in and out. Watched on the bar
    // that a loud level raises most at this second.
    int bar = 0;
    // The bar that a loud level raises most at second 0 gives the easing its largest span to
    // watch.
    for (int i = 1; i < PrepRecorderSheet::kBarCount; ++i) {
        if (PrepRecorderSheet::barHeight(i, 0, 1) > PrepRecorderSheet::barHeight(bar, 0, 1))
            bar = i;
    }
    const double before = PrepRecorderSheet::barHeight(bar, 0, 0);
    // A buffer of 0x7f bytes, loud enough to lift the level above 0.3.
    captures->microphone->onBuffer(QByteArray(3200, char(0x7f)));
    test::settle();
    const double level = sheet->recorder().level();
    ASSERT_GT(level, 0.3);
    const double after = PrepRecorderSheet::barHeight(bar, 0, level);
    // A rise of more than 8 px keeps the midpoint distinct from both ends within the 1.5 px
    // tolerance.
    ASSERT_GT(after, before + 8);
    // One easing over 120 ms with InOutQuad carries the bars to the new level.
    ASSERT_EQ(easings().size(), 1);
    QVariantAnimation* easing = easings().front();
    EXPECT_EQ(easing->duration(), 120);
    EXPECT_EQ(easing->easingCurve().type(), QEasingCurve::InOutQuad);
    EXPECT_NEAR(drawn(bar), before, 1.5);
    // InOutQuad is at half its value at half its duration, so 60 ms should draw the midpoint.
    easing->setCurrentTime(60);
    EXPECT_NEAR(drawn(bar), (before + after) / 2, 1.5);
    easing->setCurrentTime(120);
    EXPECT_NEAR(drawn(bar), after, 1.5);
    motion.finish();
    test::settle();

    // The next second alone steps the pattern without easing.
    clock.advance(1s);
    test::settle();
    EXPECT_TRUE(easings().isEmpty());
    // A new second creates no easing, and the bar is drawn at once at its height for second 1.
    EXPECT_NEAR(drawn(bar), PrepRecorderSheet::barHeight(bar, 1, level), 1.5);
}

TEST_F(PrepRecorderSheetTest, TheIdleMicrophoneStandsInAFilledDisc)
{
    present();
    auto* symbol = find<QWidget>("micSymbol");
    ASSERT_NE(symbol, nullptr);
    const QImage picture = sheet->grab().toImage();
    const QPoint origin = symbol->mapTo(sheet.get(), QPoint());
    // The rim point is 6 px from the symbol's left edge at mid-height; the microphone point is 4
    // px above the centre.
    const QColor rim = picture.pixelColor(origin + QPoint(6, symbol->height() / 2));
    const QColor microphone = picture.pixelColor(origin + QPoint(symbol->width() / 2, symbol->height() / 2 - 4));
    // Green disc, the microphone cut out of it to the sheet behind.
    EXPECT_GT(rim.green(), 150);
    EXPECT_LT(microphone.green(), 100);
}
