/*
 * Drives the four-step first-run OnboardingView under a manual clock and a manual animation
 * driver. It checks navigation, completion, stored settings, the scripted demo, the static
 * permissions page, the personalise controls, layout fit, cross-fades and keyboard focus. Each
 * test's AppState is built by test::AppStateFixture with the manual clock and fake captures. Tests
 * that need seeded settings or a scripted session factory change the fixture and call make again
 * before makeView. Demo time moves only through clock.advance and animations only through
 * motion.finish or setCurrentTime, so every check sees a fixed frame. Many tests also save PNGs of
 * the view for inspection.
 */
#include "onboarding/OnboardingView.h"

#include "core/AppSettings.h"
#include "engine/cues/SuggestionPace.h"
#include "onboarding/DemoScript.h"
#include "onboarding/DemoStep.h"
#include "onboarding/PermissionsStep.h"
#include "onboarding/PersonalizeStep.h"
#include "onboarding/WelcomeStep.h"
#include "tests/core/AppStateFixture.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/onboarding/ViewTestSupport.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/ManualAnimationDriver.h"
#include "tests/support/QStringPrinter.h"
#include "core/SessionController.h"
#include "ui/Banner.h"
#include "ui/DarkPalette.h"
#include "ui/Fonts.h"
#include "ui/Icon.h"
#include "ui/SegmentedControl.h"
#include "ui/Theme.h"
#include "ui/ToggleSwitch.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLayout>

#include <algorithm>
#include "tests/support/WheelInput.h"

#include <QLabel>
#include <QPainterPath>
#include <QPointer>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// view is declared last, so it is destroyed before the state it was built on.
class OnboardingViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture must hold the clock and captures before make, so that the state it creates
        // uses them.
        fixture.clock = &clock;
        fixture.captures = captures;
        state = fixture.make();
    }

    OnboardingView& makeView()
    {
        // Each call replaces any earlier view. It is sized and shown before settling, so geometry
        // checks run on a laid-out window.
        view = std::make_unique<OnboardingView>(*state);
        view->resize(820, 640);
        view->show();
        test::settle();
        return *view;
    }

    // Runs every motion under way to its end, so what shows is the view at rest.
    void rest()
    {
        // Events are flushed before finishing, so motions started by queued work are included, and
        // again after, so the final frames are painted.
        test::settle();
        motion.finish();
        test::settle();
    }

    void savePng(const QString& name)
    {
        // Pictures are taken at rest, so they do not depend on how far an animation had run.
        rest();
        test::savePng(*view, name);
    }

    // The pixels of `button` that change as Tab, pressed until it gets there, brings the focus to it: on the
    // capsule's edge, and inside it. The focused button, with room around it, is saved enlarged as `pngName`.
    struct FocusChange {
        // Changed pixels outside the capsule inset by 2 px.
        int ring = 0;
        // Changed pixels inside that inset capsule.
        int inside = 0;
    };
    FocusChange focusChange(QAbstractButton* button, const QString& pngName)
    {
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        test::settle();
        // The focus must not already count as keyboard-driven, or the plain grab would show the
        // ring too.
        EXPECT_FALSE(view->testAttribute(Qt::WA_KeyboardFocusChange)) << "the keyboard has not been used yet";
        const QImage plain = button->grab().toImage();
        // At most twelve Tab presses. Each press goes to whichever widget holds the focus, or to
        // the view if none does, and the loop stops once the button holds it by keyboard.
        for (int press = 0; press < 12; ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : view.get(), Qt::Key_Tab);
            if (button->hasFocus() && view->testAttribute(Qt::WA_KeyboardFocusChange))
                break;
        }
        EXPECT_TRUE(button->hasFocus());
        test::settle();
        const QImage focused = button->grab().toImage();
        // Pictures go under OSTREVANE_BUILD_DIR when it is set, otherwise under the temp folder.
        const QString folder = qEnvironmentVariable("OSTREVANE_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/png/onboarding");
        QDir().mkpath(folder);
        // A 16 px margin on every side, saved at three times its size.
        const QRect around = QRect(button->mapTo(view.get(), QPoint()), button->size()).adjusted(-16, -16, 16, 16);
        view->grab(around).scaled(around.size() * 3).save(folder + QLatin1Char('/') + pngName + QStringLiteral(".png"));
        QPainterPath inner;
        const qreal height = button->height();
        // The inner capsule is the button inset by 2 px with a radius of half the height less 2.
        // For example, a 28 px button gives a radius of 12, and changed pixels outside that shape
        // count as ring.
        inner.addRoundedRect(QRectF(button->rect()).adjusted(2, 2, -2, -2), height / 2 - 2, height / 2 - 2);
        FocusChange change;
        for (int y = 0; y < focused.height(); ++y) {
            for (int x = 0; x < focused.width(); ++x) {
                if (focused.pixel(x, y) == plain.pixel(x, y))
                    continue;
                // Pixel centres are tested, so each pixel on the curve falls on one side only.
                if (inner.contains(QPointF(x + 0.5, y + 0.5)))
                    ++change.inside;
                else
                    ++change.ring;
            }
        }
        return change;
    }

    void clickContinue() { QTest::mouseClick(view->continueButton(), Qt::LeftButton); }
    void clickBack() { QTest::mouseClick(view->backButton(), Qt::LeftButton); }

    // The demo is one Continue from the welcome page. Its play runs on the manual clock, so
    // nothing shows until the test advances it.
    DemoStep& showDemo()
    {
        makeView();
        clickContinue();
        auto* demo = qobject_cast<DemoStep*>(view->currentStep());
        EXPECT_NE(demo, nullptr);
        return *demo;
    }

    // A shared driver that moves animations only when told; rest uses it to finish them.
    test::ManualAnimationDriver& motion = test::ManualAnimationDriver::instance();
    ManualClock clock;
    test::AppStateFixture fixture;
    std::unique_ptr<AppState> state;
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::unique_ptr<OnboardingView> view;
};

// True when the page now shown is of type Step.
template <typename Step>
bool shows(const OnboardingView& view)
{
    return qobject_cast<Step*>(view.currentStep()) != nullptr;
}

// The texts of the labels named `objectName` inside the widgets named `itemName`, top to bottom as shown.
QStringList texts(QWidget& root, const QString& itemName, const QString& objectName)
{
    test::settle();
    QList<QWidget*> items = root.findChildren<QWidget*>(itemName);
    // findChildren gives no visual order, so the items are sorted by their y position within root.
    std::sort(items.begin(), items.end(),
              [&](QWidget* a, QWidget* b) { return a->mapTo(&root, QPoint()).y() < b->mapTo(&root, QPoint()).y(); });
    QStringList found;
    for (QWidget* item : items)
        found << item->findChild<QLabel*>(objectName)->text();
    return found;
}

} // namespace

TEST_F(OnboardingViewTest, ContinueAndBackWalkTheFourStepsAndMakeEachStepAfresh)
{
    makeView();
    EXPECT_TRUE(shows<WelcomeStep>(*view));
    EXPECT_FALSE(view->backButton()->isVisible());
    EXPECT_TRUE(view->continueButton()->isVisible());
    EXPECT_EQ(view->filledCapsules(), 1);
    // "Continue" at the trailing edge even when "Back" is absent.
    EXPECT_GT(view->continueButton()->geometry().left(), view->width() / 2);
    savePng(QStringLiteral("step0-welcome"));

    struct Expected {
        bool (*shows)(const OnboardingView&);
        const char* png;
    };
    // Indexed by step number. Entry 0 has no picture because the welcome page was saved above and
    // Continue never lands on it.
    const Expected steps[] = {{&shows<WelcomeStep>, nullptr},
                              {&shows<DemoStep>, "step1-demo-start"},
                              {&shows<PermissionsStep>, "step2-permissions"},
                              {&shows<PersonalizeStep>, "step3-personalize"}};
    for (int i = 1; i < 4; ++i) {
        SCOPED_TRACE(i);
        QPointer<QWidget> left = view->currentStep();
        clickContinue();
        EXPECT_EQ(view->step(), i);
        EXPECT_TRUE(steps[i].shows(*view));
        // QPointer becomes null when its widget is deleted, which is how the destruction of the
        // old page is seen.
        EXPECT_TRUE(left.isNull()) << "the page that was left is destroyed";
        EXPECT_TRUE(view->backButton()->isVisible());
        EXPECT_EQ(view->filledCapsules(), i + 1);
        test::settle();
        savePng(QString::fromLatin1(steps[i].png));
    }
    // Back walks 3, 2, 1, 0, and each page it reaches is again a new widget.
    for (int i = 2; i >= 0; --i) {
        SCOPED_TRACE(i);
        QPointer<QWidget> left = view->currentStep();
        clickBack();
        EXPECT_EQ(view->step(), i);
        EXPECT_TRUE(steps[i].shows(*view));
        EXPECT_TRUE(left.isNull());
        EXPECT_EQ(view->filledCapsules(), i + 1);
    }
    EXPECT_FALSE(view->backButton()->isVisible());
    // Walking the steps without pressing Continue on the last one never marks onboarding done.
    EXPECT_FALSE(state->settings()->onboardingCompleted());
}

TEST_F(OnboardingViewTest, ContinueOnTheLastStepCompletesTheFirstRunForGood)
{
    makeView();
    QSignalSpy completed(state->settings(), &AppSettings::onboardingCompletedChanged);
    for (int i = 0; i < 3; ++i)
        clickContinue();
    ASSERT_EQ(view->step(), 3);
    EXPECT_EQ(completed.count(), 0);
    // The last step's button still reads Continue.
    EXPECT_EQ(view->continueButton()->text(), QStringLiteral("Continue"));

    clickContinue();
    EXPECT_EQ(completed.count(), 1);
    EXPECT_TRUE(state->settings()->onboardingCompleted());
    // Completing the first run does not move past the last step.
    EXPECT_EQ(view->step(), 3);
    // The flag reaches the stored settings at once, not only the in-memory copy.
    EXPECT_EQ(fixture.stored(*state).value(QStringLiteral("onboardingCompleted")).toBool(), true);

    // The next launch reads it back.
    view.reset();
    // The view goes before the state it refers to. A new state from the same fixture then reads
    // what was stored.
    state.reset();
    state = fixture.make();
    EXPECT_TRUE(state->settings()->onboardingCompleted());
}

TEST_F(OnboardingViewTest, StaticPagesLeaveTheSettingsAsTheyWere)
{
    // A summary language missing from the personalise page's list checks that showing the page
    // does not replace it with a listed one.
    fixture.seed("summaryLanguage=Hebrew\n");
    state = fixture.make();
    makeView();
    const QVariantMap before = fixture.stored(*state);
    clickContinue();
    clickContinue();
    clickBack();
    clickBack();
    clickContinue();
    clickContinue();
    clickContinue(); // the personalise page shows a language outside its list
    test::settle();
    // The stored map is compared whole, so any key written just by showing a page fails the test.
    EXPECT_EQ(fixture.stored(*state), before);
    EXPECT_EQ(state->settings()->summaryLanguage(), QStringLiteral("Hebrew"));
}

TEST_F(OnboardingViewTest, ASessionsErrorShowsNoBannerOnAnyPage)
{
    // The scripted factory lets the driver raise a session error without real capture.
    auto factory = std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    fixture.sessionFactory = factory;
    state = fixture.make();
    test::SessionDriver driver(*state, *factory);
    makeView();
    // A session started from the HUD during the first run fails.
    const QString failure = QStringLiteral("The microphone went away.");
    driver.sessionError(failure);
    ASSERT_TRUE(state->session()->lastError());
    ASSERT_EQ(state->session()->lastError()->description, failure);
    // Each page is checked at rest for a visible banner and for any visible label carrying the
    // error text.
    for (int page = 0; page < OnboardingView::kTotalSteps; ++page) {
        rest();
        for (const Banner* banner : view->findChildren<Banner*>())
            EXPECT_FALSE(banner->isVisible()) << "page " << page << ": " << banner->titleLabel()->text().toStdString();
        for (const QLabel* label : view->findChildren<QLabel*>())
            EXPECT_FALSE(label->isVisible() && label->text().contains(failure)) << "page " << page;
        if (page == 0)
            savePng(QStringLiteral("session-error-not-shown"));
        if (page + 1 < OnboardingView::kTotalSteps)
            clickContinue();
    }
    EXPECT_EQ(state->session()->lastError()->description, failure) << "the error stays for the control window";
    test::endSessionQuietly(state.get());
}

TEST_F(OnboardingViewTest, DemoPlaysItsScriptOnTheClock)
{
    DemoStep& demo = showDemo();
    auto* cuePlaceholder = demo.findChild<QLabel*>(QStringLiteral("cuePlaceholder"));
    auto* translationPlaceholder = demo.findChild<QLabel*>(QStringLiteral("translationPlaceholder"));
    EXPECT_TRUE(demo.visibleTranscript().empty());
    EXPECT_TRUE(cuePlaceholder->isVisible());
    EXPECT_TRUE(translationPlaceholder->isVisible());
    EXPECT_EQ(cuePlaceholder->text(), QStringLiteral("Waiting for context…"));
    EXPECT_EQ(translationPlaceholder->text(), QStringLiteral("Waiting for speech…"));

    struct Moment {
        Milliseconds at;
        std::size_t lines, cues, translations;
    };
    // Each entry gives a time from the demo's start and the counts of transcript lines, cues and
    // translations shown then. The pairs 599/600 ms and 1999/2000 ms pin the first line and the
    // first cue to the exact millisecond. At 9400 ms nothing more appears and the play is over.
    const Moment timeline[] = {
        {599ms, 0, 0, 0}, {600ms, 1, 0, 1}, {1999ms, 1, 0, 1}, {2000ms, 1, 1, 1}, {3000ms, 2, 1, 1},
        {4600ms, 3, 1, 2}, {5800ms, 3, 2, 2}, {7200ms, 4, 2, 3}, {8200ms, 4, 3, 3}, {9400ms, 4, 3, 3},
    };
    Milliseconds now{0};
    for (const Moment& m : timeline) {
        SCOPED_TRACE(m.at.count());
        // The clock moves by the gap from the previous moment, so timers fire in script order.
        clock.advance(m.at - now);
        now = m.at;
        EXPECT_EQ(demo.visibleTranscript().size(), m.lines);
        EXPECT_EQ(demo.visibleCues().size(), m.cues);
        EXPECT_EQ(demo.visibleTranslations().size(), m.translations);
        EXPECT_EQ(cuePlaceholder->isVisible(), m.cues == 0);
        EXPECT_EQ(translationPlaceholder->isVisible(), m.translations == 0);
        if (m.at == 5800ms)
            savePng(QStringLiteral("step1-demo-midway"));
    }
    EXPECT_FALSE(demo.isPlaying());
    // No timer is left waiting once the script has played out.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    // Newest first; the first question went out when the fourth cue came in.
    EXPECT_EQ(texts(demo, QStringLiteral("cueCard"), QStringLiteral("cueText")),
              QStringList({QStringLiteral("Surface CAP trade-off explicitly: CP for booking, AP for search."),
                           QStringLiteral("Will you accept partition-time write rejection for strong consistency?"),
                           QStringLiteral("Propose Elasticsearch for search, Postgres for inventory.")}));
    EXPECT_EQ(texts(demo, QStringLiteral("cueCard"), QStringLiteral("cueLabel")),
              QStringList({QStringLiteral("SAY"), QStringLiteral("ASK"), QStringLiteral("SAY")}));
    for (QLabel* label : demo.findChildren<QLabel*>(QStringLiteral("cueText"))) {
        // The question card starts with "Will" and is drawn at normal weight; the other cards are
        // demi-bold.
        const bool move = !label->text().startsWith(QStringLiteral("Will"));
        EXPECT_EQ(label->font().weight(), move ? QFont::DemiBold : QFont::Normal) << label->text().toStdString();
    }

    // Speakers: ME in blue, THEM in orange in the transcript; THEM in the translations.
    for (QWidget* row : demo.findChildren<QWidget*>(QStringLiteral("transcriptRow"))) {
        auto* speaker = row->findChild<QLabel*>(QStringLiteral("speaker"));
        const QColor expected = speaker->text() == QLatin1String("ME") ? Theme::systemBlue() : Theme::systemOrange();
        EXPECT_EQ(speaker->palette().color(QPalette::WindowText), expected) << speaker->text().toStdString();
    }
    EXPECT_EQ(texts(demo, QStringLiteral("transcriptRow"), QStringLiteral("speaker")),
              QStringList({"THEM", "ME", "THEM", "THEM"}));
    // One translation row for each THEM line in the transcript.
    EXPECT_EQ(demo.findChildren<QWidget*>(QStringLiteral("translationRow")).size(), 3);
    EXPECT_EQ(demo.visibleTranslations().front().text,
              QStringLiteral("OK, heute entwerfen wir ein Hotelbuchungssystem. Wir haben weltweit 100 Millionen Nutzer."));
    savePng(QStringLiteral("step1-demo-end"));
}

TEST_F(OnboardingViewTest, ReplayEmptiesThePanesAndLeavesExactlyOnePlay)
{
    DemoStep& demo = showDemo();
    clock.advance(3000ms);
    ASSERT_EQ(demo.visibleTranscript().size(), 2u);
    const QUuid firstId = demo.visibleTranscript().front().id;

    // In the middle of a play, twice in a row.
    QTest::mouseClick(demo.replayButton(), Qt::LeftButton);
    EXPECT_TRUE(demo.visibleTranscript().empty());
    EXPECT_TRUE(demo.visibleCues().empty());
    EXPECT_TRUE(demo.visibleTranslations().empty());
    EXPECT_TRUE(demo.findChildren<QWidget*>(QStringLiteral("transcriptRow")).isEmpty());
    QTest::mouseClick(demo.replayButton(), Qt::LeftButton);
    // After two replays in a row only one timer waits, so the second replay cancelled the first
    // one's pending step.
    EXPECT_EQ(clock.pendingTimers(), 1u);
    // The first line comes 600 ms after a replay, as it did in the first play.
    clock.advance(600ms);
    ASSERT_EQ(demo.visibleTranscript().size(), 1u);
    EXPECT_NE(demo.visibleTranscript().front().id, firstId) << "a replay makes new items";
    // Ten seconds is more than the 9.4 s script, so the play runs to its end.
    clock.advance(10s);
    EXPECT_EQ(demo.visibleTranscript().size(), 4u);
    EXPECT_EQ(demo.visibleCues().size(), 3u);
    EXPECT_EQ(demo.findChildren<QWidget*>(QStringLiteral("cueCard")).size(), 3);

    // After the play has ended.
    QTest::mouseClick(demo.replayButton(), Qt::LeftButton);
    EXPECT_TRUE(demo.visibleCues().empty());
    // Two seconds after a replay from the ended play, one line and one cue show, matching the 2000
    // ms moment of a first play.
    clock.advance(2000ms);
    EXPECT_EQ(demo.visibleTranscript().size(), 1u);
    EXPECT_EQ(demo.visibleCues().size(), 1u);
}

TEST_F(OnboardingViewTest, TheReplayButtonStaysWhereItIsWhileThePlayFillsThePanes)
{
    DemoStep& demo = showDemo();
    QAbstractButton* replay = demo.replayButton();
    const QPoint start = replay->mapTo(view.get(), QPoint());
    // Twenty half-second steps cover the whole 9.4 s play, checking the button's place after each
    // layout pass.
    for (int step = 0; step < 20; ++step) {
        clock.advance(500ms);
        test::settle();
        EXPECT_EQ(replay->mapTo(view.get(), QPoint()), start) << "after " << (step + 1) * 500 << " ms";
    }
    EXPECT_EQ(demo.visibleCues().size(), 3u);
    EXPECT_EQ(demo.visibleTranslations().size(), 3u);
    QTest::mouseClick(replay, Qt::LeftButton);
    test::settle();
    EXPECT_EQ(replay->mapTo(view.get(), QPoint()), start) << "emptied again";
}

TEST_F(OnboardingViewTest, TheWheelOverAClosedDefaultsMenuPicksNothingFocusedOrNot)
{
    makeView();
    for (int i = 0; i < 3; ++i)
        clickContinue();
    auto* step = qobject_cast<PersonalizeStep*>(view->currentStep());
    ASSERT_NE(step, nullptr);
    // Translation is switched on so that the translation-language menu shows and both menus can be
    // wheeled.
    QTest::mouseClick(step->translationSwitch(), Qt::LeftButton);
    test::settle();
    // With the view as the active window, the wheel and the focus behave as they would for a user.
    QApplication::setActiveWindow(view.get());
    const QVariantMap before = fixture.stored(*state);
    for (QComboBox* menu : {step->summaryLanguageMenu(), step->translationLanguageMenu()}) {
        const int index = menu->currentIndex();
        // Turns in both directions; neither may change the selection.
        test::turnWheel(menu, -3);
        test::turnWheel(menu, 2);
        EXPECT_EQ(menu->currentIndex(), index);

        // Opened with a click and closed with Escape, the menu keeps the focus: the wheel still passes it by.
        QTest::mouseClick(menu, Qt::LeftButton);
        test::settle();
        ASSERT_TRUE(menu->view()->isVisible());
        QTest::keyClick(menu->view(), Qt::Key_Escape);
        test::settle();
        ASSERT_FALSE(menu->view()->isVisible());
        ASSERT_TRUE(menu->hasFocus());
        test::turnWheel(menu, -3);
        test::turnWheel(menu, 1);
        EXPECT_EQ(menu->currentIndex(), index);
    }
    test::settle();
    // Any pending write is forced out, so a change made by the wheel would reach the stored map.
    state->writeSettingsNow();
    EXPECT_EQ(fixture.stored(*state), before);
    EXPECT_EQ(state->settings()->summaryLanguage(), QStringLiteral("English"));
}

TEST_F(OnboardingViewTest, LeavingTheDemoStopsItsPlayAndComingBackStartsAfresh)
{
    showDemo();
    clock.advance(1000ms);
    clickContinue(); // during the 1.4 s wait
    // Leaving the demo cancels every timer it had.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    // Time passing while the demo is away must have no effect on the demo made on return.
    clock.advance(20s);

    clickBack();
    auto* demo = qobject_cast<DemoStep*>(view->currentStep());
    ASSERT_NE(demo, nullptr);
    // The returning demo is a new page that starts empty and replays from its first wait.
    EXPECT_TRUE(demo->visibleTranscript().empty());
    clock.advance(600ms);
    EXPECT_EQ(demo->visibleTranscript().size(), 1u);
}

TEST_F(OnboardingViewTest, DemoScriptTimesAddUp)
{
    double waits = 0;
    for (const DemoEvent& event : demoScript())
        waits += event.seconds;
    // Nineteen events whose waits add up to 9.4 s, the last moment of the play test. EXPECT_NEAR
    // absorbs floating-point error in the sum.
    EXPECT_EQ(demoScript().size(), 19u);
    EXPECT_NEAR(waits, 9.4, 1e-9);
    EXPECT_TRUE(demoBrief().startsWith(QStringLiteral("System design interview \u2014 Hotel booking system @ ")));
}

TEST_F(OnboardingViewTest, ThePermissionsPageOnlyExplains)
{
    makeView();
    clickContinue();
    clickContinue();
    auto* step = qobject_cast<PermissionsStep*>(view->currentStep());
    ASSERT_NE(step, nullptr);
    test::settle();
    // Its texts, and nothing that claims to know whether a source is there.
    QStringList shown;
    for (QLabel* label : step->findChildren<QLabel*>())
        shown << label->text();
    for (const char* text : {"Two audio sources, audio only", "Microphone", "System Audio"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    // A status badge would imply a device check that the page does not make.
    for (const char* badge : {"Checking…", "Available", "Not found", "Not allowed"})
        EXPECT_FALSE(shown.contains(QString::fromUtf8(badge))) << badge;
    const QString note = step->findChild<QLabel*>(QStringLiteral("closingNote"))->text();
    EXPECT_TRUE(note.endsWith(QStringLiteral("one that is missing is named when you press Start."))) << note.toStdString();
    // The page keeps to its maximum width even in an 820 px window.
    EXPECT_LE(step->width(), PermissionsStep::kMaxWidthPx);
    savePng(QStringLiteral("step2-permissions-only-explains"));
    // Nothing on the page changes later: it checks nothing.
    clock.advance(10s);
    test::settle();
    QStringList later;
    for (QLabel* label : step->findChildren<QLabel*>())
        later << label->text();
    EXPECT_EQ(later, shown);
}

TEST_F(OnboardingViewTest, PersonalizeWritesTheSettingsItsControlsShow)
{
    makeView();
    for (int i = 0; i < 3; ++i)
        clickContinue();
    auto* step = qobject_cast<PersonalizeStep*>(view->currentStep());
    ASSERT_NE(step, nullptr);
    AppSettings& settings = *state->settings();
    // The controls show the settings at once and follow them on the next turn of the event loop.
    const auto settle = [] { QCoreApplication::processEvents(); };

    // The default pace and its description.
    EXPECT_EQ(step->pacePicker()->currentIndex(), 1);
    EXPECT_EQ(step->paceDescriptionLabel()->text(),
              QStringLiteral("Cues every ~15 s when the conversation shifts. Default — good signal-to-noise."));
    // Clicking a segment writes the pace at once; the description follows after the event loop
    // turns.
    QTest::mouseClick(step->pacePicker()->segment(0), Qt::LeftButton);
    EXPECT_EQ(settings.suggestionPace(), SuggestionPace::Frequent);
    settle();
    EXPECT_TRUE(step->paceDescriptionLabel()->text().startsWith(QStringLiteral("Cues every few seconds.")));
    QTest::mouseClick(step->pacePicker()->segment(2), Qt::LeftButton);
    EXPECT_EQ(settings.suggestionPace(), SuggestionPace::Minimal);
    // The wand the HUD draws, shown in the text by a font that has it.
    test::settle();
    const QString wand = Icon::text(QStringLiteral("wand.and.sparkles"));
    EXPECT_EQ(step->paceDescriptionLabel()->text(),
              QStringLiteral("No automatic cues. Press the wand %1 in the HUD whenever you want one.").arg(wand));
    // The label's own font must contain the wand's first code unit, or the glyph would not draw.
    EXPECT_TRUE(QFontMetrics(step->paceDescriptionLabel()->font()).inFont(wand.at(0)));
    // ...while the letters keep their own font.
    EXPECT_EQ(QFontMetrics(step->paceDescriptionLabel()->font()).horizontalAdvance(QStringLiteral("No automatic cues.")),
              QFontMetrics(Fonts::make(11)).horizontalAdvance(QStringLiteral("No automatic cues.")));
    savePng(QStringLiteral("step3-personalize-minimal"));
    EXPECT_EQ(step->pacePicker()->segment(2)->text(), QStringLiteral("Only when I ask"));

    // Languages: 20 names, in order, in a list that opens dark on the dark page; picking one writes it.
    QComboBox* summary = step->summaryLanguageMenu();
    summary->showPopup();
    test::settle();
    ASSERT_TRUE(summary->view()->isVisible());
    const QImage list = summary->view()->window()->grab().toImage();
    // Sampled beside the names, below the highlighted first row.
    EXPECT_LT(list.pixelColor(list.width() - 6, list.height() / 2).lightness(), 80);
    test::savePng(*summary->view()->window(), QStringLiteral("step3-personalize-language-list"));
    summary->hidePopup();
    ASSERT_EQ(summary->count(), 20);
    EXPECT_EQ(summary->itemText(0), QStringLiteral("English"));
    EXPECT_EQ(summary->itemText(19), QStringLiteral("Korean"));
    EXPECT_EQ(summary->currentText(), QStringLiteral("English"));
    // setCurrentIndex does not emit activated, so the signal is emitted by hand the way a user's
    // pick would. Index 5 is German.
    summary->setCurrentIndex(5);
    emit summary->activated(5);
    EXPECT_EQ(settings.summaryLanguage(), QStringLiteral("German"));

    // Translation: its language section only while it is on, showing the language it already holds.
    EXPECT_FALSE(settings.translationEnabled());
    EXPECT_FALSE(step->translationLanguageSection()->isVisible());
    QTest::mouseClick(step->translationSwitch(), Qt::LeftButton);
    EXPECT_TRUE(settings.translationEnabled());
    settle();
    EXPECT_TRUE(step->translationLanguageSection()->isVisible());
    EXPECT_EQ(step->translationLanguageMenu()->currentText(), QStringLiteral("English"));
    savePng(QStringLiteral("step3-personalize-translation"));
    // In the translation list, index 1 is Serbian.
    emit step->translationLanguageMenu()->activated(1);
    EXPECT_EQ(settings.translationLanguage(), QStringLiteral("Serbian"));
    QTest::mouseClick(step->translationSwitch(), Qt::LeftButton);
    EXPECT_FALSE(settings.translationEnabled());
    settle();
    EXPECT_FALSE(step->translationLanguageSection()->isVisible());
    // Turning translation off keeps the language that was chosen.
    EXPECT_EQ(settings.translationLanguage(), QStringLiteral("Serbian"));

    // A change made elsewhere shows too.
    settings.setSuggestionPace(SuggestionPace::Balanced);
    settle();
    // The picker follows a setting changed outside the page.
    EXPECT_EQ(step->pacePicker()->currentIndex(), 1);

    const QVariantMap stored = fixture.stored(*state);
    EXPECT_EQ(stored.value(QStringLiteral("summaryLanguage")).toString(), QStringLiteral("German"));
    EXPECT_EQ(stored.value(QStringLiteral("translationLanguage")).toString(), QStringLiteral("Serbian"));
}

TEST_F(OnboardingViewTest, ClosedMenusAreDarkOnTheDarkPageWhateverTheDesktopsStyle)
{
    // The app-wide palette and style are saved, because other tests share the one QApplication.
    const QPalette desktopPalette = QApplication::palette();
    const QString desktopStyle = QApplication::style()->name();
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::Button, QColor(225, 225, 225));
    light.setColor(QPalette::Base, Qt::white);
    // With translation on, both menus are visible on the page.
    state->settings()->setTranslationEnabled(true);
    // Qt's own style of a Linux desktop without a theme, and another, each with a light desktop palette.
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        QApplication::setStyle(QString::fromLatin1(style));
        QApplication::setPalette(light);
        makeView();
        for (int i = 0; i < 3; ++i)
            clickContinue();
        auto* step = qobject_cast<PersonalizeStep*>(view->currentStep());
        ASSERT_NE(step, nullptr);
        rest();
        const QImage page = view->grab().toImage();
        for (QComboBox* menu : {step->summaryLanguageMenu(), step->translationLanguageMenu()}) {
            ASSERT_TRUE(menu->isVisible());
            // Samples 3 px inside the menu's left edge and 6 px outside it, at mid-height.
            const QPoint inside = menu->mapTo(view.get(), QPoint(3, menu->height() / 2));
            const QPoint outside = menu->mapTo(view.get(), QPoint(-6, menu->height() / 2));
            // A faint lift over the card, not a grey box.
            EXPECT_LT(page.pixelColor(inside).lightness() - page.pixelColor(outside).lightness(), 20)
                << menu->currentText().toStdString();
        }
        test::savePng(*view, QStringLiteral("step3-personalize-light-desktop-") + QLatin1String(style));
        // The view is dropped before the next round changes the style under it.
        view.reset();
    }
    QApplication::setPalette(desktopPalette);
    QApplication::setStyle(desktopStyle);
}

TEST_F(OnboardingViewTest, NothingIsCutAtTheDefaultSizeOrTheLeastSize)
{
    // The personalise page at its tallest, with the translation language shown.
    state->settings()->setTranslationEnabled(true);
    makeView();
    const char* names[] = {"welcome", "demo", "permissions", "personalize"};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(names[step]);
        if (step == 1)
            clock.advance(10s); // the demo at its fullest: every line, three cues, three translations
        // Measured on each page, because the least size follows the page being shown.
        const QSize least = view->minimumSizeHint();
        EXPECT_GE(least.width(), 760);
        EXPECT_GE(least.height(), 600);
        // The window's default size is never below what the flow needs.
        EXPECT_LE(least.height(), 760);
        EXPECT_LE(least.width(), 900);
        // Each page is checked at 900×760 and at its own least size. Every problem cutWidgets
        // reports fails the test.
        for (const QSize size : {QSize(900, 760), least}) {
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            view->resize(size);
            rest();
            for (const QString& problem : test::cutWidgets(*view))
                ADD_FAILURE() << problem.toStdString();
            savePng(QStringLiteral("fit-%1-%2x%3").arg(QString::fromLatin1(names[step])).arg(size.width()).arg(size.height()));
        }
        // Back to the default size before moving on, so each page starts from the usual window.
        view->resize(820, 640);
        clickContinue();
    }
}

TEST_F(OnboardingViewTest, StepsCrossFadeAndCapsulesEaseTheirFill)
{
    makeView();
    rest();
    // The current step's capsule is full at rest and the next one is empty.
    EXPECT_EQ(view->capsuleFill(0), 1.0);
    EXPECT_EQ(view->capsuleFill(1), 0.0);
    QPointer<QWidget> welcome = view->currentStep();
    const QRect welcomeBox = welcome->geometry();
    clickContinue();
    // The page that went is gone at once; its picture fades out over the new one, which fades in.
    EXPECT_TRUE(welcome.isNull());
    QWidget* demo = view->currentStep();
    EXPECT_NE(demo->graphicsEffect(), nullptr);
    // Counts direct children that ignore the mouse; the old page's fading picture is such a child.
    const auto pictures = [&] {
        int count = 0;
        for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            count += child->testAttribute(Qt::WA_TransparentForMouseEvents) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(pictures(), 1);
    // The picture of the page that went holds the page, not the box around it: an empty corner of it lets
    // the gradient through.
    for (QWidget* child : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->testAttribute(Qt::WA_TransparentForMouseEvents))
            continue;
        QImage picture(child->size(), QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        child->render(&picture, {}, {}, QWidget::DrawChildren);
        // Four pixels in from the old page's corner lie outside its drawn content, so the picture
        // is transparent there.
        EXPECT_EQ(picture.pixelColor(welcomeBox.topLeft() + QPoint(4, 4)).alpha(), 0)
            << "a flat box fades out with the page";
        EXPECT_GT(picture.pixelColor(welcomeBox.center().x(), welcomeBox.top() + 50).alpha(), 0) << "the hero does";
    }
    // The capsule of the new step fills over a quarter of a second, eased in and out.
    EXPECT_EQ(view->filledCapsules(), 2);
    EXPECT_EQ(view->capsuleFill(1), 0.0);
    // Only the new capsule has a fill animation running.
    QList<QVariantAnimation*> fills = view->findChild<QWidget*>(QStringLiteral("progress"))->findChildren<QVariantAnimation*>();
    ASSERT_EQ(fills.size(), 1);
    EXPECT_EQ(fills.front()->duration(), 250);
    // At 50 of 250 ms a linear fill would reach 0.2, so less than that shows easing in. At 125 ms,
    // the midpoint, an in-and-out curve is at half.
    fills.front()->setCurrentTime(50);
    const qreal early = view->capsuleFill(1);
    fills.front()->setCurrentTime(125);
    EXPECT_NEAR(view->capsuleFill(1), 0.5, 0.01);
    EXPECT_GT(early, 0.0);
    EXPECT_LT(early, 0.2) << "eased in";
    {
        // The whole change halfway through, for a look. through, for a look.
        QList<QVariantAnimation*> runs = view->findChildren<QVariantAnimation*>();
        for (QVariantAnimation* run : runs)
            run->setCurrentTime(run->duration() / 2);
        test::settle();
        test::savePng(*view, QStringLiteral("crossfade-midway"));
    }
    // The buttons answer during the fade: the picture takes no clicks.
    clickBack();
    EXPECT_EQ(view->step(), 0);
    rest();
    // Going back to step 0 empties the second capsule again.
    EXPECT_EQ(view->capsuleFill(1), 0.0);
    // At rest the current page has no effect and no picture of the old page is left.
    EXPECT_EQ(view->currentStep()->graphicsEffect(), nullptr) << "no effect outlasts its fade";
    EXPECT_EQ(pictures(), 0);
}

TEST_F(OnboardingViewTest, DemoItemsComeAndGoWithMotion)
{
    DemoStep& demo = showDemo();
    rest();
    // The first transcript line arrives at 600 ms, carrying an effect while it moves in.
    clock.advance(600ms);
    QWidget* row = demo.findChild<QWidget*>(QStringLiteral("transcriptRow"));
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->graphicsEffect(), nullptr) << "a line moves in";
    rest();
    EXPECT_EQ(row->graphicsEffect(), nullptr);

    // Brings the clock to 9400 ms from the start, the end of the script.
    clock.advance(9400ms - 600ms);
    // The fourth cue pushed the first out: its card is gone, its picture plays its way out.
    QWidget* hud = demo.findChild<QWidget*>(QStringLiteral("hudPane"));
    EXPECT_EQ(demo.findChildren<QWidget*>(QStringLiteral("cueCard")).size(), 3);
    const auto leaving = [hud] {
        int count = 0;
        for (QWidget* child : hud->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            count += child->testAttribute(Qt::WA_TransparentForMouseEvents) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(leaving(), 1);
    rest();
    EXPECT_EQ(leaving(), 0);
    for (QWidget* card : demo.findChildren<QWidget*>(QStringLiteral("cueCard")))
        EXPECT_EQ(card->graphicsEffect(), nullptr);
}

TEST_F(OnboardingViewTest, TheHerosShadowFadesOutBelowItInsteadOfEndingInAnEdge)
{
    makeView();
    rest();
    auto* welcome = qobject_cast<WelcomeStep*>(view->currentStep());
    ASSERT_NE(welcome, nullptr);
    QWidget* hero = welcome->findChild<QWidget*>(QStringLiteral("hero"));
    ASSERT_NE(hero, nullptr);
    const QImage picture = view->grab().toImage();
    const QPoint centre = hero->mapTo(view.get(), hero->rect().center());
    // The green difference between a point a given distance past 48 px below the hero's centre and
    // a point 60 px past it.
    const auto greenAbove = [&](int below) {
        const QColor shade = picture.pixelColor(centre.x(), centre.y() + 48 + below);
        const QColor far = picture.pixelColor(centre.x(), centre.y() + 48 + 60);
        return shade.green() - far.green();
    };
    // Green just under the disc, less further down, fading into the page with no step between.
    EXPECT_GT(greenAbove(4), 4);
    EXPECT_GE(greenAbove(4), greenAbove(16));
    EXPECT_GE(greenAbove(16), greenAbove(28));
    EXPECT_GT(greenAbove(24), 0) << "the shadow reaches past where the hero's own box ended";
}

namespace {

// How far `area` of `now` has gone from `before` towards `after` (0: as before, 1: as after), by the mean
// change of its pixels.
qreal shownPart(const QImage& before, const QImage& now, const QImage& after, const QRect& area)
{
    const auto change = [&](const QImage& image) {
        qreal sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor a = before.pixelColor(x, y);
                const QColor b = image.pixelColor(x, y);
                // The sum of absolute RGB differences from before, over every pixel of the area
                // with both edges included.
                sum += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            }
        }
        return sum;
    };
    const qreal whole = change(after);
    // An area that is the same before and after scores 0 rather than dividing by zero. A pixel
    // halfway between in every channel adds half its full difference.
    return whole > 0 ? change(now) / whole : 0;
}

} // namespace

TEST_F(OnboardingViewTest, BackComesAndGoesWithThePagesFadeAndShowsItsFocusAsACapsule)
{
    makeView();
    view->resize(820, 640);
    rest();
    QAbstractButton* back = view->backButton();
    const auto grabView = [&] {
        test::settle();
        return view->grab().toImage();
    };
    const QImage welcome = grabView();
    clickContinue();
    // Where "Back" stands, at set times of the fade (350 ms of the default curve): every run of the change at
    // the same time.
    const auto at = [&](int ms) {
        for (QVariantAnimation* run : view->findChildren<QVariantAnimation*>())
            run->setCurrentTime(std::min(ms, run->duration()));
        return grabView();
    };
    const QImage start = at(0);
    const QImage half = at(175);
    rest();
    const QImage shown = grabView();
    const QRect box(back->mapTo(view.get(), QPoint()), back->size());
    ASSERT_TRUE(back->isVisible());
    EXPECT_LT(shownPart(welcome, start, shown, box), 0.05) << "not there as the fade starts";
    const qreal midway = shownPart(welcome, half, shown, box);
    EXPECT_GT(midway, 0.25) << "coming in with the page";
    EXPECT_LT(midway, 0.75) << "not whole before the fade ends";
    // The shown frame compared with itself scores exactly 1.
    EXPECT_NEAR(shownPart(welcome, shown, shown, box), 1.0, 1e-9);

    // Back to the first page: it goes with the page that goes.
    clickBack();
    EXPECT_FALSE(back->isVisible());
    const QImage leaving = at(175);
    rest();
    const QImage gone = grabView();
    // Measured from the frame without Back towards the frame with it, so a middle value means Back
    // is half faded.
    const qreal leavingPart = shownPart(gone, leaving, shown, box);
    EXPECT_GT(leavingPart, 0.25) << "fading out with the page";
    EXPECT_LT(leavingPart, 0.75);
    EXPECT_LT(shownPart(gone, gone, shown, box), 0.01);

    // A click does not leave the focus on it; the keyboard does, and the focus shows as the capsule's edge, not
    // as a frame inside it.
    clickContinue();
    rest();
    ASSERT_TRUE(back->isVisible());
    clickBack();
    rest();
    clickContinue();
    rest();
    EXPECT_FALSE(back->hasFocus());
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    EXPECT_FALSE(back->hasFocus());
    const FocusChange focus = focusChange(back, QStringLiteral("back-focused"));
    // More changed ring pixels than the button is wide means the edge is drawn along the capsule,
    // not in one spot.
    EXPECT_GT(focus.ring, back->width()) << "the capsule's edge shows the focus";
    EXPECT_EQ(focus.inside, 0) << "nothing is drawn inside the capsule for the focus";
}

TEST_F(OnboardingViewTest, ContinueAndReplayShowTheirKeyboardFocusAsTheCapsulesEdge)
{
    // The focus the window gives Continue as it opens shows nothing until the keyboard moves it; Tab brings it
    // back, and it shows as the capsule's edge, not as a frame inside it. The demo's Replay is the same button.
    for (const QString& name : {QStringLiteral("continueButton"), QStringLiteral("replayButton")}) {
        SCOPED_TRACE(name.toStdString());
        makeView();
        rest();
        // Both buttons are checked on the demo step, where Replay exists.
        clickContinue();
        rest();
        ASSERT_EQ(view->step(), 1);
        auto* button = view->findChild<QAbstractButton*>(name);
        ASSERT_NE(button, nullptr);
        const FocusChange focus = focusChange(button, name + QStringLiteral("-focused"));
        EXPECT_GT(focus.ring, button->width()) << "the capsule's edge shows the focus";
        EXPECT_EQ(focus.inside, 0) << "nothing is drawn inside the capsule for the focus";
    }
}
