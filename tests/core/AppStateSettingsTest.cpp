#include "core/AppState.h"
#include "ui/Bindings.h"
#include "core/ApiKeys.h"
#include "core/AppSettings.h"
#include "core/MeetingBrief.h"

#include "tests/core/AppStateFixture.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/FakeCaptures.h"
#include "tests/support/FakeSpeechRecognizer.h"
#include "tests/support/FakeTranscriptionEngine.h"
#include "tests/support/PlaceholderReports.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

// One setting: its key (also its property's name), its built-in default, another value, and how each is
// stored as text.
struct SettingCase {
    const char* key;
    QVariant builtIn;
    QString storedBuiltIn;
    QVariant other;
    QString storedOther;
};

const std::vector<SettingCase>& settingCases()
{
    static const std::vector<SettingCase> cases{
        {"stealthMode", false, "false", true, "true"},
        {"onboardingCompleted", false, "false", true, "true"},
        {"debugMenuVisible", false, "false", true, "true"},
        {"suggestionModelID", QStringLiteral("anthropic/claude-haiku-4.5"), "anthropic/claude-haiku-4.5",
         QStringLiteral("openai/gpt-5-mini"), "openai/gpt-5-mini"},
        {"translationModelID", QStringLiteral("google/gemini-2.5-flash-lite"), "google/gemini-2.5-flash-lite",
         QStringLiteral("x/y"), "x/y"},
        {"summaryModelID", QStringLiteral("anthropic/claude-sonnet-4.6"), "anthropic/claude-sonnet-4.6",
         QStringLiteral("a/b"), "a/b"},
        {"summaryLanguage", QStringLiteral("English"), "English", QStringLiteral("Italiano"), "Italiano"},
        {"meetingLanguage", QStringLiteral("Multi"), "Multi", QStringLiteral("German"), "German"},
        {"translationEnabled", false, "false", true, "true"},
        {"translationLanguage", QStringLiteral("English"), "English", QStringLiteral("Español"), "Español"},
        {"suggestionPace", QVariant::fromValue(SuggestionPace::Balanced), "balanced",
         QVariant::fromValue(SuggestionPace::Minimal), "minimal"},
        {"transcriptionMode", QVariant::fromValue(TranscriptionMode::Deepgram), "deepgram",
         QVariant::fromValue(TranscriptionMode::Whisper), "whisper"},
        {"meetingTopic", QString(), "", QStringLiteral("Pricing, Q3"), "Pricing, Q3"},
        {"meetingParticipants", QString(), "", QStringLiteral("  Ana; Bo  "), "  Ana; Bo  "},
        {"meetingContext", QString(), "", QStringLiteral("Goal:\n\tclose = yes\n[not a group]"),
         "Goal:\n\tclose = yes\n[not a group]"},
        {"meetingAttachmentName", QString(), "", QStringLiteral("plan \"v2\".pdf"), "plan \"v2\".pdf"},
        {"meetingAttachmentText", QString(), "", QStringLiteral("Revenue up 😀 #1 ; done\\n"),
         "Revenue up 😀 #1 ; done\\n"},
    };
    return cases;
}

// The object that holds a setting: the meeting brief's fields, or the settings.
QObject* ownerOf(const AppState& state, const char* key)
{
    const QLatin1String name(key);
    if (name.startsWith(QLatin1String("meeting")) && name != QLatin1String("meetingLanguage"))
        return state.brief();
    return state.settings();
}

// What the store holds for a setting right now, before anything reaches the disk; the attached document's
// text is written to its own file at once.
QString heldNow(AppState& state, const test::AppStateFixture& f, const char* key)
{
    if (QLatin1String(key) != QLatin1String("meetingAttachmentText"))
        return state.settingsStore().value(QLatin1String(key)).toString();
    QFile file(f.attachmentTextPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void forget(AppState& state, const test::AppStateFixture& f, const char* key)
{
    state.settingsStore().remove(QLatin1String(key));
    QFile::remove(f.attachmentTextPath());
}

QMetaProperty propertyOf(const QObject& owner, const char* name)
{
    const int index = owner.metaObject()->indexOfProperty(name);
    EXPECT_GE(index, 0) << name;
    return owner.metaObject()->property(index);
}

// Gives the fixture sessions built from scripted parts over fake captures, with placeholder reports.
struct ScriptedSessions {
    explicit ScriptedSessions(test::AppStateFixture& f)
    {
        f.captures = captures;
        f.sessionFactory = factory;
        f.renderReport = test::placeholderReportRenderer();
    }
    std::shared_ptr<test::FakeCaptureFactory> captures = std::make_shared<test::FakeCaptureFactory>();
    std::shared_ptr<test::ScriptedSessionFactory> factory =
        std::make_shared<test::ScriptedSessionFactory>(captures, Clock::system());
};

test::FakeSpeechRecognizerFactory& recognizersOf(const test::AppStateFixture& f)
{
    return static_cast<test::FakeSpeechRecognizerFactory&>(*f.recognizerFactory);
}

QCoro::Task<> waitAt(test::Gate& gate)
{
    co_await gate.wait();
}

} // namespace

TEST(AppStateSettings, FirstLaunchHasTheBuiltInDefaultsAndWritesNothing)
{
    test::AppStateFixture f;
    auto state = f.make();
    for (const SettingCase& c : settingCases())
        EXPECT_EQ(ownerOf(*state, c.key)->property(c.key), c.builtIn) << c.key;
    EXPECT_TRUE(state->hudVisible());
    EXPECT_TRUE(state->translationHUDVisible());
    EXPECT_EQ(state->onDeviceModel()->modelStatus(), ModelStatus::idle());
    EXPECT_EQ(state->session()->status(), QStringLiteral("Idle"));
    EXPECT_EQ(state->session()->sessionElapsedLabel(), QStringLiteral("00:00"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.stored(*state).isEmpty());
}

TEST(AppStateSettings, EveryAssignmentIsStoredAtOnceUnderItsOwnNameEvenWhenUnchanged)
{
    test::AppStateFixture f;
    auto state = f.make();
    for (const SettingCase& c : settingCases()) {
        SCOPED_TRACE(c.key);
        QObject* owner = ownerOf(*state, c.key);
        const QMetaProperty property = propertyOf(*owner, c.key);
        ASSERT_TRUE(property.hasNotifySignal());
        QSignalSpy notified(owner, property.notifySignal());

        // The value it already has: written all the same, and announced.
        ASSERT_TRUE(owner->setProperty(c.key, c.builtIn));
        EXPECT_EQ(heldNow(*state, f, c.key), c.storedBuiltIn);
        EXPECT_EQ(f.stored(*state).value(QLatin1String(c.key)).toString(), c.storedBuiltIn);
        EXPECT_EQ(notified.count(), 1);

        // The same value again after the stored one went away: written again.
        forget(*state, f, c.key);
        ASSERT_TRUE(owner->setProperty(c.key, c.builtIn));
        EXPECT_EQ(heldNow(*state, f, c.key), c.storedBuiltIn);

        ASSERT_TRUE(owner->setProperty(c.key, c.other));
        EXPECT_EQ(owner->property(c.key), c.other);
        EXPECT_EQ(f.stored(*state).value(QLatin1String(c.key)).toString(), c.storedOther);
        EXPECT_EQ(notified.count(), 3);
    }

    // Every other value comes back on the next launch.
    state.reset();
    auto relaunched = f.make();
    for (const SettingCase& c : settingCases())
        EXPECT_EQ(ownerOf(*relaunched, c.key)->property(c.key), c.other) << c.key;
}

TEST(AppStateSettings, LoadedValuesAreNeverWrittenBack)
{
    test::AppStateFixture f;
    // Forms that would change if read and written back.
    f.seed("suggestionPace=Balanced\ntranscriptionMode=Whisper\nstealthMode=1\nsuggestionModelID=\n");
    auto state = f.make();
    QCoreApplication::processEvents();
    const QVariantMap stored = f.stored(*state);
    EXPECT_EQ(stored.size(), 4);
    EXPECT_EQ(stored.value("suggestionPace").toString(), QStringLiteral("Balanced"));
    EXPECT_EQ(stored.value("transcriptionMode").toString(), QStringLiteral("Whisper"));
    EXPECT_EQ(stored.value("stealthMode").toString(), QStringLiteral("1"));
    EXPECT_EQ(stored.value("suggestionModelID").toString(), QString());
}

TEST(AppStateSettings, ReadingRules)
{
    struct Case {
        QByteArray ini;
        std::function<bool(const AppState&)> check;
        const char* what;
    };
    const std::vector<Case> cases{
        {"suggestionPace=frequent", [](const AppState& s) { return s.settings()->suggestionPace() == SuggestionPace::Frequent; },
         "pace frequent"},
        {"suggestionPace=minimal", [](const AppState& s) { return s.settings()->suggestionPace() == SuggestionPace::Minimal; },
         "pace minimal"},
        {"suggestionPace=Balanced", [](const AppState& s) { return s.settings()->suggestionPace() == SuggestionPace::Balanced; },
         "pace compared case-sensitively"},
        {"suggestionPace=Minimal", [](const AppState& s) { return s.settings()->suggestionPace() == SuggestionPace::Balanced; },
         "pace Minimal is not minimal"},
        {"suggestionPace=fast", [](const AppState& s) { return s.settings()->suggestionPace() == SuggestionPace::Balanced; },
         "unknown pace"},
        {"suggestionPace=", [](const AppState& s) { return s.settings()->suggestionPace() == SuggestionPace::Balanced; },
         "empty pace"},
        {"transcriptionMode=whisper",
         [](const AppState& s) { return s.settings()->transcriptionMode() == TranscriptionMode::Whisper; }, "engine whisper"},
        {"transcriptionMode=Whisper",
         [](const AppState& s) { return s.settings()->transcriptionMode() == TranscriptionMode::Deepgram; },
         "engine compared case-sensitively"},
        {"transcriptionMode=on-device",
         [](const AppState& s) { return s.settings()->transcriptionMode() == TranscriptionMode::Deepgram; }, "unknown engine"},
        {"suggestionModelID=", [](const AppState& s) { return s.settings()->suggestionModelID().isEmpty(); },
         "a stored empty model id stays empty"},
        {"summaryModelID=\"\"", [](const AppState& s) { return s.settings()->summaryModelID().isEmpty(); },
         "a quoted empty model id stays empty"},
        {"translationModelID=@ByteArray(abc)",
         [](const AppState& s) { return s.settings()->translationModelID() == QStringLiteral("google/gemini-2.5-flash-lite"); },
         "a value that is not text gives the default"},
        {"meetingTopic=a, b", [](const AppState& s) { return s.brief()->meetingTopic().isEmpty(); },
         "an unquoted list is not text"},
        {"meetingLanguage=42", [](const AppState& s) { return s.settings()->meetingLanguage() == QStringLiteral("42"); },
         "digits are text"},
        {"stealthMode=false", [](const AppState& s) { return !s.settings()->stealthMode(); }, "stored false"},
        {"stealthMode=true\ntranslationEnabled=1\nonboardingCompleted=0",
         [](const AppState& s) { return s.settings()->stealthMode() && s.settings()->translationEnabled() && !s.settings()->onboardingCompleted(); },
         "Booleans"},
        {"hudVisible=false\ntranslationHUDVisible=false",
         [](const AppState& s) { return s.hudVisible() && s.translationHUDVisible(); },
         "panel flags are not settings"},
    };
    for (const Case& c : cases) {
        test::AppStateFixture f;
        f.seed(c.ini + "\n");
        auto state = f.make();
        EXPECT_TRUE(c.check(*state)) << c.what;
    }
}

TEST(AppStateSettings, PanelFlagsAndLiveFieldsAreNotPersisted)
{
    test::AppStateFixture f;
    ScriptedSessions sessions(f);
    auto state = f.make();
    test::SessionDriver driver(*state, *sessions.factory);
    state->setHudVisible(false);
    state->setTranslationHUDVisible(false);
    driver.status(QStringLiteral("Listening"));
    driver.sessionError(QStringLiteral("boom"));
    state->keys()->setAnthropicKey(QStringLiteral("sk-ant-secret"));
    test::SessionDriver::loadModel(*state, recognizersOf(f));
    ASSERT_TRUE(state->onDeviceModel()->modelStatus().isReady());
    EXPECT_TRUE(f.stored(*state).isEmpty());
    test::endSessionQuietly(state.get());
    state.reset();
    auto relaunched = f.make();
    EXPECT_TRUE(relaunched->hudVisible());
    EXPECT_TRUE(relaunched->translationHUDVisible());
}

TEST(AppStateSettings, DerivedFlagsFollowTheirInputsAndAreSignalledOnEachAssignment)
{
    // The on-device model's load as it goes, to its end: ready, or failed.
    for (const std::optional<QString>& failure : {std::optional<QString>(QStringLiteral("x")), std::optional<QString>()}) {
        SCOPED_TRACE(failure ? "failed" : "ready");
        test::AppStateFixture f;
        auto state = f.make();
        ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
        QSignalSpy canStart(state->session(), &SessionController::canStartChanged);
        QSignalSpy modelStatus(state->onDeviceModel(), &OnDeviceModel::modelStatusChanged);
        int engineChoices = 0;
        // The cloud engine does not wait for the model; the on-device one starts once it is ready.
        const auto startsWith = [&](bool onDevice) {
            state->settings()->setTranscriptionMode(TranscriptionMode::Deepgram);
            EXPECT_TRUE(state->session()->canStart());
            state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
            EXPECT_EQ(state->session()->canStart(), onDevice);
            engineChoices += 2;
        };
        test::FakeSpeechRecognizerFactory& recognizers = recognizersOf(f);
        recognizers.hold();
        if (failure)
            recognizers.failNextWith(*failure);
        EXPECT_EQ(state->onDeviceModel()->modelStatus(), ModelStatus::idle());
        startsWith(false); // choosing the on-device engine starts the model's load
        ASSERT_TRUE(test::waitUntil(
            [&] { return state->onDeviceModel()->modelStatus().state == ModelStatus::State::Loading; }));
        startsWith(false);

        recognizers.release();
        ASSERT_TRUE(test::waitUntil(
            [&] { return state->onDeviceModel()->modelStatus().state != ModelStatus::State::Loading; }));
        EXPECT_EQ(state->onDeviceModel()->modelStatus(), failure ? ModelStatus::failed(*failure) : ModelStatus::ready());
        startsWith(!failure);
        EXPECT_GE(modelStatus.count(), 2);
        EXPECT_EQ(canStart.count(), modelStatus.count() + engineChoices);
    }

    test::AppStateFixture f;
    ScriptedSessions sessions(f);
    auto state = f.make();
    test::SessionDriver driver(*state, *sessions.factory);
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    QSignalSpy canStart(state->session(), &SessionController::canStartChanged);
    QSignalSpy canAsk(state->cues(), &CueBoard::canAskChanged);

    driver.start();
    EXPECT_FALSE(state->session()->canStart());
    EXPECT_TRUE(state->cues()->canAsk());
    // Stopped with nothing said, the engine's last words still awaited: finishing, nothing to ask about.
    test::Gate lastWords;
    lastWords.close();
    const std::shared_ptr<test::FakeTranscriptionEngine> engine = sessions.factory->lastEngine.lock();
    ASSERT_TRUE(engine);
    engine->onFinish = [&lastWords] { return waitAt(lastWords); };
    state->session()->stopSession();
    ASSERT_TRUE(state->session()->isFinalizing());
    EXPECT_FALSE(state->session()->canStart());
    EXPECT_FALSE(state->cues()->canAsk());
    lastWords.open();
    ASSERT_TRUE(test::waitUntil([&] { return !state->session()->isFinalizing(); }));
    EXPECT_TRUE(state->session()->canStart());
    EXPECT_EQ(canStart.count(), 4);
    EXPECT_EQ(canAsk.count(), 2);

    // A transcript left by the last session keeps questions open until it is cleared.
    canAsk.clear();
    driver.say(Utterance::make(Speaker::Them, QStringLiteral("Hello"), QDateTime::currentDateTimeUtc()));
    driver.stop();
    EXPECT_TRUE(state->cues()->canAsk());
    state->clearSession();
    EXPECT_FALSE(state->cues()->canAsk());
    EXPECT_EQ(canAsk.count(), 4); // started, the line, stopped, cleared
}

TEST(AppStateSettings, BindingsStartWithTheCurrentValueAndDeliverLaterWhileWritesAreImmediate)
{
    test::AppStateFixture f;
    auto state = f.make();
    QObject window;
    std::vector<bool> seen;
    Bindings::subscribe(state->settings(), &window, &AppSettings::stealthModeChanged, &AppSettings::stealthMode,
                        [&](bool stealth) { seen.push_back(stealth); });
    EXPECT_TRUE(seen.empty());
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; }));
    EXPECT_EQ(seen, std::vector<bool>{false});

    state->settings()->setStealthMode(true);
    EXPECT_EQ(seen.size(), 1u); // not yet
    EXPECT_EQ(state->settingsStore().value(QStringLiteral("stealthMode")).toBool(), true);
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen.back(), true);

    // A state that goes away before delivery delivers nothing.
    state->settings()->setStealthMode(false);
    state.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 2u);
}

TEST(AppStateSettings, TheOwnedObjectsAreConstantPropertiesOfTheState)
{
    test::AppStateFixture f;
    auto state = f.make();
    for (const char* name : {"settings", "brief", "keys", "onDeviceModel", "session", "cues", "live", "transcript",
                             "suggestions", "translations"}) {
        SCOPED_TRACE(name);
        const QMetaProperty property = propertyOf(*state, name);
        EXPECT_TRUE(property.isConstant());
        QObject* owned = state->property(name).value<QObject*>();
        ASSERT_NE(owned, nullptr);
        EXPECT_EQ(owned->parent(), state.get());
    }
}
