/*
 * Tests the Advanced settings section through its widgets, which are found by object name. It
 * covers the model pickers and what they write to the settings file, the engine control with the
 * on-device model's status row, and the key fields with their problem notes and save button. Each
 * test builds a fresh AppState and section through make, clicks and types with QTest, and lets
 * queued work run with processEvents. It then checks the widgets, the settings file, the HUD toast
 * and, where a test Secret Service runs, the keyring itself. The two keyring tests skip unless
 * OSTREVANE_TEST_SECRET_SERVICE is 1.
 */
#include "core/CueBoard.h"
#include "core/SecretsKeyStore.h"
#include "control/AdvancedSettings.h"
#include "engine/llm/LLMModel.h"
#include "tests/core/AppStateFixture.h"
#include "tests/control/TabSessions.h"
#include "tests/control/TabTestPick.h"
#include "tests/control/TabTestSupport.h"
#include "tests/support/TestSupport.h"
#include "ui/SegmentedControl.h"
#include "ui/ChipButton.h"
#include "ui/SymbolLabel.h"
#include "ui/Theme.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include <functional>
#include <optional>

#include <gtest/gtest.h>

using namespace ostrevane;
using namespace ostrevane::test;

namespace {

class AdvancedSettingsTest : public ::testing::Test {
protected:
    // Rebuilds in order: the host goes first since it holds the section, then the old state's
    // session is ended before that state is destroyed, then a new state is made (with sessions if
    // asked) and the section is hosted. processEvents lets queued setup settle before a test
    // looks.
    void make(bool withSessions = false)
    {
        host.reset();
        if (state)
            endSessionQuietly(state.get());
        state.reset();
        state = withSessions ? sessions.make(fixture) : fixture.make();
        section = new AdvancedSettings(*state);
        host = hostTab(section);
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // A load a test left held is released before the session ends.
        recognizers->release();
        endSessionQuietly(state.get());
    }

    AppStateFixture fixture;
    TabSessions sessions; // the sessions of a state made withSessions
    // The on-device model's loads, for a test that gives them to the fixture.
    std::shared_ptr<FakeSpeechRecognizerFactory> recognizers = std::make_shared<FakeSpeechRecognizerFactory>();
    // Replaced on each make, after the host holding the old section is gone.
    std::unique_ptr<AppState> state;
    // Points into the current host, so it is only good until the next make.
    AdvancedSettings* section = nullptr;
    std::unique_ptr<QWidget> host;
};

TEST_F(AdvancedSettingsTest, ModelPickersListTheCatalogueAndWriteOnlyWhenPicked)
{
    // The seeded summary ID is one the catalogue lacks, as the empty picker below shows.
    fixture.seed("summaryModelID=retired/model-1\n");
    make();
    const std::span<const LLMModel> catalogue = llmModelCatalogue();
    auto* suggestions = child<QComboBox>(section, "suggestionModelPicker");
    ASSERT_EQ(suggestions->count(), int(catalogue.size()));
    // Each item reads the display name, a dash and the cost note.
    EXPECT_EQ(suggestions->itemText(0), catalogue[0].displayName + QStringLiteral(" — ") + catalogue[0].costNote);
    EXPECT_EQ(suggestions->currentData().toString(), QStringLiteral("anthropic/claude-haiku-4.5"));
    EXPECT_TRUE(suggestions->currentText().startsWith(QStringLiteral("Claude Haiku 4.5 (OR) — ")));
    EXPECT_EQ(child<QComboBox>(section, "translationModelPicker")->currentData().toString(),
              QStringLiteral("google/gemini-2.5-flash-lite"));
    // An ID that matches no item leaves the picker with no selection instead of falling back to an
    // item.
    EXPECT_EQ(child<QComboBox>(section, "summaryModelPicker")->currentIndex(), -1);
    QVariantMap stored = fixture.stored(*state);
    // Only the seeded entry is in the file, so opening the section wrote nothing; the joined keys
    // show what else appeared if this fails.
    EXPECT_EQ(stored.size(), 1) << stored.keys().join(',').toStdString();

    const LLMModel& last = catalogue.back();
    // Picking an item writes its ID at once, here the last catalogue entry's.
    pick(child<QComboBox>(section, "summaryModelPicker"), last.displayName + QStringLiteral(" — ") + last.costNote);
    EXPECT_EQ(fixture.stored(*state).value("summaryModelID").toString(), last.id);
    pick(suggestions, catalogue[1].displayName + QStringLiteral(" — ") + catalogue[1].costNote);
    EXPECT_EQ(fixture.stored(*state).value("suggestionModelID").toString(), catalogue[1].id);
}

TEST_F(AdvancedSettingsTest, EngineAndModelStatus)
{
    fixture.recognizerFactory = recognizers;
    make(true);
    auto* engine = child<SegmentedControl>(section, "engineControl");
    auto* row = child<QWidget>(section, "modelStatusRow");
    auto* text = child<QLabel>(section, "modelStatusText");
    // Index 0 is the cloud engine, as the description shows; its status row stays hidden.
    EXPECT_EQ(engine->currentIndex(), 0);
    EXPECT_FALSE(row->isVisible());
    EXPECT_EQ(child<QLabel>(section, "engineDescription")->text(),
              QStringLiteral("Cloud streaming. ~250 ms first-word latency. Requires Internet."));

    QTest::mouseClick(engine->segment(1), Qt::LeftButton);
    // The click writes whisper at once; the row's visibility follows on a later event pass.
    EXPECT_EQ(fixture.stored(*state).value("transcriptionMode").toString(), QStringLiteral("whisper"));
    QApplication::processEvents();
    EXPECT_TRUE(row->isVisible());
    // Choosing the engine started the model's load (the test recognizers load at once); let it end first.
    ASSERT_TRUE(waitUntil([&] { return state->onDeviceModel()->modelStatus().isReady(); }));

    // Each status as a launch with the on-device engine chosen reaches it: before the load, while it is held,
    // and when it ends ready (at speed or slower than real time) or failed. The model is loaded once per launch.
    const auto launch = [&](const std::function<void()>& prepare, std::optional<ModelStatus::State> until) {
        // Each launch releases the recognizers and makes a new state, then runs the case's setup
        // before any load, so a hold or speed set there reaches that load. Without an until, no
        // load is asked and the status stays at its start. The widget pointers are looked up again
        // because make built a new section.
        recognizers->release();
        make(true);
        prepare();
        if (until) {
            state->loadModel();
            ASSERT_TRUE(waitUntil([&] { return state->onDeviceModel()->modelStatus().state == *until; }));
        }
        QApplication::processEvents();
        engine = child<SegmentedControl>(section, "engineControl");
        row = child<QWidget>(section, "modelStatusRow");
        text = child<QLabel>(section, "modelStatusText");
    };
    // One expected status: the row's text, its symbol's name, its color (an invalid color skips
    // the color checks) and the suffix for the saved grab's name.
    struct Case {
        std::function<void()> prepare;
        std::optional<ModelStatus::State> until;
        QString text;
        QString symbol;
        QColor color;
        QString grab;
    };
    // The factor 1.4 set in the slow case is the figure this text quotes.
    const QString slow = QStringLiteral(
        "On-device transcription runs at 1.4\u00D7 real time here: lines will lag; a smaller model keeps up");
    // In order: no load asked, a held load, a load ready at speed, a load ready at 1.4 times real
    // time, and a failed load.
    const Case cases[] = {
        {[] {}, std::nullopt, QStringLiteral("Offline model not downloaded yet"),
         QStringLiteral("icloud.and.arrow.down"), {}, QStringLiteral("0")},
        {[&] { recognizers->hold(); }, ModelStatus::State::Loading,
         QStringLiteral("Downloading Whisper… (~1.5 GB, one time)"), QStringLiteral("arrow.down.circle"),
         Theme::systemBlue(), QStringLiteral("1")},
        {[] {}, ModelStatus::State::Ready, QStringLiteral("Offline model ready"),
         QStringLiteral("checkmark.circle.fill"), Theme::systemGreen(), QStringLiteral("2")},
        {[&] { recognizers->speed = 1.4; }, ModelStatus::State::Ready, slow,
         QStringLiteral("exclamationmark.triangle.fill"), Theme::systemOrange(), QStringLiteral("2-note")},
        {[&] {
             // The speed set by the case before stays on the shared factory, so it is cleared here
             // before the failure is queued.
             recognizers->speed.reset();
             recognizers->failNextWith(QStringLiteral("model file missing"));
         },
         ModelStatus::State::Failed, QStringLiteral("Whisper failed: model file missing"),
         QStringLiteral("xmark.octagon.fill"), Theme::systemRed(), QStringLiteral("3-note")},
    };
    for (const Case& c : cases) {
        // The case's text names the failing one in the test output.
        SCOPED_TRACE(c.text.toStdString());
        launch(c.prepare, c.until);
        ASSERT_TRUE(row->isVisible());
        EXPECT_EQ(text->text(), c.text);
        auto* symbol = row->findChild<SymbolLabel*>();
        EXPECT_EQ(symbol->symbol(), c.symbol);
        // The first case has no color, so only its text and symbol are checked.
        if (c.color.isValid()) {
            EXPECT_EQ(symbol->color(), c.color);
            EXPECT_EQ(text->palette().color(QPalette::WindowText), c.color);
        }
        // Keeps an image of the host under a name ending in the case's suffix.
        saveGrab(host.get(), QStringLiteral("advanced-settings-") + c.grab);
    }

    // A running session locks the engine alone.
    launch([] {}, ModelStatus::State::Ready);
    // The driver starts a session on the state made with sessions.
    sessions.driver->start();
    QApplication::processEvents();
    EXPECT_FALSE(engine->isEnabled());
    // Every other control of the section stays usable while the session runs.
    for (const char* name : {"suggestionModelPicker", "translationModelPicker", "summaryModelPicker",
                             "openRouterKeyField", "deepgramKeyField", "saveKeysButton"})
        EXPECT_TRUE(child<QWidget>(section, name)->isEnabled()) << name;
    sessions.driver->stop();
    QApplication::processEvents();
    EXPECT_TRUE(engine->isEnabled());
    // Back to the cloud engine: the row hides again.
    QTest::mouseClick(engine->segment(0), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(row->isVisible());
}

TEST_F(AdvancedSettingsTest, KeyFieldsAreMaskedAndKeepWhatWasTypedWithoutSurroundingBlanks)
{
    // Typed text with blanks around it is kept trimmed once Return is pressed, and the field is
    // rewritten to the kept key.
    make();
    auto* openRouter = child<QLineEdit>(section, "openRouterKeyField");
    auto* deepgram = child<QLineEdit>(section, "deepgramKeyField");
    EXPECT_EQ(openRouter->echoMode(), QLineEdit::Password);
    EXPECT_EQ(deepgram->echoMode(), QLineEdit::Password);
    EXPECT_EQ(openRouter->placeholderText(), QStringLiteral("sk-or-v1-…"));
    QTest::keyClicks(openRouter, QStringLiteral(" sk-or-1 "));
    QTest::keyClick(openRouter, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(state->keys()->openRouterKey(), QStringLiteral("sk-or-1"));
    EXPECT_EQ(openRouter->text(), QStringLiteral("sk-or-1")); // the field shows the key that is kept
    // A key set on the state, not typed, also shows in its field after the event pass.
    state->keys()->setDeepgramKey(QStringLiteral("dg"));
    QApplication::processEvents();
    EXPECT_EQ(deepgram->text(), QStringLiteral("dg"));
    // Keys never go to the settings file.
    EXPECT_FALSE(fixture.stored(*state).contains(QStringLiteral("openRouterKey")));
}

TEST_F(AdvancedSettingsTest, AStoredKeyThatCannotBeUsedIsNamedUnderItsFieldUntilAnotherIsEntered)
{
    // The fake store answers the deepgram read with a key holding a line feed.
    fixture.keyStore->answers.insert_or_assign(
        QStringLiteral("deepgram"), KeyStore::ReadResult(std::optional<QString>(QStringLiteral("dg\nkey"))));
    make();
    // Keys are read asynchronously, so the note can only appear after the read ends.
    ASSERT_TRUE(waitUntil([&] { return state->keys()->apiKeysRead(); }));
    QApplication::processEvents();
    auto* problem = child<QLabel>(section, "deepgramKeyProblem");
    EXPECT_FALSE(problem->isHidden());
    EXPECT_EQ(problem->text(), QStringLiteral("The Deepgram key in the keyring has a line break or another control "
                                              "character inside, so it is not used. Enter the key again."));
    EXPECT_TRUE(child<QLabel>(section, "openRouterKeyProblem")->isHidden());
    // Typing anything new hides the note, without a save.
    QTest::keyClicks(child<QLineEdit>(section, "deepgramKeyField"), QStringLiteral("dg-new"));
    EXPECT_TRUE(problem->isHidden());
}

// A key store whose writes fail the way a locked keyring does.
class LockedKeyStore final : public KeyStore {
public:
    // Reads find no key; every write fails with the same Error.
    QCoro::Task<ReadResult> read(QString) override { co_return ReadResult(std::optional<QString>()); }
    QCoro::Task<Result<void>> write(QString, QString) override
    {
        co_return Error{QStringLiteral("Keyring"), 1, QStringLiteral("The keyring is locked.")};
    }
};

TEST_F(AdvancedSettingsTest, SaveReportsAFailingKeyStore)
{
    fixture.realKeyStore = std::make_shared<LockedKeyStore>();
    make();
    ASSERT_TRUE(waitUntil([&] { return state->keys()->apiKeysRead(); }));
    QTest::keyClicks(child<QLineEdit>(section, "openRouterKeyField"), QStringLiteral("sk-or-1"));
    QSignalSpy finished(section, &AdvancedSettings::keysSaveFinished);
    QTest::mouseClick(child<ChipButton>(section, "saveKeysButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
    // The signal's first argument is whether the save succeeded.
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys not saved: The keyring is locked."));
    EXPECT_TRUE(state->cues()->hudToastIsNotice()); // not shown with the success mark
    auto* error = child<QLabel>(section, "saveKeysError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("Keys not saved: The keyring is locked."));
    saveGrab(host.get(), QStringLiteral("advanced-settings-save-failed"));
}

TEST_F(AdvancedSettingsTest, SaveWritesToTheKeyringAndSaysSo)
{
    if (qEnvironmentVariable("OSTREVANE_TEST_SECRET_SERVICE") != QLatin1String("1"))
        GTEST_SKIP() << "needs the Secret Service of scripts/services/with-test-services";
    // A service of this process's own, so other tests in the same keyring are not disturbed.
    const SecretsStore keyring(QStringLiteral("com.dunmorra.Ostrevane.tabs-%1").arg(QCoreApplication::applicationPid()));
    // Writing an empty value clears each account first, so values left by an earlier run cannot
    // satisfy the reads below.
    for (const char* account : {"anthropic", "openrouter", "deepgram"})
        ASSERT_TRUE(run(keyring.write(QLatin1String(account), QString())).ok());
    fixture.realKeyStore = std::make_shared<SecretsKeyStore>(keyring);
    make();
    // A real keyring can be slow, so the waits here allow up to a minute.
    ASSERT_TRUE(waitUntil([&] { return state->keys()->apiKeysRead(); }, std::chrono::seconds(60)));

    QTest::keyClicks(child<QLineEdit>(section, "openRouterKeyField"), QStringLiteral("sk-or-v1-abc"));
    QTest::keyClicks(child<QLineEdit>(section, "deepgramKeyField"), QStringLiteral("dg-key"));
    QSignalSpy finished(section, &AdvancedSettings::keysSaveFinished);
    QTest::mouseClick(child<ChipButton>(section, "saveKeysButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, std::chrono::seconds(60)));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys saved"));
    EXPECT_FALSE(child<QLabel>(section, "saveKeysError")->isVisible());
    EXPECT_EQ(run(keyring.read(QStringLiteral("openrouter"))).value(), QStringLiteral("sk-or-v1-abc"));
    EXPECT_EQ(run(keyring.read(QStringLiteral("deepgram"))).value(), QStringLiteral("dg-key"));

    // Emptied fields remove their entries.
    child<QLineEdit>(section, "deepgramKeyField")->selectAll();
    QTest::keyClick(child<QLineEdit>(section, "deepgramKeyField"), Qt::Key_Delete);
    QTest::mouseClick(child<ChipButton>(section, "saveKeysButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, std::chrono::seconds(60)));
    // The entry is gone, not kept as an empty string.
    EXPECT_EQ(run(keyring.read(QStringLiteral("deepgram"))).value(), std::nullopt);
    // Cleared again at the end so these accounts are not left in the keyring.
    for (const char* account : {"anthropic", "openrouter", "deepgram"})
        run(keyring.write(QLatin1String(account), QString()));
}

// Pastes `text` into the field as the user would: select what is there, then Ctrl+V.
void paste(QLineEdit* field, const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
    field->setFocus();
    // Selecting first makes the paste replace the field's text instead of inserting into it.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QApplication::processEvents(); // the field follows the key on a later pass
}

TEST_F(AdvancedSettingsTest, PastedKeysAreStoredWithoutTheirLineEndAndARefusedOneIsNamedBesideItsField)
{
    if (qEnvironmentVariable("OSTREVANE_TEST_SECRET_SERVICE") != QLatin1String("1"))
        GTEST_SKIP() << "needs the Secret Service of scripts/services/with-test-services";
    const SecretsStore keyring(QStringLiteral("com.dunmorra.Ostrevane.paste-%1").arg(QCoreApplication::applicationPid()));
    for (const char* account : {"anthropic", "openrouter", "deepgram"})
        ASSERT_TRUE(run(keyring.write(QLatin1String(account), QString())).ok());
    fixture.realKeyStore = std::make_shared<SecretsKeyStore>(keyring);
    make();
    host->show();
    ASSERT_TRUE(waitUntil([&] { return state->keys()->apiKeysRead(); }, std::chrono::seconds(60)));
    auto* openRouter = child<QLineEdit>(section, "openRouterKeyField");
    auto* deepgram = child<QLineEdit>(section, "deepgramKeyField");
    auto* openRouterProblem = child<QLabel>(section, "openRouterKeyProblem");
    auto* deepgramProblem = child<QLabel>(section, "deepgramKeyProblem");
    QSignalSpy finished(section, &AdvancedSettings::keysSaveFinished);
    auto save = [&] {
        // Counts the signals seen before the click, so each call waits for its own save and not an
        // earlier one.
        const qsizetype before = finished.count();
        QTest::mouseClick(child<ChipButton>(section, "saveKeysButton"), Qt::LeftButton);
        return waitUntil([&] { return finished.count() == before + 1; }, std::chrono::seconds(60));
    };

    // Copied with a line end, a tab, blanks: the keys are what reaches the keyring, and the fields show them.
    paste(openRouter, QStringLiteral("sk-or-v1-abc\n"));
    paste(deepgram, QStringLiteral("\tdg-key  \r\n"));
    EXPECT_EQ(openRouter->text(), QStringLiteral("sk-or-v1-abc"));
    EXPECT_EQ(deepgram->text(), QStringLiteral("dg-key"));
    ASSERT_TRUE(save());
    EXPECT_TRUE(finished.last().at(0).toBool());
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys saved"));
    EXPECT_EQ(run(keyring.read(QStringLiteral("openrouter"))).value(), QStringLiteral("sk-or-v1-abc"));
    EXPECT_EQ(run(keyring.read(QStringLiteral("deepgram"))).value(), QStringLiteral("dg-key"));
    EXPECT_FALSE(openRouterProblem->isVisible());

    // A control character inside: refused, named under its own field, and the save does not claim success.
    paste(openRouter, QStringLiteral("sk-or-v1-\u0007def"));
    paste(deepgram, QStringLiteral("dg-next"));
    QApplication::processEvents();
    const QString problem = QStringLiteral("The OpenRouter key has a line break or another control character inside, "
                                           "so it is neither used nor saved. Paste the key again without it.");
    EXPECT_TRUE(openRouterProblem->isVisible());
    EXPECT_EQ(openRouterProblem->text(), problem);
    EXPECT_FALSE(deepgramProblem->isVisible());
    ASSERT_TRUE(save());
    // The save reports failure even though the deepgram key was written.
    EXPECT_FALSE(finished.last().at(0).toBool());
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys not saved: ") + problem);
    // The keyring still holds the earlier OpenRouter key, since the refused one was not written.
    EXPECT_EQ(run(keyring.read(QStringLiteral("openrouter"))).value(), QStringLiteral("sk-or-v1-abc"));
    EXPECT_EQ(run(keyring.read(QStringLiteral("deepgram"))).value(), QStringLiteral("dg-next"));
    saveGrab(host.get(), QStringLiteral("advanced-settings-key-refused"));

    // Pasted again without it: the note goes and the save is whole.
    paste(openRouter, QStringLiteral(" sk-or-v1-def"));
    QApplication::processEvents();
    EXPECT_FALSE(openRouterProblem->isVisible());
    ASSERT_TRUE(save());
    EXPECT_EQ(state->cues()->hudToast(), QStringLiteral("Keys saved"));
    EXPECT_EQ(run(keyring.read(QStringLiteral("openrouter"))).value(), QStringLiteral("sk-or-v1-def"));
    // The accounts are cleared again so none of these keys stays in the keyring.
    for (const char* account : {"anthropic", "openrouter", "deepgram"})
        run(keyring.write(QLatin1String(account), QString()));
}

} // namespace
