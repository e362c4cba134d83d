/*
 * Tests the control window's session tab against a real AppState that the fixture's scripted
 * sessions drive. Each test first brings the session to some point: at rest, running, failing,
 * wrapping up or saved. It then builds a tab with makeTab and checks the banners, buttons, guide
 * lines and transcript rows the tab shows. It also checks what clicks do to the state, the fake
 * desktop and the tab's signals. Table-driven tests call startOver before each case, so every case
 * gets a fresh tab over an emptied session. Some tests save pictures of the laid-out tab, and the
 * last one reads painted pixels back to check label contrast.
 */
#include "control/SessionTab.h"

#include "core/CueBoard.h"
#include "core/SessionController.h"
#include "core/TranscriptModel.h"
#include "control/SessionSummaryCard.h"
#include "control/TranscriptList.h"
#include "tests/control/SessionViewFixture.h"
#include "tests/control/TabTestSupport.h"
#include "ui/Banner.h"
#include "ui/Card.h"
#include "ui/SectionLabel.h"
#include "ui/ShortcutKeys.h"
#include "ui/FileNotOpenedNotice.h"
#include "ui/ChipButton.h"
#include "ui/KeyCap.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace ostrevane;
using namespace std::chrono_literals;

namespace {

// The fixture supplies state, permissions, driver, desktop, factory, reports and clock; this class
// adds building a tab, reading its banners and the banner titles the expectations use.
class SessionTabTest : public test::SessionViewTest {
protected:
    std::unique_ptr<SessionTab> makeTab()
    {
        // Tests that call this after reaching a state check what a new tab shows; tests that call
        // it first check that the tab follows later changes of the state.
        auto tab = std::make_unique<SessionTab>(*state, permissions);
        // Gives the tab the dark palette used by the grabs; the tint test swaps palettes on the
        // same tab afterwards.
        DarkPalette::apply(tab.get());
        return tab;
    }

    // The banners shown, top to bottom, by their titles.
    static QStringList banners(const SessionTab& tab)
    {
        QStringList shown;
        // The fixed order permission, microphone, error, finalizing, saved is the top-to-bottom
        // order the expected lists are written in. isHidden is used instead of isVisible because
        // most tabs here are never shown, and a child that was never hidden counts as shown.
        for (const Banner* banner : {tab.permissionBanner(), tab.microphoneBanner(), tab.errorBanner(),
                                     tab.finalizingBanner(), tab.savedBanner()})
            if (!banner->isHidden())
                shown.append(banner->titleLabel()->text());
        return shown;
    }

    // A real left click, so the button's clicked signal fires as it would for a user.
    static void click(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Lays a tab out at the width the control window gives it and saves a picture of it.
    void grabTab(SessionTab& tab, const QString& name)
    {
        QWidget window;
        DarkPalette::apply(&window);
        window.setAutoFillBackground(true);
        // The tab is borrowed into the local window only for the picture and set back to no parent
        // at the end; otherwise the window's destruction would delete a tab the caller's
        // unique_ptr still owns.
        tab.setParent(&window);
        tab.move(20, 20);
        window.show();
        // Measured once shown: fonts and styles are settled only then.
        for (int pass = 0; pass < 3; ++pass) {
            window.grab(); // painting polishes what showing left
            QCoreApplication::processEvents();
            // Each pass sizes the tab to 820 px wide and to the height its content asks for at
            // that width, so a height that changes after relayout settles within the three passes.
            tab.resize(820, tab.heightForWidth(820));
        }
        // The tab sits at (20, 20), and the window is 40 px wider and taller than the tab, which
        // leaves a 20 px margin on every side: 820 + 40 = 860.
        window.resize(860, tab.height() + 40);
        // Waits out the transcript list's scroll animation, plus 50 ms, so the picture shows the
        // list at rest.
        QTest::qWait(TranscriptList::kScrollAnimationMs + 50);
        // The save must succeed; grabPath has already created the folder.
        EXPECT_TRUE(window.grab().save(grabPath(name)));
        tab.setParent(nullptr);
    }

    const QString kPermission = QStringLiteral("System audio recording needed");
    const QString kMicrophone = QStringLiteral("Your microphone isn't being captured");
    const QString kError = QStringLiteral("Something needs your attention");
    // Shown while the engine's last words are held back; once the debrief itself is being written,
    // the finalizing banner names the summary language instead.
    const QString kWrapping = QStringLiteral("Wrapping up the session…");
    const QString kSaved = QStringLiteral("Session saved");
};

TEST_F(SessionTabTest, BannersFollowTheSessionAndTheCaptureState)
{
    // The finalizing title in the default summary language, seen when stopHeld leaves the debrief
    // reply unanswered.
    const QString debriefing = QStringLiteral("Writing your debrief in English…");
    const Utterance hello = Utterance::make(Speaker::Them, QStringLiteral("Hello"), clock.wallNow());
    // Each case gives a name, whether system audio is allowed, the steps that reach the state, the
    // banner titles expected top to bottom and, when set, the error banner's message; the optional
    // tells an error with an empty message apart from no error.
    const struct {
        const char* name;
        bool systemAudioAllowed;
        std::function<void()> reach;
        QStringList shown;
        std::optional<QString> error;
    } cases[] = {
        {"at rest", true, [] {}, {}, {}},
        {"system audio refused, mic off while running", false, [&] { driver->capture(false, true); },
         {kPermission, kMicrophone}, {}},
        {"mic still starting", true, [&] { driver->capture(false, true, false); }, {}, {}},
        {"mic resolved and running", true,
         [&] {
             // Starting normally resolves the microphone, so no microphone banner shows.
             driver->start();
             EXPECT_TRUE(state->session()->micActive());
         },
         {}, {}},
        {"an error replaces the mic banner", true,
         [&] {
             driver->capture(false, true);
             // An error hides the microphone banner even though the capture that raised it is
             // still off.
             driver->sessionError(QStringLiteral("Speech service down"));
         },
         {kError}, QStringLiteral("Speech service down")},
        {"an empty error is an error", true, [&] { driver->sessionError(QString()); }, {kError}, QString()},
        // The file written at the stop is known while the debrief is being written; it is shown once the
        // session is finished.
        {"finalizing hides the file already saved", true,
         [&] {
             // The session stays finalizing with its file already written, so only the debrief
             // banner shows, not the saved one.
             driver->stopHeld();
             EXPECT_TRUE(state->session()->lastSavedSession().has_value());
         },
         {debriefing}, {}},
        {"saved", true,
         [&] {
             // One line gives the stop something to save.
             driver->say(hello);
             driver->stop();
             EXPECT_TRUE(state->session()->lastSavedSession().has_value());
         },
         {kSaved}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left, including a held stop and the shown error, so
        // cases do not leak into each other.
        startOver();
        // Set before the case's steps and before the tab is built, since the permission banner
        // reflects this flag.
        permissions.systemAudio = c.systemAudioAllowed;
        c.reach();
        // Built after the steps, so the assertions check what a new tab shows for the reached
        // state.
        auto tab = makeTab();
        EXPECT_EQ(banners(*tab), c.shown);
        // Only cases that name a message check the error banner's text.
        if (c.error) {
            EXPECT_EQ(tab->errorBanner()->messageLabel()->text(), *c.error);
        }
    }
}

TEST_F(SessionTabTest, DismissingTheErrorClearsItAndBringsBackTheMicrophoneBanner)
{
    // Microphone off and then an error: the error banner is expected to cover the microphone
    // banner.
    driver->capture(false, true);
    driver->sessionError(QStringLiteral("Speech service down"));
    auto tab = makeTab();
    EXPECT_EQ(banners(*tab), QStringList{kError});
    ASSERT_TRUE(tab->errorBanner()->isDismissable());
    // dismissButton is cast to QAbstractButton so the click helper can press it.
    click(static_cast<QAbstractButton*>(tab->errorBanner()->dismissButton()));
    // Dismissing clears the session's error itself, not only the banner, which is why the
    // microphone banner underneath comes back.
    EXPECT_EQ(state->session()->lastError(), std::nullopt);
    EXPECT_EQ(banners(*tab), QStringList{kMicrophone});
}

TEST_F(SessionTabTest, AQuestionWithoutAnAnswerIsTheSessionsErrorAndReplacesTheOneShown)
{
    driver->start();
    // Built before the errors, so the tab must follow each new error through the state.
    auto tab = makeTab();
    driver->sessionError(QStringLiteral("Speech service down"));
    EXPECT_EQ(tab->errorBanner()->messageLabel()->text(), QStringLiteral("Speech service down"));

    // Each error replaces the one shown, whichever came from where.
    factory->languageModel = [](const QString&) { return std::shared_ptr<LanguageModel>(); };
    state->askQuestion(QStringLiteral("Anything?"));
    EXPECT_EQ(banners(*tab), QStringList{kError});
    EXPECT_EQ(tab->errorBanner()->messageLabel()->text(), QStringLiteral("Couldn't initialise the model for your question."));
    driver->sessionError(QStringLiteral("Speech service down again"));
    EXPECT_EQ(tab->errorBanner()->messageLabel()->text(), QStringLiteral("Speech service down again"));
    state->askQuestion(QStringLiteral("Anything?"));
    EXPECT_EQ(tab->errorBanner()->messageLabel()->text(), QStringLiteral("Couldn't initialise the model for your question."));

    // Dismissing clears the error whichever source set it last.
    click(static_cast<QAbstractButton*>(tab->errorBanner()->dismissButton()));
    EXPECT_FALSE(state->session()->lastError().has_value());
    EXPECT_TRUE(tab->errorBanner()->isHidden());
}

TEST_F(SessionTabTest, RefusedSystemAudioOffersTheSoundSettingsAndQuitting)
{
    permissions.systemAudio = false;
    auto tab = makeTab();
    // The spy is attached before the clicks so the quit request is counted.
    QSignalSpy quit(tab.get(), &SessionTab::quitRequested);
    // The checks depend on findChildren listing the banner's buttons in their on-screen order:
    // settings first, quit second.
    const QList<ChipButton*> buttons = tab->permissionBanner()->findChildren<ChipButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->label(), QStringLiteral("Open Sound Settings"));
    EXPECT_EQ(buttons[1]->label(), QStringLiteral("Quit Ostrevane"));
    click(buttons[0]);
    // The fake permissions count how many times system audio was requested.
    EXPECT_EQ(permissions.systemAudioRequests, 1);
    click(buttons[1]);
    EXPECT_EQ(quit.count(), 1);
    // Allowed again (it is asked each time the tab comes up): the banner goes.
    permissions.systemAudio = true;
    // Showing the existing tab is enough to hide the banner; the tab is not rebuilt.
    tab->show();
    EXPECT_TRUE(tab->permissionBanner()->isHidden());
}

TEST_F(SessionTabTest, TheFinishedSessionOffersItsReportAndTheHistory)
{
    auto tab = makeTab();
    QSignalSpy history(tab.get(), &SessionTab::showHistoryRequested);
    driver->say(Utterance::make(Speaker::Me, QStringLiteral("Let's look at the roadmap."), clock.wallNow()));
    // Held at the engine, before the debrief starts, so the wrapping-up title shows and there is
    // no PDF yet.
    stopHeldAtTheEngine();
    EXPECT_EQ(banners(*tab), QStringList{kWrapping});
    EXPECT_TRUE(tab->openPDFButton()->isHidden()) << "no report yet";
    // Changed during the hold, and the finalizing title is still expected to name German.
    state->settings()->setSummaryLanguage(QStringLiteral("German"));
    // The debrief reply is held, so the generating state lasts until answerDebrief.
    driver->summaryModel->replyHeld(test::debriefReply(test::sampleDebrief()));
    // Report rendering is made to fail, so this session ends with a saved file but no PDF.
    reports->failure = QStringLiteral("the report could not be written");
    // Finishing runs asynchronously after the release, so the test waits for the debrief stage
    // instead of checking at once.
    releaseFinish();
    ASSERT_TRUE(test::waitUntil([&] { return state->session()->isGeneratingSummary(); }));
    EXPECT_EQ(tab->finalizingBanner()->titleLabel()->text(), QStringLiteral("Writing your debrief in German…"));

    // The file written at the stop is not announced while the debrief is on its way.
    ASSERT_TRUE(state->session()->lastSavedSession().has_value());
    EXPECT_EQ(banners(*tab), QStringList{QStringLiteral("Writing your debrief in German…")});
    driver->answerDebrief();
    EXPECT_EQ(banners(*tab), QStringList{kSaved});
    const QString saved = *state->session()->lastSavedSession();
    EXPECT_TRUE(saved.endsWith(QStringLiteral(".json"))) << saved.toStdString();
    // The saved banner gives only the file name, not the full path.
    EXPECT_EQ(tab->savedBanner()->messageLabel()->text(), QFileInfo(saved).fileName());
    EXPECT_TRUE(tab->openPDFButton()->isHidden()) << "no report was published";
    EXPECT_FALSE(tab->allSessionsButton()->isHidden());

    // The next session's report is written.
    reports->failure.reset();
    driver->say(Utterance::make(Speaker::Them, QStringLiteral("Next steps, then."), clock.wallNow()));
    driver->stop();
    ASSERT_TRUE(state->session()->lastSavedPDF().has_value());
    const QString pdf = *state->session()->lastSavedPDF();
    ASSERT_FALSE(tab->openPDFButton()->isHidden());
    click(tab->openPDFButton());
    // The fake desktop records each path it was asked to open.
    EXPECT_EQ(desktop.opened, QStringList{pdf});
    // A desktop with nothing to open it says where the report is instead of doing nothing.
    desktop.canOpen = false;
    click(tab->openPDFButton());
    // The notice is found by its object name among the tab's children.
    auto* notice = tab->findChild<QMessageBox*>(QLatin1String(FileNotOpenedNotice::kObjectName));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text(), QStringLiteral("No program on this computer opens this file. It is here:\n") + pdf);
    // Closed so the box does not linger for the clicks that follow.
    notice->close();
    desktop.canOpen = true;
    click(tab->allSessionsButton());
    EXPECT_EQ(history.count(), 1);
}

TEST_F(SessionTabTest, TheGuideShowsOnlyBeforeAnythingHappened)
{
    SessionSummary summary;
    summary.overall = QStringLiteral("Went well.");
    const Utterance hi = Utterance::make(Speaker::Me, QStringLiteral("Hi"), clock.wallNow());
    // Each case gives the steps, whether a summary card is expected and whether the guide is
    // expected.
    const struct {
        const char* name;
        std::function<void()> reach;
        bool summary;
        bool guide;
    } cases[] = {
        {"at rest", [] {}, false, true},
        {"running", [&] { driver->start(); }, false, false},
        {"lines of the last session", [&] {
             driver->say(hi);
             // Stopping with no debrief reply leaves lines but no summary, so there is no summary
             // card.
             driver->stop(std::nullopt); // no debrief
         },
         false, false},
        {"lines and the debrief of the last session", [&] {
             driver->say(hi);
             driver->stop(test::debriefReply(summary));
         },
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        c.reach();
        auto tab = makeTab();
        // The guide and the transcript card are never shown together.
        EXPECT_EQ(!tab->idleGuide()->isHidden(), c.guide);
        EXPECT_EQ(!tab->transcriptCard()->isHidden(), !c.guide);
        // The summary card is created only when a debrief exists, so a null pointer means no
        // summary.
        EXPECT_EQ(tab->summaryCard() != nullptr, c.summary);
    }
    // A new at-rest tab is needed for the brief button, which belongs to the guide.
    startOver();
    auto tab = makeTab();
    QSignalSpy brief(tab.get(), &SessionTab::showBriefRequested);
    click(tab->openBriefButton());
    EXPECT_EQ(brief.count(), 1);
}

TEST_F(SessionTabTest, ALiveSessionFillsTheCardCopiesAndClears)
{
    // Built before the session starts, so every change below reaches the tab through the state.
    auto tab = makeTab();
    ASSERT_FALSE(tab->idleGuide()->isHidden());
    state->session()->startSession();
    ASSERT_TRUE(state->session()->isRunning());
    EXPECT_TRUE(tab->idleGuide()->isHidden());
    // The caption's dot turns green while the session runs.
    EXPECT_EQ(tab->transcriptCaption()->dot(), Theme::systemGreen());
    EXPECT_TRUE(tab->cueNowButton()->looksEnabled());
    // Copy looks disabled while there are no lines to copy.
    EXPECT_FALSE(tab->copyButton()->looksEnabled());
    EXPECT_TRUE(tab->lineCountLabel()->isHidden());
    EXPECT_EQ(tab->transcriptList()->emptyText(), QStringLiteral("Listening for speech…"));

    // Lines are delivered through the fixture's callback, as the pipeline delivers them.
    say(Speaker::Me, QStringLiteral("Shall we start with the budget?"));
    say(Speaker::Them, QStringLiteral("Yes: 40k, give or take."));
    say(Speaker::Them, QStringLiteral("And Q3 is firm."));
    const TranscriptList* list = tab->transcriptList();
    ASSERT_EQ(list->shownRowCount(), 3);
    const QStringList names = {"You", "Them", "Them"};
    for (int i = 0; i < 3; ++i) {
        // The list says "You" for the user, while the copied text below says "Me".
        EXPECT_EQ(TranscriptList::speakerName(list->shownUtterance(i)), names[i]) << i;
        EXPECT_EQ(list->shownUtterance(i).text, state->transcript()->at(i).text) << i;
    }
    EXPECT_EQ(tab->lineCountLabel()->text(), QStringLiteral("3"));
    EXPECT_FALSE(tab->lineCountLabel()->isHidden());

    // Copy: "Me"/"Them", one line each, no newline at the end; the confirmation ends 1.5 s after the first press.
    click(tab->copyButton());
    EXPECT_EQ(desktop.copied.last(), QStringLiteral("Me: Shall we start with the budget?\n"
                                                    "Them: Yes: 40k, give or take.\n"
                                                    "Them: And Q3 is firm."));
    EXPECT_EQ(tab->copyButton()->label(), QStringLiteral("Copied"));
    EXPECT_EQ(tab->copyButton()->iconName(), QStringLiteral("checkmark"));
    // The second press comes 1000 ms after the first. Waiting at most 1 s more bounds the label's
    // return to about 1.5 s after the first press; a timer restarted by the second press would
    // need 1.5 s from that press and fail the wait.
    QTest::qWait(1000);
    click(tab->copyButton());
    EXPECT_TRUE(test::waitUntil([&] { return tab->copyButton()->label() == QStringLiteral("Copy"); }, 1s));
    // The second press still copies, even though it does not extend the confirmation.
    EXPECT_EQ(desktop.copied.size(), 2);

    // Clear keeps the session going: new lines appear.
    grabTab(*tab, QStringLiteral("session-running"));
    click(tab->clearButton());
    EXPECT_TRUE(state->transcript()->isEmpty());
    EXPECT_TRUE(state->session()->isRunning());
    EXPECT_EQ(tab->transcriptList()->shownRowCount(), 0);
    EXPECT_TRUE(tab->lineCountLabel()->isHidden());
    EXPECT_FALSE(tab->clearButton()->looksEnabled());
    say(Speaker::Them, QStringLiteral("Still there?"));
    EXPECT_EQ(tab->transcriptList()->shownRowCount(), 1);
    EXPECT_TRUE(tab->clearButton()->looksEnabled());

    // Finalizing: Clear is off although there is something to clear.
    driver->stopHeld();
    EXPECT_FALSE(tab->clearButton()->looksEnabled());
    driver->answerDebrief();
    EXPECT_TRUE(tab->clearButton()->looksEnabled());
}

TEST_F(SessionTabTest, TheListKeepsTheNewest300WhileTheCountSaysAll)
{
    state->session()->startSession();
    auto tab = makeTab();
    for (int i = 0; i < 302; ++i)
        say(i % 2 ? Speaker::Them : Speaker::Me, QStringLiteral("Line %1").arg(i));
    EXPECT_EQ(tab->lineCountLabel()->text(), QStringLiteral("302"));
    ASSERT_EQ(tab->transcriptList()->shownRowCount(), 300);
    EXPECT_EQ(tab->transcriptList()->shownUtterance(0).text, QStringLiteral("Line 2"));
    EXPECT_EQ(tab->transcriptList()->shownUtterance(299).text, QStringLiteral("Line 301"));
    // The copied text holds all 302 lines joined with 301 newlines and none at the end.
    EXPECT_EQ(SessionTab::transcriptText(*state).count(QLatin1Char('\n')), 301) << "copy takes every line";
}

TEST_F(SessionTabTest, TheHUDButtonAndTheHotKeyShareOneSwitch)
{
    auto tab = makeTab();
    EXPECT_EQ(tab->hudButton()->label(), QStringLiteral("Hide HUD"));
    EXPECT_EQ(tab->hudButton()->iconName(), QStringLiteral("rectangle.slash"));
    click(tab->hudButton());
    EXPECT_FALSE(state->hudVisible());
    EXPECT_EQ(tab->hudButton()->label(), QStringLiteral("Show HUD"));
    EXPECT_EQ(tab->hudButton()->iconName(), QStringLiteral("rectangle"));
    // Set directly on the state, the way the hot key does, and the button follows.
    state->setHudVisible(true); // as the hot key does
    EXPECT_EQ(tab->hudButton()->label(), QStringLiteral("Hide HUD"));
}

TEST_F(SessionTabTest, LooksLikeTheSessionTab)
{
    {
        permissions.systemAudio = false;
        // An error the last session left.
        driver->sessionError(QStringLiteral("The speech service refused the key."));
        state->session()->stopSession();
        // Waits until stopping has finished so the error is still there when the tab is built at
        // rest.
        ASSERT_TRUE(test::waitUntil([&] { return !state->session()->isFinalizing(); }));
        // Registers every hot key so the idle guide shows all its key caps in the picture.
        state->setRegisteredHotKeys(AppState::HotKey::ToggleHUD | AppState::HotKey::DebugMenu |
                                    AppState::HotKey::Rebuild | AppState::HotKey::Ask);
        auto tab = makeTab();
        grabTab(*tab, QStringLiteral("session-idle"));
    }
    permissions.systemAudio = true;
    // Clears the error so the second picture shows the saved banner without it.
    state->session()->setLastError(std::nullopt);
    SessionSummary summary;
    summary.overall = QStringLiteral("A productive call: the pilot goes ahead.");
    summary.topics = {QStringLiteral("Budget"), QStringLiteral("Timeline")};
    summary.language = QStringLiteral("English");
    driver->say({Utterance::make(Speaker::Me, QStringLiteral("Shall we start?"), clock.wallNow()),
                 Utterance::make(Speaker::Them, QStringLiteral("Yes."), clock.wallNow())});
    // Stopping with a debrief reply produces both a summary card and a PDF.
    driver->stop(test::debriefReply(summary));
    ASSERT_TRUE(state->session()->lastSavedPDF().has_value());
    auto tab = makeTab();
    grabTab(*tab, QStringLiteral("session-saved"));
    EXPECT_NE(tab->summaryCard(), nullptr);
}

} // namespace

namespace {

TEST_F(SessionTabTest, TheGuideNamesTheTrayIconOnlyWhereThereIsOne)
{
    auto tab = makeTab();
    EXPECT_FALSE(state->trayIconShown());
    EXPECT_EQ(tab->startStepLabel()->text(),
              QStringLiteral("Here or in the HUD. Keep using Zoom / Meet / Teams as usual."));
    state->setTrayIconShown(true);
    EXPECT_EQ(tab->startStepLabel()->text(),
              QStringLiteral("Here, in the HUD, or from the tray icon. Keep using Zoom / Meet / Teams as usual."));
    state->setTrayIconShown(false);
    // Hiding the tray icon again removes the tray wording.
    EXPECT_FALSE(tab->startStepLabel()->text().contains(QStringLiteral("tray")));
}

TEST_F(SessionTabTest, TheGuideNamesOnlyTheHotKeysTheShellRegistered)
{
    using Key = AppState::HotKey;
    const QString hide = ShortcutKeys::text(ShortcutKeys::toggleHUD());
    const QString ask = ShortcutKeys::text(ShortcutKeys::askAnything());
    const QString rebuild = ShortcutKeys::text(ShortcutKeys::reapplyStealth());
    auto tab = makeTab();
    // isVisibleTo the tab, because the tab is never shown and isVisible would be false for every
    // cap.
    const auto shownCaps = [&] {
        QStringList caps;
        for (const KeyCap* cap : tab->idleGuide()->findChildren<KeyCap*>()) {
            if (cap->isVisibleTo(tab.get()))
                caps.append(cap->keys());
        }
        return caps;
    };
    const struct {
        const char* what;
        AppState::HotKeys registered;
        QStringList caps;
    } cases[] = {
        {"all four", Key::ToggleHUD | Key::DebugMenu | Key::Rebuild | Key::Ask, {hide, ask, rebuild}},
        {"the ask key held by another program", Key::ToggleHUD | Key::DebugMenu | Key::Rebuild, {hide, rebuild}},
        {"only the debug key, which the guide does not name", Key::DebugMenu, {}},
        {"none (Wayland)", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state->setRegisteredHotKeys(c.registered);
        // Only registered keys get a cap; the debug menu key never gets one.
        EXPECT_EQ(shownCaps(), c.caps);
        // With no key to name, the legend goes with the line above it.
        EXPECT_EQ(tab->hotKeyLegend()->isVisibleTo(tab.get()), !c.caps.isEmpty());
    }
}

// The button's tint follows the tab's palette, changing to the other readableGreen variant when
// the palette changes on the same tab.
TEST_F(SessionTabTest, OpenPDFDebriefIsTheReadableGreenOfEitherPalette)
{
    auto tab = makeTab();
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    tab->setPalette(light);
    EXPECT_EQ(tab->openPDFButton()->tint(), Theme::readableGreen(false));
    DarkPalette::apply(tab.get());
    EXPECT_EQ(tab->openPDFButton()->tint(), Theme::readableGreen(true));
}

} // namespace

namespace {

// The WCAG contrast of a button's label colour against what is painted behind the label: the button's
// own fill over the banner's tint over the window, read back from the screen picture beside the label.
double paintedContrast(QWidget& window, ChipButton& button)
{
    const QImage picture = window.grab().toImage();
    // A point 4 px in from the button's left edge at mid-height, in window coordinates, taken as
    // the colour behind the label.
    const QPoint beside = button.mapTo(&window, QPoint(4, button.height() / 2));
    const QColor behind = picture.pixelColor(beside);
    return test::contrastRatio(button.foregroundColor(), behind);
}

} // namespace

TEST_F(SessionTabTest, OpenPDFReadsAtLeastFourAndAHalfToOneAgainstItsPaintedButtonOnALightAndADarkWindow)
{
    QPalette light;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    driver->say(Utterance::make(Speaker::Me, QStringLiteral("Shall we start?"), clock.wallNow()));
    driver->stop();
    // The tab is built after a PDF exists, so its Open PDF button shows from the start.
    ASSERT_TRUE(state->session()->lastSavedPDF().has_value());
    for (const auto& [palette, name] : {std::pair{DarkPalette::make(), "dark"}, std::pair{light, "light"}}) {
        SCOPED_TRACE(name);
        QWidget window;
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        // The layout parents the tab to the window, so both are deleted at the end of each
        // iteration.
        auto* layout = new QVBoxLayout(&window);
        auto* tab = new SessionTab(*state, permissions);
        layout->addWidget(tab);
        window.resize(820, 600);
        window.show();
        // Lets layout and polish run so the button is placed and painted before the pixel is read.
        QApplication::processEvents();
        ASSERT_TRUE(tab->openPDFButton()->isVisible());
        const double ratio = paintedContrast(window, *tab->openPDFButton());
        // 4.5 to 1 is the usual WCAG minimum for normal-size text.
        EXPECT_GE(ratio, 4.5) << "label " << tab->openPDFButton()->foregroundColor().name().toStdString() << " at " << ratio;
        test::saveGrab(tab->savedBanner(), QStringLiteral("saved-banner-open-pdf-") + QLatin1String(name));
    }
}
