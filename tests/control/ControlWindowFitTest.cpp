// The control window in use at its smallest and its default size: the wheel never picks a value on the
// way past a menu, nothing is cut or pushed out of the window, and long texts keep whole lines.
#include "control/ControlView.h"
#include "control/ControlWindow.h"
#include "control/HistoryTab.h"
#include "control/RootView.h"
#include "control/SessionTab.h"
#include "control/StartStopButton.h"
#include "tests/control/ControlWindowFixture.h"
#include "tests/control/TabTestSupport.h"
#include "tests/support/WheelInput.h"
#include "core/AppSettings.h"
#include "core/OnDeviceModel.h"
#include "core/SessionController.h"
#include "ui/KeyCap.h"
#include "ui/LineClampLabel.h"
#include "ui/ShortcutKeys.h"
#include "ui/ChipButton.h"
#include "ui/SplitRowLayout.h"
#include "ui/WheelSafeComboBox.h"

#include <QAbstractItemView>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

using namespace ostrevane;
using namespace ostrevane::test;

namespace {

class ControlWindowFitTest : public ControlWindowTest {
protected:
    ControlView* openWindow(QSize size)
    {
        // Marked before the window exists, so the window is created with onboarding already done
        // and its root view can hand back the control view that every test works on.
        state->settings()->setOnboardingCompleted(true);
        window = show(std::make_unique<ControlWindow>(*state), size);
        settle();
        return window->rootView()->controlView();
    }

    // Flushes posted events and pending layout requests four times over, since one layout pass can
    // post another (a wrapped label's height depends on the width it was just given); a single
    // round may leave geometry unsettled. Four is a fixed bound, not a wait for stability.
    static void settle()
    {
        for (int round = 0; round < 4; ++round) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    }

    // Looks the scroll area up by object name; if no child carries that name it returns null, and
    // callers dereference it without checking.
    QScrollArea* pageScroll(ControlView* view) { return view->findChild<QScrollArea*>(QStringLiteral("pageScroll")); }

    // Syncs first so pending writes reach the file before it is read. An unreadable file yields
    // empty bytes, so the before-and-after comparisons rely on both reads succeeding to mean
    // anything.
    QByteArray storedSettings()
    {
        state->settingsStore().sync();
        QFile file(state->settingsStore().fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Everything a tab shows fits the page's width: the page is no wider than the scroll area shows, and no
    // button or key cap is squeezed below the size its label needs.
    void expectFits(ControlView* view, const QString& where)
    {
        // Tags every failure below with the tab and size name, since one test calls this for many
        // pages.
        SCOPED_TRACE(where.toStdString());
        settle();
        QScrollArea* scroll = pageScroll(view);
        QWidget* page = view->currentPage();
        // The scrolled widget being no wider than the viewport means nothing needs horizontal
        // scrolling.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << "the page is wider than the window";
        const int right = scroll->viewport()->width();
        for (QWidget* widget : page->findChildren<QWidget*>()) {
            // isVisibleTo tests visibility relative to the page, not whether the widget is
            // scrolled into view, so content below the fold is still checked.
            if (!widget->isVisibleTo(page))
                continue;
            // QRect::right() is left plus width minus one, so a widget reaching exactly the
            // viewport edge passes: at x 400 with width 100 in a 500 px viewport, right() is 499.
            const QRect inViewport(widget->mapTo(scroll->viewport(), QPoint()), widget->size());
            // Only chip buttons and key caps get the size-hint and right-edge checks; other
            // widgets may shrink or be clipped.
            const bool button = qobject_cast<ChipButton*>(widget) || qobject_cast<KeyCap*>(widget);
            if (button) {
                EXPECT_GE(widget->width(), widget->sizeHint().width()) << widget->objectName().toStdString();
                EXPECT_LE(inViewport.right(), right) << widget->objectName().toStdString();
            }
            if (auto* label = qobject_cast<LineClampLabel*>(widget)) {
                // A clamp label shorter than heightForWidth at its current width has a line cut
                // off; taller is allowed here, though other tests demand exact heights.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "lines cut at top or bottom: " << label->text().toStdString();
            }
        }
    }

    // Saves a picture of the whole window under the given name.
    void grab(const QString& name) { savePng(window, name); }

    // Set by openWindow; null until a test opens the window.
    ControlWindow* window = nullptr;
};

TEST_F(ControlWindowFitTest, TheWheelOverAClosedMenuScrollsTheSettingsPageAndPicksNothing)
{
    state->settings()->setTranslationEnabled(true);
    state->settings()->setDebugMenuVisible(true);
    // Translation and the debug menu are switched on first, which is what brings the settings page
    // to six menus.
    ControlView* view = openWindow({540, 520});
    view->goTo(ControlTab::Settings);
    settle();
    QScrollArea* scroll = pageScroll(view);
    QScrollBar* bar = scroll->verticalScrollBar();
    const QList<WheelSafeComboBox*> menus = view->currentPage()->findChildren<WheelSafeComboBox*>();
    ASSERT_EQ(menus.size(), 6) << "three language menus and three model menus";
    // Raw bytes of the stored settings, compared after each wheel step to prove nothing was
    // written.
    const QByteArray before = storedSettings();

    for (WheelSafeComboBox* menu : menus) {
        SCOPED_TRACE(menu->objectName().toStdString());
        // Scrolls so the menu is on screen with up to 60 px of margin above and below, so the page
        // can still move in at least one direction.
        scroll->ensureWidgetVisible(menu, 0, 60);
        settle();
        const int index = menu->currentIndex();
        // Recorded so the scroll bar can be checked to have moved after the wheel.
        const int value = bar->value();
        // Three notches, towards whichever end the page can still move to.
        turnWheel(menu, value > 0 ? 3 : -3);
        EXPECT_EQ(menu->currentIndex(), index);
        EXPECT_NE(bar->value(), value) << "the page scrolls under the pointer";
        // The closed list must stay closed: the wheel neither opens it nor picks from it.
        EXPECT_FALSE(menu->view()->isVisible());
    }
    EXPECT_EQ(storedSettings(), before) << "the wheel wrote a setting";
    EXPECT_EQ(state->settings()->meetingLanguage(), QStringLiteral("Multi"));

    // Opened, the menu's list takes the wheel and nothing is chosen until a click.
    auto* meeting = view->currentPage()->findChild<WheelSafeComboBox*>(QStringLiteral("meetingLanguagePicker"));
    scroll->ensureWidgetVisible(meeting, 0, 60);
    settle();
    // A click opens the menu's list, which then owns the wheel.
    QTest::mouseClick(meeting, Qt::LeftButton);
    ASSERT_TRUE(meeting->view()->isVisible());
    turnWheel(meeting->view()->viewport(), -3);
    EXPECT_EQ(storedSettings(), before);
    // Escape closes the list without choosing, so the language stays as before.
    QTest::keyClick(meeting->view(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(meeting->view()->isVisible());
    EXPECT_EQ(state->settings()->meetingLanguage(), QStringLiteral("Multi"));

    // Focused (by Tab, or left focused by its closed list), the menu still lets the wheel pass: the page
    // scrolls and nothing is picked. The keys change it.
    QApplication::setActiveWindow(window);
    // Tab focus reason stands for keyboard navigation; the active window is set first so focus can
    // actually land.
    meeting->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(meeting->hasFocus());
    const int value = bar->value();
    turnWheel(meeting, value > 0 ? 2 : -2);
    EXPECT_NE(bar->value(), value) << "the page scrolls under the pointer";
    EXPECT_EQ(state->settings()->meetingLanguage(), QStringLiteral("Multi"));
    EXPECT_EQ(storedSettings(), before);
    QTest::keyClick(meeting, Qt::Key_Down);
    // The key press acts at once, with no settle, and the change is read straight from the
    // settings.
    EXPECT_EQ(state->settings()->meetingLanguage(), QStringLiteral("English")) << "past the divider, to the next name";
}

TEST_F(ControlWindowFitTest, TheStatusLineShowsTwoWholeLinesAndTheRestOnHoverAndOnStart)
{
    const QString reason = QStringLiteral(
        "could not download ggml-large-v3-turbo.bin: the server answered 503 Service Unavailable three times in a "
        "row; check the network connection, or choose the cloud engine in Settings, Advanced (end of reason)");
    // The failure is queued before Whisper is chosen, so choosing it makes the model load fail
    // with this long reason.
    recognizers->failNextWith(reason);
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    ASSERT_TRUE(modelStatusIs(ModelStatus::State::Failed));
    ControlView* view = openWindow({540, 520});
    LineClampLabel* status = view->statusLabel();
    // One line's spacing is the unit every height check below uses.
    const int line = QFontMetrics(status->font()).lineSpacing();

    for (const QSize size : {QSize(540, 520), QSize(900, 760)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        settle();
        const QStringList lines = status->shownLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_LE(lines.size(), 2);
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("Whisper failed: could")));
        // Exact height, e.g. two lines at 17 px spacing must give 34 px, so no line is half shown
        // and no blank band is left.
        EXPECT_EQ(status->height(), lines.size() * line) << "whole lines, neither cut nor padded";
        const QRect inHeader(status->mapTo(view, QPoint()), status->size());
        // The label's rectangle, mapped into the view, must lie wholly inside the view, not pushed
        // past its edge.
        EXPECT_TRUE(QRect(QPoint(), view->size()).contains(inHeader));
        EXPECT_TRUE(status->isElided());
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("…")));
        // The tooltip holds the full reason, shown by the marker at its very end.
        EXPECT_TRUE(status->toolTip().contains(QStringLiteral("(end of reason)")));
        // Start is dimmed; it says why, in full.
        EXPECT_FALSE(view->startStopButton()->isEnabled());
        EXPECT_TRUE(view->startStopButton()->toolTip().contains(QStringLiteral("(end of reason)")));
        grab(QStringLiteral("status-failed-%1").arg(size.width()));
    }

    // A short line is one line, as tall as one line: the cloud engine chosen instead.
    state->settings()->setTranscriptionMode(TranscriptionMode::Deepgram);
    settle();
    EXPECT_TRUE(view->startStopButton()->isEnabled());
    EXPECT_EQ(status->shownLines().size(), 1);
    EXPECT_EQ(status->height(), line);
    EXPECT_FALSE(status->isElided());
    EXPECT_TRUE(status->toolTip().isEmpty());
}

TEST_F(ControlWindowFitTest, EveryTabFitsTheSmallestWindowAndTheDefaultOne)
{
    // Pages with their fullest content: a running session's transcript, every settings section, a history
    // of long topics and verdicts.
    const QDateTime start = QDateTime::currentDateTime().addDays(-3);
    // Three stored sessions, matching the three rows the history tab is awaited for below.
    writeSession(*store, start, 40, 3,
                 QStringLiteral("A long verdict that goes on and on about pricing, timing, the security review and "
                                "what the customer said about the competitor, well past two lines of the row."),
                 {QStringLiteral("Pricing and packaging for the enterprise tier with annual prepay"),
                  QStringLiteral("Security questionnaire"), QStringLiteral("Timeline")});
    writeSession(*store, start.addSecs(3600), 4, 1, QStringLiteral("Short and fine."), {QStringLiteral("Hiring")});
    writeSession(*store, start.addSecs(7200), 2, 0);
    state->settings()->setTranslationEnabled(true);
    state->settings()->setDebugMenuVisible(true);
    ControlView* view = openWindow({540, 520});
    // The session starts after the window is open, so the transcript appears on a page already
    // shown.
    state->session()->startSession();
    ASSERT_TRUE(state->session()->isRunning());
    // Twelve utterances alternating speakers: even i is Me, odd i is Them.
    for (int i = 0; i < 12; ++i)
        factory->lastCallbacks.onUtterance(Utterance::make(i % 2 ? Speaker::Them : Speaker::Me,
                                                           QStringLiteral("Line %1 of the meeting, said in full.").arg(i),
                                                           QDateTime::currentDateTimeUtc()));

    for (const QSize size : {QSize(540, 520), QSize(900, 760)}) {
        window->resize(size);
        for (ControlTab tab : kAllControlTabs) {
            view->goTo(tab);
            // History loads asynchronously, so the test waits until all three rows are shown
            // before measuring.
            if (tab == ControlTab::History) {
                auto* history = qobject_cast<HistoryTab*>(view->currentPage());
                ASSERT_TRUE(waitUntil([&] { return history->loaded() && history->shownRows() == 3; }));
            }
            settle();
            // Names take the form fit-<tab number>-<width>, one per tab and window size.
            const QString name = QStringLiteral("fit-%1-%2").arg(rawValue(tab)).arg(size.width());
            expectFits(view, name);
            grab(name);
            // The whole page, what lies below the fold too.
            savePng(pageScroll(view)->widget(), name + QStringLiteral("-page"));
        }
        // The transcript's buttons go under its caption only where the row is too narrow for both.
        view->goTo(ControlTab::Session);
        settle();
        auto* header = view->currentPage()->findChild<QWidget*>(QStringLiteral("transcriptHeader"));
        ASSERT_NE(header, nullptr);
        // Expected stacked at 540 px wide and side by side at 900 px, with 600 as the dividing
        // width.
        EXPECT_EQ(static_cast<SplitRowLayout*>(header->layout())->isStacked(), size.width() < 600) << size.width();
    }
}

TEST_F(ControlWindowFitTest, HistoryRowsKeepTheirLinesWholeAndTheirButtonsReadable)
{
    // The verdict and topic each end with a marker that only the full text, never the elided one,
    // contains.
    const QString verdict = QStringLiteral(
        "Strong discovery and a clear next step, but the pricing discussion stalled when procurement asked about "
        "multi-year discounts and nobody had the numbers ready; follow up with a written offer (end of verdict)");
    const QString topic = QStringLiteral("Pricing and packaging for the enterprise tier with annual prepay and a very "
                                         "long name (end of topic)");
    writeSession(*store, QDateTime::currentDateTime().addDays(-1), 10, 2, verdict,
                 {topic, QStringLiteral("Security"), QStringLiteral("Timeline")});
    const QString json = writeSession(*store, QDateTime::currentDateTime().addDays(-2), 3, 0, QStringLiteral("Fine."));
    // Creates an empty file with the same name as the second session's JSON but a .pdf suffix.
    touch(QString(json).replace(QStringLiteral(".json"), QStringLiteral(".pdf")));
    ControlView* view = openWindow({540, 520});
    view->goTo(ControlTab::History);
    auto* history = qobject_cast<HistoryTab*>(view->currentPage());
    ASSERT_TRUE(waitUntil([&] { return history->loaded() && history->shownRows() == 2; }));
    settle();

    // value(0) yields null rather than crashing when no row exists, which the next assertion
    // catches.
    QWidget* row = history->findChildren<QWidget*>(QStringLiteral("historyRow")).value(0);
    ASSERT_NE(row, nullptr);
    auto* verdictLabel = row->findChild<LineClampLabel*>(QStringLiteral("rowVerdict"));
    auto* topicsLabel = row->findChild<LineClampLabel*>(QStringLiteral("rowTopics"));
    EXPECT_EQ(verdictLabel->shownLines().size(), 2);
    EXPECT_TRUE(verdictLabel->isElided());
    // Exactly two lines tall, so the elided verdict is neither cut nor padded.
    EXPECT_EQ(verdictLabel->height(), 2 * QFontMetrics(verdictLabel->font()).lineSpacing());
    EXPECT_TRUE(verdictLabel->toolTip().contains(QStringLiteral("(end of verdict)")));
    EXPECT_EQ(topicsLabel->shownLines().size(), 1);
    EXPECT_TRUE(topicsLabel->isElided());
    EXPECT_TRUE(topicsLabel->toolTip().contains(QStringLiteral("(end of topic)")));
    const QRect rowArea(row->mapTo(view, QPoint()), row->size());
    // Mapping the point at the label's width gives the x one past its last pixel, while
    // rowArea.right() is the row's last pixel, so the label must end strictly inside the row.
    EXPECT_LE(topicsLabel->mapTo(view, QPoint(topicsLabel->width(), 0)).x(), rowArea.right());
    // Checks every visible chip in the whole view, not only the history page, against its size
    // hint.
    for (ChipButton* button : view->findChildren<ChipButton*>()) {
        if (button->isVisible()) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->label().toStdString();
        }
    }
    expectFits(view, QStringLiteral("history"));
    grab(QStringLiteral("history-540"));

    // Wide enough, the topics show whole.
    window->resize(900, 760);
    settle();
    EXPECT_EQ(verdictLabel->shownLines().size(), 2);
    EXPECT_LE(pageScroll(view)->widget()->width(), pageScroll(view)->viewport()->width());
}

TEST_F(ControlWindowFitTest, KeysAreWrittenOneWayThroughoutTheWindow)
{
    state->settings()->setDebugMenuVisible(true);
    ControlView* view = openWindow({900, 760});
    // The five shortcut texts are the only notation any key cap may show; the first and last are
    // pinned to exact strings.
    const QStringList notation = {ShortcutKeys::text(ShortcutKeys::toggleHUD()),
                                  ShortcutKeys::text(ShortcutKeys::askAnything()),
                                  ShortcutKeys::text(ShortcutKeys::reapplyStealth()),
                                  ShortcutKeys::text(ShortcutKeys::toggleAdvanced()),
                                  ShortcutKeys::text(ShortcutKeys::startStop())};
    EXPECT_EQ(notation.first(), QStringLiteral("Ctrl+Shift+Space"));
    EXPECT_EQ(notation.last(), QStringLiteral("Ctrl+Return"));
    QStringList texts;
    for (ControlTab tab : {ControlTab::Session, ControlTab::Settings}) {
        view->goTo(tab);
        settle();
        // Only key caps on the current page are held to the notation list.
        for (KeyCap* cap : view->currentPage()->findChildren<KeyCap*>()) {
            EXPECT_TRUE(notation.contains(cap->keys())) << cap->keys().toStdString();
            texts << cap->keys();
        }
        // Tooltips and label texts are collected from every widget in the view, hidden ones
        // included, for the sign check below.
        for (QWidget* widget : view->findChildren<QWidget*>()) {
            texts << widget->toolTip();
            if (auto* label = qobject_cast<QLabel*>(widget)) {
                texts << label->text();
            }
        }
    }
    // Guards the sign check from passing vacuously: at least one collected text must name Ctrl.
    EXPECT_EQ(texts.filter(QStringLiteral("Ctrl")).size() > 0, true);
    for (const QString& text : texts) {
        // Any collected text holding one of these three code points fails.
        EXPECT_FALSE(text.contains(QChar(0x21E7)) || text.contains(QChar(0x21A9)) || text.contains(QChar(0x2318)))
            << "a key written with a sign: " << text.toStdString();
    }
}

TEST_F(ControlWindowFitTest, TheStealthHelpWrapsIntoAReadableTooltip)
{
    ControlView* view = openWindow({900, 760});
    QWidget* toggle = view->findChild<QWidget*>(QStringLiteral("stealthToggle"));
    ASSERT_NE(toggle, nullptr);
    // Shows the toggle's own tooltip at its centre, as hovering would.
    QToolTip::showText(toggle->mapToGlobal(toggle->rect().center()), toggle->toolTip(), toggle);
    QWidget* tip = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The tip is found among top-level widgets by Qt's internal class name, since QToolTip
        // exposes no handle to it.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel") && top->isVisible())
                tip = top;
        return tip != nullptr;
    }));
    // The wrapped tip stays at most 640 px wide and is taller than two lines, proving it wrapped
    // instead of running on.
    EXPECT_LE(tip->width(), 640);
    EXPECT_GT(tip->height(), 2 * toggle->fontMetrics().lineSpacing()) << "wrapped onto several lines";
    EXPECT_TRUE(static_cast<QLabel*>(tip)->text().contains(QStringLiteral("Screen capture cannot be blocked")));
    // Hidden so the tip does not linger into the next test.
    QToolTip::hideText();
}

} // namespace
