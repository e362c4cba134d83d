/*
 * Tests the control window's settings tab over AppStates made by AppStateFixture; TabSessions adds
 * a session that can be started and stopped. make builds and hosts the tab, controls are found by
 * object name with child<>, and the tests drive them with clicks or pick. After each change,
 * fixture.stored reads the settings file back, so the checks see what was written rather than what
 * the widgets show. Changes made on the state from outside are checked to reach the controls after
 * processEvents. Some states are saved as pictures.
 */
#include "control/AdvancedSettings.h"
#include "control/SettingsTab.h"
#include "tests/control/TabSessions.h"
#include "tests/control/TabTestPick.h"
#include "tests/control/TabTestSupport.h"
#include "tests/core/AppStateFixture.h"
#include "tests/support/TestSupport.h"
#include "ui/ChoiceTexts.h"
#include "ui/Icon.h"
#include "ui/KeyCap.h"
#include "ui/SegmentedControl.h"
#include "ui/ToggleSwitch.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace ostrevane::test;

namespace {

class SettingsTabTest : public ::testing::Test {
protected:
    // Must run after any seeding, so the state reads the seeded settings.
    void make(bool withSessions = false)
    {
        // The TabSessions variant gives the state a session driver that tests reach through
        // sessions.driver.
        state = withSessions ? sessions.make(fixture) : fixture.make();
        tab = new SettingsTab(*state);
        host = hostTab(tab);
        QApplication::processEvents();
    }
    // Ends any session a test left running before the state is destroyed.
    void TearDown() override { endSessionQuietly(state.get()); }

    AppStateFixture fixture;
    TabSessions sessions; // the sessions of a state made withSessions
    std::unique_ptr<AppState> state;
    SettingsTab* tab = nullptr;
    std::unique_ptr<QWidget> host;
};

TEST_F(SettingsTabTest, ShowingTheSettingsWritesNothing)
{
    // Stored values the menus do not list select nothing, and nothing is written until the user picks.
    fixture.seed("meetingLanguage=Klingon\nsummaryLanguage=Elvish\ntranslationEnabled=true\n");
    make();
    QApplication::processEvents();
    EXPECT_EQ(child<QComboBox>(tab, "meetingLanguagePicker")->currentIndex(), -1);
    EXPECT_EQ(child<QComboBox>(tab, "summaryLanguagePicker")->currentIndex(), -1);
    // The translation menu shows English even though no translation language is stored.
    EXPECT_EQ(child<QComboBox>(tab, "translationLanguagePicker")->currentText(), QStringLiteral("English"));
    const QVariantMap stored = fixture.stored(*state);
    EXPECT_EQ(stored.value("meetingLanguage").toString(), QStringLiteral("Klingon"));
    EXPECT_EQ(stored.value("summaryLanguage").toString(), QStringLiteral("Elvish"));
    // Exactly the three seeded keys: showing the tab wrote nothing.
    EXPECT_EQ(stored.size(), 3) << stored.keys().join(',').toStdString();
    EXPECT_EQ(state->settings()->meetingLanguage(), QStringLiteral("Klingon"));
}

TEST_F(SettingsTabTest, EveryControlWritesItsSetting)
{
    make();
    auto* meeting = child<QComboBox>(tab, "meetingLanguagePicker");
    EXPECT_EQ(meeting->currentText(), QStringLiteral("Multi (auto-detect)"));
    // Multi, a divider, then the 25 names; the other menus have the names only.
    EXPECT_EQ(meeting->count(), 27);
    EXPECT_EQ(entries(child<QComboBox>(tab, "summaryLanguagePicker")), ChoiceTexts::meetingLanguages());
    EXPECT_EQ(entries(child<QComboBox>(tab, "translationLanguagePicker")), ChoiceTexts::meetingLanguages());
    EXPECT_EQ(ChoiceTexts::meetingLanguages().size(), 25);

    pick(meeting, QStringLiteral("Korean"));
    EXPECT_EQ(fixture.stored(*state).value("meetingLanguage").toString(), QStringLiteral("Korean"));
    pick(meeting, QStringLiteral("Multi (auto-detect)"));
    // The menu's "Multi (auto-detect)" is stored as "Multi".
    EXPECT_EQ(fixture.stored(*state).value("meetingLanguage").toString(), QStringLiteral("Multi"));
    pick(child<QComboBox>(tab, "summaryLanguagePicker"), QStringLiteral("Serbian"));
    EXPECT_EQ(fixture.stored(*state).value("summaryLanguage").toString(), QStringLiteral("Serbian"));

    auto* pace = child<SegmentedControl>(tab, "paceControl");
    EXPECT_EQ(pace->currentIndex(), 1);
    // Clicking in the order 0, 2, 1 changes the selection on every click and leaves the default,
    // balanced, selected at the end.
    const std::pair<int, const char*> paces[] = {{0, "frequent"}, {2, "minimal"}, {1, "balanced"}};
    for (const auto& [index, raw] : paces) {
        QTest::mouseClick(pace->segment(index), Qt::LeftButton);
        EXPECT_EQ(fixture.stored(*state).value("suggestionPace").toString(), QLatin1String(raw));
    }
    // A change made on the settings from outside moves the control.
    state->settings()->setSuggestionPace(SuggestionPace::Minimal);
    QApplication::processEvents();
    EXPECT_EQ(pace->currentIndex(), 2);
    // The minimal pace names the HUD's wand and shows it, in a font that has it.
    auto* description = child<QLabel>(tab, "paceDescription");
    const QString wand = Icon::text(QStringLiteral("wand.and.sparkles"));
    EXPECT_EQ(description->text(),
              QStringLiteral("No automatic cues. Press the wand %1 in the HUD whenever you want one.").arg(wand));
    // Checks that the label's font has a glyph for the wand icon's character.
    EXPECT_TRUE(QFontMetrics(description->font()).inFont(wand.at(0)));

    // Live translation: the row follows the switch; its values stay stored while it is off.
    auto* row = child<QWidget>(tab, "translateRow");
    // Hidden while translation is off.
    EXPECT_FALSE(row->isVisible());
    QTest::mouseClick(child<ToggleSwitch>(tab, "translationSwitch"), Qt::LeftButton);
    EXPECT_TRUE(fixture.stored(*state).value("translationEnabled").toBool());
    QApplication::processEvents();
    EXPECT_TRUE(row->isVisible());
    pick(child<QComboBox>(tab, "translationLanguagePicker"), QStringLiteral("Japanese"));
    QTest::mouseClick(child<QCheckBox>(tab, "showTranslationHUD"), Qt::LeftButton);
    EXPECT_FALSE(state->translationHUDVisible());
    saveGrab(host.get(), QStringLiteral("settings-tab"));
    QTest::mouseClick(child<ToggleSwitch>(tab, "translationSwitch"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(row->isVisible());
    // Switching translation off keeps the chosen language stored.
    EXPECT_EQ(fixture.stored(*state).value("translationLanguage").toString(), QStringLiteral("Japanese"));
    QTest::mouseClick(child<ToggleSwitch>(tab, "translationSwitch"), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(child<QComboBox>(tab, "translationLanguagePicker")->currentText(), QStringLiteral("Japanese"));
    // Switching back on restores the earlier choices instead of defaults.
    EXPECT_FALSE(child<QCheckBox>(tab, "showTranslationHUD")->isChecked());
}

TEST_F(SettingsTabTest, ARunningSessionLocksWhatItTookAtItsStart)
{
    // Built with sessions so the test can start and stop one.
    make(true);
    auto* meeting = child<QComboBox>(tab, "meetingLanguagePicker");
    auto* translation = child<ToggleSwitch>(tab, "translationSwitch");
    auto* note = child<QLabel>(tab, "translationNote");
    auto* description = child<QLabel>(tab, "paceDescription");
    const QString balanced =
        QStringLiteral("Cues every ~15 s when the conversation shifts. Default — good signal-to-noise.");
    EXPECT_TRUE(meeting->isEnabled());
    EXPECT_TRUE(translation->isEnabled());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(description->text(), balanced);

    sessions.driver->start();
    QApplication::processEvents();
    EXPECT_FALSE(meeting->isEnabled());
    EXPECT_FALSE(translation->isEnabled());
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(description->text(), balanced + QStringLiteral(" Applies from the next session."));
    // The summary language and the pace stay editable while the session runs.
    for (const char* name : {"summaryLanguagePicker", "paceControl"})
        EXPECT_TRUE(child<QWidget>(tab, name)->isEnabled()) << name;
    saveGrab(host.get(), QStringLiteral("settings-tab-running"));

    sessions.driver->stop();
    QApplication::processEvents();
    EXPECT_TRUE(meeting->isEnabled());
    EXPECT_TRUE(translation->isEnabled());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(description->text(), balanced);
}

TEST_F(SettingsTabTest, AdvancedSectionFollowsTheDebugMenuAndShortcutsAreListed)
{
    make();
    // There is no advanced section at all while the debug menu is off, not just a hidden one.
    EXPECT_EQ(tab->advancedSettings(), nullptr);
    // The offscreen platform has no X11: the note says the keys are not global here.
    ASSERT_FALSE(SettingsTab::globalHotKeysWork());
    EXPECT_NE(tab->findChild<QLabel*>(QStringLiteral("hotKeysUnavailableNote")), nullptr);

    state->settings()->setDebugMenuVisible(true);
    QApplication::processEvents();
    ASSERT_NE(tab->advancedSettings(), nullptr);
    auto* root = static_cast<QVBoxLayout*>(tab->layout());
    // The advanced section is inserted right after the shortcuts card in the tab's root layout.
    EXPECT_EQ(root->indexOf(tab->advancedSettings()), root->indexOf(child<QWidget>(tab, "shortcutsCard")) + 1);
    saveGrab(host.get(), QStringLiteral("settings-tab-advanced"));

    state->settings()->setDebugMenuVisible(false);
    QApplication::processEvents();
    // Turning the debug menu off removes the section again.
    EXPECT_EQ(tab->advancedSettings(), nullptr);
}

TEST_F(SettingsTabTest, TheShortcutsListMarksTheGlobalKeysTheShellCouldNotRegister)
{
    make();
    // One mark for each of the four global keys, in the list's order; the start/stop key works in this window
    // and has none.
    const QList<QLabel*> marks = tab->findChildren<QLabel*>(QStringLiteral("hotKeyUnavailable"));
    // Four marks, one for each global key; the start/stop row has no mark.
    ASSERT_EQ(marks.size(), 4);
    EXPECT_EQ(marks.front()->text(), QStringLiteral("Unavailable here"));
    using Key = AppState::HotKey;
    const struct {
        const char* what;
        AppState::HotKeys registered;
        QList<bool> marked; // hide HUD, ask, re-apply stealth, advanced settings
    } cases[] = {
        {"all four", Key::ToggleHUD | Key::Ask | Key::Rebuild | Key::DebugMenu, {false, false, false, false}},
        {"the ask key held by another program", Key::ToggleHUD | Key::Rebuild | Key::DebugMenu,
         {false, true, false, false}},
        {"none (Wayland, or before the shell registers them)", {}, {true, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        state->setRegisteredHotKeys(c.registered);
        QList<bool> marked;
        for (const QLabel* mark : marks)
            marked.append(mark->isVisibleTo(tab));
        EXPECT_EQ(marked, c.marked);
        // A marked row is dimmed as a disabled row is: its key cap and its description; the start/stop row
        // (the fifth) never is.
        const QList<KeyCap*> caps = child<QWidget>(tab, "shortcutsCard")->findChildren<KeyCap*>();
        ASSERT_EQ(caps.size(), 5);
        QList<bool> dimmed;
        for (const KeyCap* cap : caps)
            dimmed.append(!cap->isEnabled());
        // The four global rows are dimmed exactly where they are marked, and the start/stop row is
        // never dimmed.
        EXPECT_EQ(dimmed, c.marked + QList<bool>{false});
    }
    // Leaves only the ask key unregistered for the final picture.
    state->setRegisteredHotKeys(Key::ToggleHUD | Key::Rebuild | Key::DebugMenu);
    saveGrab(host.get(), QStringLiteral("settings-tab-ask-key-unavailable"));
}

} // namespace
