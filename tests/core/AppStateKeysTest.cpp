#include "core/AppState.h"
#include "core/ApiKeys.h"
#include "core/SecretsKeyStore.h"
#include "core/SessionController.h"

#include "engine/llm/LLMClient.h"
#include "engine/llm/RelaySigning.h"

#include "tests/core/AppStateFixture.h"
#include "tests/core/ScriptedSessionFactory.h"
#include "tests/core/SessionDriver.h"
#include "tests/support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

Error lockedKeyring()
{
    return Error{QStringLiteral("SecretsStore"), 2, QStringLiteral("The keyring is locked.")};
}

} // namespace

TEST(AppStateKeys, ReadAtStartInOrderTellingAKeyFromNoKeyFromAFailedRead)
{
    test::AppStateFixture f;
    f.keyStore->answers.insert_or_assign(QStringLiteral("anthropic"), std::optional<QString>(QStringLiteral("sk-ant-1")));
    f.keyStore->answers.insert_or_assign(QStringLiteral("openrouter"), lockedKeyring());
    // "deepgram" has no item.
    auto state = f.make();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    EXPECT_EQ(f.keyStore->reads,
              (QStringList{QStringLiteral("anthropic"), QStringLiteral("openrouter"), QStringLiteral("deepgram")}));

    EXPECT_EQ(state->keys()->anthropicKey(), QStringLiteral("sk-ant-1"));
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::Anthropic).read, ApiKeyState::Read::Found);
    EXPECT_EQ(state->keys()->openRouterKey(), QString());
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::OpenRouter),
              (ApiKeyState{ApiKeyState::Read::Failed, QStringLiteral("The keyring is locked."), false, {}}));
    EXPECT_EQ(state->keys()->deepgramKey(), QString());
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::Deepgram).read, ApiKeyState::Read::Absent);
    // Reading is not changing: nothing is to be written back, least of all over the unreadable key.
    EXPECT_TRUE(state->keys()->changedApiKeys().isEmpty());
    EXPECT_TRUE(f.keyStore->writes.isEmpty());
    EXPECT_TRUE(f.stored(*state).isEmpty());
}

TEST(AppStateKeys, StartDoesNotWaitForTheStoreAndAKeyTypedMeanwhileWins)
{
    test::AppStateFixture f;
    f.keyStore->hold();
    f.keyStore->answers.insert_or_assign(QStringLiteral("anthropic"), std::optional<QString>(QStringLiteral("stored-anthropic")));
    f.keyStore->answers.insert_or_assign(QStringLiteral("deepgram"), std::optional<QString>(QStringLiteral("stored-deepgram")));
    auto state = f.make();
    QSignalSpy finished(state->keys(), &ApiKeys::apiKeysReadFinished);
    EXPECT_FALSE(state->keys()->apiKeysRead());
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::Anthropic).read, ApiKeyState::Read::Pending);
    EXPECT_EQ(state->keys()->anthropicKey(), QString());

    state->keys()->setDeepgramKey(QStringLiteral("typed-deepgram"));
    QSignalSpy deepgramChanged(state->keys(), &ApiKeys::deepgramKeyChanged);
    QSignalSpy anthropicChanged(state->keys(), &ApiKeys::anthropicKeyChanged);
    while (f.keyStore->waiting() > 0)
        f.keyStore->releaseAll();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(state->keys()->anthropicKey(), QStringLiteral("stored-anthropic"));
    EXPECT_EQ(anthropicChanged.count(), 1);
    EXPECT_EQ(state->keys()->deepgramKey(), QStringLiteral("typed-deepgram"));
    EXPECT_EQ(deepgramChanged.count(), 0);
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::Deepgram).read, ApiKeyState::Read::Found);
    EXPECT_EQ(state->keys()->changedApiKeys(), QList<ApiKey>{ApiKey::Deepgram});
}

TEST(AppStateKeys, AssignmentsMarkAKeyChangedUntilItIsSaved)
{
    test::AppStateFixture f;
    f.keyStore->answers.insert_or_assign(QStringLiteral("openrouter"), lockedKeyring());
    auto state = f.make();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    QSignalSpy stateChanged(state->keys(), &ApiKeys::apiKeyStateChanged);

    ASSERT_TRUE(state->keys()->setProperty("openRouterKey", QStringLiteral("sk-or-new")));
    state->keys()->setAnthropicKey(QString()); // clearing is a change too
    EXPECT_EQ(state->keys()->apiKey(ApiKey::OpenRouter), QStringLiteral("sk-or-new"));
    EXPECT_EQ(state->keys()->changedApiKeys(), (QList<ApiKey>{ApiKey::Anthropic, ApiKey::OpenRouter}));
    // The failed read stays known; a later writer decides by the change, not by the read.
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::OpenRouter).read, ApiKeyState::Read::Failed);

    state->keys()->markApiKeySaved(ApiKey::OpenRouter);
    EXPECT_EQ(state->keys()->changedApiKeys(), QList<ApiKey>{ApiKey::Anthropic});
    EXPECT_EQ(stateChanged.count(), 3);
    EXPECT_TRUE(f.stored(*state).isEmpty()); // keys never go to the settings
}

TEST(AppStateKeys, AStateGoneBeforeItsKeysArriveIsLeftAlone)
{
    test::AppStateFixture f;
    f.keyStore->hold();
    auto state = f.make();
    state.reset();
    while (f.keyStore->waiting() > 0)
        f.keyStore->releaseAll();
    EXPECT_EQ(f.keyStore->reads, QStringList{QStringLiteral("anthropic")});
}

TEST(AppStateKeys, ReadsTheKeysKeptInTheKeyring)
{
    if (qEnvironmentVariable("OSTREVANE_TEST_SECRET_SERVICE") != QLatin1String("1"))
        GTEST_SKIP() << "needs the Secret Service of scripts/services/with-test-services";
    // A service of its own, so the program's real items are never touched.
    SecretsStore keyring(QStringLiteral("com.dunmorra.Ostrevane.appstate-test"));
    ASSERT_TRUE(test::run(keyring.write(QStringLiteral("anthropic"), QStringLiteral("sk-ant-\u00e9 \U0001F511"))).ok());
    ASSERT_TRUE(test::run(keyring.write(QStringLiteral("openrouter"), QStringLiteral("  sk-or  "))).ok());
    ASSERT_TRUE(test::run(keyring.write(QStringLiteral("deepgram"), QString())).ok());

    test::AppStateFixture f;
    f.realKeyStore = std::make_shared<SecretsKeyStore>(keyring);
    auto state = f.make();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }, std::chrono::seconds(60)));
    EXPECT_EQ(state->keys()->anthropicKey(), QStringLiteral("sk-ant-\u00e9 \U0001F511"));
    EXPECT_EQ(state->keys()->openRouterKey(), QStringLiteral("sk-or")); // a key never holds what surrounds it
    EXPECT_EQ(state->keys()->deepgramKey(), QString());
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::Anthropic).read, ApiKeyState::Read::Found);
    EXPECT_EQ(state->keys()->apiKeyState(ApiKey::Deepgram).read, ApiKeyState::Read::Absent);
    EXPECT_TRUE(state->keys()->changedApiKeys().isEmpty());

    for (ApiKey key : kAllApiKeys)
        EXPECT_TRUE(test::run(keyring.write(accountName(key), QString())).ok());
}

TEST(AppStateKeys, NoSessionStartsBeforeTheKeysAreIn)
{
    test::AppStateFixture f;
    f.keyStore->hold();
    f.seed("suggestionModelID=nope\n");
    auto state = f.make();
    SessionController& session = *state->session();
    QSignalSpy canStartChanged(&session, &SessionController::canStartChanged);
    EXPECT_FALSE(session.canStart());
    EXPECT_EQ(session.startHold().kind, StartHold::Kind::ReadingKeys);
    state->session()->startSession();
    EXPECT_EQ(session.lastErrorText(),
              QStringLiteral("Your API keys are still being read from the keyring. Start once they are in."));
    EXPECT_FALSE(session.isRunning());

    while (f.keyStore->waiting() > 0)
        f.keyStore->releaseAll();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    EXPECT_TRUE(session.canStart());
    EXPECT_GE(canStartChanged.count(), 1);
    EXPECT_EQ(session.startHold(), StartHold{});
    EXPECT_EQ(session.status(), QStringLiteral("Idle"));
    state->session()->startSession(); // now the model check decides
    EXPECT_TRUE(session.lastErrorText()->startsWith(QStringLiteral("Couldn't initialise the suggestions model (nope)")));
}

TEST(AppStateKeys, AKeyThatCouldNotBeReadIsNamedAtStartNotReplacedByTheRelay)
{
    test::AppStateFixture f;
    f.keyStore->answers.insert_or_assign(QStringLiteral("openrouter"), lockedKeyring());
    f.keyStore->answers.insert_or_assign(QStringLiteral("anthropic"), lockedKeyring()); // no model uses it
    f.seed("suggestionModelID=nope\n");
    auto state = f.make();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    SessionController& session = *state->session();
    state->session()->startSession();
    EXPECT_EQ(session.lastError()->code, SessionController::StartRefused);
    EXPECT_EQ(session.lastErrorText(),
              QStringLiteral("Couldn't read your OpenRouter API key from the keyring (The keyring is locked.), so no "
                             "session can start. Unlock the keyring and restart Ostrevane, or enter the key "
                             "again in Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it)."));
    // A key the user typed since is theirs to use: the start goes on to the next check.
    state->keys()->setOpenRouterKey(QStringLiteral("sk-or-typed"));
    state->session()->startSession();
    EXPECT_TRUE(session.lastErrorText()->startsWith(QStringLiteral("Couldn't initialise the suggestions model (nope)")));
}

TEST(AppStateKeys, StoredKeysWithAControlCharacterInsideAreEachNamedAtStart)
{
    test::AppStateFixture f;
    // The session would otherwise start and run without a word transcribed. A line end around a key is no
    // fault: the key is used without it.
    f.keyStore->answers.insert_or_assign(QStringLiteral("deepgram"),
                                         KeyStore::ReadResult(std::optional<QString>(QStringLiteral("dg-key\x1b[31m"))));
    f.keyStore->answers.insert_or_assign(QStringLiteral("openrouter"),
                                         KeyStore::ReadResult(std::optional<QString>(QStringLiteral("sk-or\nv1\n"))));
    f.keyStore->answers.insert_or_assign(QStringLiteral("anthropic"),
                                         KeyStore::ReadResult(std::optional<QString>(QStringLiteral("sk-ant-1\r\n"))));
    auto state = f.make();
    ApiKeys& keys = *state->keys();
    ASSERT_TRUE(test::waitUntil([&] { return keys.apiKeysRead(); }));
    EXPECT_EQ(keys.anthropicKey(), QStringLiteral("sk-ant-1"));
    EXPECT_EQ(keys.apiKeyState(ApiKey::Anthropic).read, ApiKeyState::Read::Found);
    for (ApiKey key : {ApiKey::OpenRouter, ApiKey::Deepgram}) {
        EXPECT_EQ(keys.apiKey(key), QString());
        EXPECT_EQ(keys.apiKeyState(key).read, ApiKeyState::Read::Unusable);
    }
    EXPECT_EQ(keys.keyProblem(ApiKey::Deepgram),
              QStringLiteral("The Deepgram key in the keyring has a line break or another control character inside, "
                             "so it is not used. Enter the key again."));
    SessionController& session = *state->session();
    state->session()->startSession();
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(session.lastError()->code, SessionController::StartRefused);
    EXPECT_EQ(session.lastErrorText(),
              QStringLiteral("Your OpenRouter and Deepgram API keys in the keyring have a line break or another "
                             "control character inside, so no session can start. Enter them again in "
                             "Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it)."));

    // One entered again: the other is still named, alone.
    keys.setOpenRouterKey(QStringLiteral("sk-or-typed"));
    EXPECT_EQ(keys.keyProblem(ApiKey::OpenRouter), std::nullopt);
    state->session()->startSession();
    EXPECT_EQ(session.lastErrorText(),
              QStringLiteral("Your Deepgram API key in the keyring has a line break or another control character "
                             "inside, so no session can start. Enter the key again in Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it)."));
    // A key the session does not use does not hold it up.
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    state->session()->startSession();
    EXPECT_FALSE(session.lastErrorText().value_or(QString()).contains(QStringLiteral("API key")))
        << session.lastErrorText().value_or(QString()).toStdString();
}

TEST(AppStateKeys, AKeyIsTakenWithoutWhatSurroundsItAndOneWithAControlCharacterInsideIsRefused)
{
    test::AppStateFixture f;
    auto state = f.make();
    ApiKeys& keys = *state->keys();
    ASSERT_TRUE(test::waitUntil([&] { return keys.apiKeysRead(); }));

    // What a copy brings along around a key.
    for (const QString& pasted : {QStringLiteral("sk-or-good\n"), QStringLiteral("\tsk-or-good"),
                                  QStringLiteral("  sk-or-good \r\n"), QStringLiteral("\u00a0sk-or-good\u2028")}) {
        ASSERT_TRUE(keys.setApiKey(ApiKey::OpenRouter, pasted).ok()) << pasted.toStdString();
        EXPECT_EQ(keys.openRouterKey(), QStringLiteral("sk-or-good"));
    }
    ASSERT_TRUE(keys.setApiKey(ApiKey::Deepgram, QStringLiteral("  dg-\u00e9 key  ")).ok());
    EXPECT_EQ(keys.deepgramKey(), QStringLiteral("dg-\u00e9 key")); // what is inside is kept
    ASSERT_TRUE(keys.setApiKey(ApiKey::Deepgram, QStringLiteral(" \n")).ok()); // only blanks: no key
    EXPECT_EQ(keys.deepgramKey(), QString());

    QSignalSpy refused(&keys, &ApiKeys::apiKeyRefused);
    QSignalSpy changed(&keys, &ApiKeys::openRouterKeyChanged);
    const QString problem = QStringLiteral("The OpenRouter key has a line break or another control character inside, "
                                           "so it is neither used nor saved. Paste the key again without it.");
    for (const QString& bad : {QStringLiteral("sk-abc\r\nX-Injected: yes"), QStringLiteral("sk-abc\tdef"),
                               QStringLiteral("sk-\u007fx"), QStringLiteral("s") + QChar(0) + QStringLiteral("k")}) {
        const Result<void> set = keys.setApiKey(ApiKey::OpenRouter, bad);
        ASSERT_FALSE(set.ok());
        EXPECT_EQ(set.error().description, problem);
    }
    EXPECT_EQ(refused.count(), 4);
    EXPECT_EQ(refused.first().at(0).value<ApiKey>(), ApiKey::OpenRouter);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(keys.openRouterKey(), QStringLiteral("sk-or-good")); // the key in use stays
    EXPECT_EQ(keys.keyProblem(ApiKey::OpenRouter), problem);

    // The refusal is not forgotten at a save: the other keys are written, and the save says what was not.
    const Result<void> saved = test::run(keys.saveAPIKeys());
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().description, problem);
    EXPECT_EQ(f.keyStore->writes,
              (QList<std::pair<QString, QString>>{{QStringLiteral("openrouter"), QStringLiteral("sk-or-good")},
                                                  {QStringLiteral("deepgram"), QString()}}));
    // A usable key ends it.
    ASSERT_TRUE(keys.setApiKey(ApiKey::OpenRouter, QStringLiteral("sk-or-next")).ok());
    EXPECT_EQ(keys.keyProblem(ApiKey::OpenRouter), std::nullopt);
    EXPECT_TRUE(test::run(keys.saveAPIKeys()).ok());
}

namespace {

const QString kWhereKeys = QStringLiteral(
    "Settings \u2192 Advanced (Ctrl+Shift+D or the tray menu's \u201CShow Debug Menu\u201D shows it)");
const QString kRelayToSet = QStringLiteral(
    "set the relay's address and signing key (relayURL and relaySigningKey in the settings file, or "
    "OSTREVANE_RELAY_URL and OSTREVANE_RELAY_KEY)");

KeyStore::ReadResult stored(const QString& key)
{
    return KeyStore::ReadResult(std::optional<QString>(key));
}

} // namespace

TEST(AppStateKeys, ALockedKeyringNamesEveryKeyTheSessionWouldUseAndItsReasonOnce)
{
    test::AppStateFixture f;
    // As the keyring says it: a read's reason names no key, so a locked keyring reads alike for every key.
    for (const char* account : {"anthropic", "openrouter", "deepgram"})
        f.keyStore->answers.insert_or_assign(QString::fromLatin1(account), lockedKeyring());
    auto state = f.make();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    SessionController& session = *state->session();
    const QString both = QStringLiteral(
        "Couldn't read your OpenRouter and Deepgram API keys from the keyring (The keyring is locked.), so no session "
        "can start. Unlock the keyring and restart Ostrevane, or enter the keys again in %1.").arg(kWhereKeys);
    // Held before any click: every view says so and Start is dimmed.
    EXPECT_FALSE(session.canStart());
    EXPECT_EQ(session.startHold(), (StartHold{StartHold::Kind::BrokenKey, both}));
    state->session()->startSession();
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(session.lastError()->code, SessionController::StartRefused);
    EXPECT_EQ(session.lastErrorText(), both);

    // The keys named are the session's: a cue model of Anthropic's brings its key in; the on-device engine
    // takes the speech key out.
    QSignalSpy holdChanged(&session, &SessionController::startHoldChanged);
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    EXPECT_EQ(session.startHold().reason(),
              QStringLiteral("Couldn't read your OpenRouter API key from the keyring (The keyring is locked.), so no "
                             "session can start. Unlock the keyring and restart Ostrevane, or enter the key again "
                             "in %1.").arg(kWhereKeys));
    EXPECT_EQ(holdChanged.count(), 1);
    // Once every key is typed again, the session has what it needs.
    state->keys()->setOpenRouterKey(QStringLiteral("sk-or-typed"));
    EXPECT_NE(session.startHold().kind, StartHold::Kind::BrokenKey);
}

TEST(AppStateKeys, C1ControlsAndNulInsideAKeyAreRefusedWhetherEnteredOrStored)
{
    test::AppStateFixture f;
    f.keyStore->answers.insert_or_assign(QStringLiteral("deepgram"), stored(QStringLiteral("dg-\u009b31m-key")));
    f.keyStore->answers.insert_or_assign(QStringLiteral("openrouter"),
                                         stored(QStringLiteral("sk-or") + QChar(0) + QStringLiteral("tail")));
    auto state = f.make();
    ApiKeys& keys = *state->keys();
    ASSERT_TRUE(test::waitUntil([&] { return keys.apiKeysRead(); }));
    for (ApiKey key : {ApiKey::OpenRouter, ApiKey::Deepgram}) {
        EXPECT_EQ(keys.apiKeyState(key).read, ApiKeyState::Read::Unusable) << accountName(key).toStdString();
        EXPECT_EQ(keys.apiKey(key), QString()); // neither sent nor cut short
    }
    EXPECT_EQ(state->session()->startHold().reason(),
              QStringLiteral("Your OpenRouter and Deepgram API keys in the keyring have a line break or another control "
                             "character inside, so no session can start. Enter them again in %1.")
                  .arg(kWhereKeys));

    for (const QString& bad : {QStringLiteral("sk-or-\u0085next"), QStringLiteral("sk-or-\u009b2J"),
                               QStringLiteral("sk-or-\u0080x"), QStringLiteral("sk-or-\u009fx")}) {
        const Result<void> set = keys.setApiKey(ApiKey::OpenRouter, bad);
        ASSERT_FALSE(set.ok()) << bad.toStdString();
        EXPECT_EQ(set.error().description,
                  QStringLiteral("The OpenRouter key has a line break or another control character inside, so it is "
                                 "neither used nor saved. Paste the key again without it."));
    }
    // The characters on either side of the C1 block are text.
    ASSERT_TRUE(keys.setApiKey(ApiKey::OpenRouter, QStringLiteral("sk-\u00a0\u00e9\u007e")).ok());
    EXPECT_EQ(keys.openRouterKey(), QStringLiteral("sk-\u00a0\u00e9\u007e"));
}

TEST(AppStateKeys, AStartWithNothingToTranscribeIsRefusedNamingWhatToSet)
{
    // The program's own factory, over endpoints without a relay.
    test::AppStateFixture f;
    f.endpoints = ServiceEndpoints{};
    auto state = f.make();
    ASSERT_TRUE(test::waitUntil([&] { return state->keys()->apiKeysRead(); }));
    SessionController& session = *state->session();
    const QString refusal = QStringLiteral(
        "Nothing would be transcribed: there is no Deepgram API key and no relay, so no session can start. "
        "Enter your own OpenRouter and Deepgram keys in %1, or %2.").arg(kWhereKeys, kRelayToSet);
    EXPECT_FALSE(session.canStart());
    EXPECT_EQ(session.startHold(), (StartHold{StartHold::Kind::NothingToTranscribe, refusal}));
    state->session()->startSession();
    EXPECT_FALSE(session.isRunning());
    EXPECT_EQ(session.lastError()->code, SessionController::StartRefused);
    EXPECT_EQ(session.lastErrorText(), refusal);

    // With the models' key in, only the speech key is asked for.
    state->keys()->setOpenRouterKey(QStringLiteral("sk-or-1"));
    EXPECT_EQ(session.startHold().reason(),
              QStringLiteral("Nothing would be transcribed: there is no Deepgram API key and no relay, so no session "
                             "can start. Enter your own Deepgram key in %1, or %2.").arg(kWhereKeys, kRelayToSet));
    // A speech key, or the on-device engine, is something to transcribe with.
    QSignalSpy canStartChanged(&session, &SessionController::canStartChanged);
    state->keys()->setDeepgramKey(QStringLiteral("dg-1"));
    EXPECT_EQ(session.startHold(), StartHold{});
    EXPECT_TRUE(session.canStart());
    EXPECT_GE(canStartChanged.count(), 1);
    state->keys()->setDeepgramKey(QString());
    EXPECT_EQ(session.startHold().kind, StartHold::Kind::NothingToTranscribe);
    state->settings()->setTranscriptionMode(TranscriptionMode::Whisper);
    EXPECT_NE(session.startHold().kind, StartHold::Kind::NothingToTranscribe);

    // A relay is somewhere to send the audio.
    test::AppStateFixture relayed;
    ServiceEndpoints endpoints;
    endpoints.relay = RelayConfig{QUrl(QStringLiteral("http://127.0.0.1:9")), "signing-key"};
    relayed.endpoints = endpoints;
    auto withRelay = relayed.make();
    ASSERT_TRUE(test::waitUntil([&] { return withRelay->keys()->apiKeysRead(); }));
    EXPECT_EQ(withRelay->session()->startHold(), StartHold{});
    EXPECT_TRUE(withRelay->session()->canStart());
}

TEST(AppStateKeys, ASessionWhoseModelsCannotBeReachedRunsAndSaysSoOnce)
{
    test::AppStateFixture f;
    ManualClock clock;
    f.clock = &clock;
    auto captures = std::make_shared<test::FakeCaptureFactory>();
    auto factory = std::make_shared<test::ScriptedSessionFactory>(captures, clock);
    factory->relay = false;
    f.captures = captures;
    f.sessionFactory = factory;
    f.keyStore->answers.insert_or_assign(QStringLiteral("deepgram"), stored(QStringLiteral("dg-1")));
    f.seed("translationEnabled=true\n");
    auto state = f.make();
    test::SessionDriver driver(*state, *factory);
    driver.start();
    SessionController& session = *state->session();
    const Error said = SessionController::sessionError(
        SessionController::ModelsUnreachable,
        QStringLiteral("Live cues, translation and the debrief can't run this session: there is no OpenRouter API key "
                       "and no relay. Enter your own key in %1, or %2.").arg(kWhereKeys, kRelayToSet));
    EXPECT_EQ(session.lastError(), said);
    // Each request that fails for it is not said again; other trouble still is, a cue request's other
    // failures included.
    LLMClient relayed(LLMProvider::OpenRouter, ProxyRoute::proxy(), QStringLiteral("openai/gpt-4o-mini"),
                      ServiceEndpoints());
    const Result<QString> noRelay = test::run(relayed.complete(QStringLiteral("system"), QStringLiteral("user"), 16));
    ASSERT_FALSE(noRelay.ok());
    QSignalSpy errors(&session, &SessionController::lastErrorChanged);
    driver.sessionError(noRelay.error());
    driver.sessionError(noRelay.error());
    driver.sessionError(Error{noRelay.error().domain, noRelay.error().code, QStringLiteral("Worded otherwise.")});
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(session.lastError(), said);
    const Error timedOut{QLatin1String(LLMClient::kErrorDomain), LLMClient::Failed,
                         QStringLiteral("OpenRouter didn't answer within 60 s.")};
    driver.sessionError(timedOut);
    EXPECT_EQ(session.lastErrorText(), timedOut.description);
    driver.sessionError(Error{QLatin1String(MeetingPipeline::kErrorDomain), MeetingPipeline::SystemAudioFailed,
                              QStringLiteral("System audio: the sound server could not be reached.")});
    EXPECT_EQ(session.lastErrorText(), QStringLiteral("System audio: the sound server could not be reached."));
    test::endSessionQuietly(state.get());

    // With the models' key in, nothing is said.
    state->keys()->setOpenRouterKey(QStringLiteral("sk-or-1"));
    driver.start();
    EXPECT_EQ(session.lastError(), std::nullopt);
    test::endSessionQuietly(state.get());
}
