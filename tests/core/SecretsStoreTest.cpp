#include "core/SecretsStore.h"

#include "core/ApiKeyUse.h"
#include "core/ApiKeys.h"
#include "core/SecretsKeyStore.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace ostrevane;

namespace {

bool secretServiceForTests()
{
    return qEnvironmentVariable("OSTREVANE_TEST_SECRET_SERVICE") == QLatin1String("1");
}

// The object paths of the items stored for `account`, as the Secret Service itself lists them.
QStringList itemPaths(const QString& account, const QString& service = QString::fromLatin1(SecretsStore::kService))
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("server"), service,
                                               QStringLiteral("user"), account});
    if (!tool.waitForFinished(30000)) {
        ADD_FAILURE() << "secret-tool did not finish";
        return {};
    }
    QStringList paths;
    // secret-tool writes the listing to stdout and the secret to stderr; only the paths matter here.
    const QString listing = QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    for (const QRegularExpressionMatch& match : QRegularExpression(QStringLiteral("^\\[(/[^\\]]+)\\]"),
                                                                   QRegularExpression::MultilineOption)
                                                    .globalMatch(listing))
        paths.append(match.captured(1));
    return paths;
}

class SecretsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!secretServiceForTests())
            GTEST_SKIP() << "needs the Secret Service of scripts/services/with-test-services "
                            "(OSTREVANE_TEST_SECRET_SERVICE=1)";
        for (const char* account : {SecretsStore::kAnthropicAccount, SecretsStore::kOpenRouterAccount,
                                    SecretsStore::kDeepgramAccount})
            ASSERT_TRUE(test::run(store.write(QString::fromLatin1(account), QString())).ok());
    }

    SecretsStore::ReadResult read(const char* account) { return test::run(store.read(QString::fromLatin1(account))); }
    Result<void> write(const char* account, const QString& value)
    {
        return test::run(store.write(QString::fromLatin1(account), value));
    }

    // A service of this process's own: other tests may use the product's accounts in the same keyring.
    SecretsStore store{QStringLiteral("com.dunmorra.Ostrevane.test-%1").arg(QCoreApplication::applicationPid())};
};

} // namespace

TEST_F(SecretsStoreTest, MissingKeyIsNoKeyNotAFailure)
{
    const SecretsStore::ReadResult result = read(SecretsStore::kDeepgramAccount);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_FALSE(result->has_value());
}

TEST_F(SecretsStoreTest, ValuesReadBackExactlyPerAccount)
{
    const QString cases[] = {QStringLiteral("sk-or-v1-abc"), QStringLiteral("clé-ünï-🔑-鍵"), QStringLiteral("   ")};
    for (const QString& value : cases) {
        SCOPED_TRACE(value.toStdString());
        ASSERT_TRUE(write(SecretsStore::kOpenRouterAccount, value).ok());
        const SecretsStore::ReadResult result = read(SecretsStore::kOpenRouterAccount);
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_EQ(result->value_or(QStringLiteral("<none>")), value);
    }
    // The accounts are separate items.
    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QStringLiteral("sk-ant-1")).ok());
    EXPECT_EQ(read(SecretsStore::kAnthropicAccount)->value_or(QString()), QStringLiteral("sk-ant-1"));
    EXPECT_EQ(read(SecretsStore::kOpenRouterAccount)->value_or(QString()), QStringLiteral("   "));
    EXPECT_FALSE(read(SecretsStore::kDeepgramAccount)->has_value());
}

TEST_F(SecretsStoreTest, KeysReadFromTheKeyringLoseWhatSurroundsThemAndOnesWithAControlCharacterInsideAreNotUsed)
{
    // Stored by another program (`echo key | secret-tool store` keeps the line end): the keyring takes any text.
    ASSERT_TRUE(write(SecretsStore::kDeepgramAccount, QStringLiteral("dg-key\x1b[2J")).ok());
    ASSERT_TRUE(write(SecretsStore::kOpenRouterAccount, QStringLiteral("sk-or-1\n")).ok());
    ApiKeys keys(std::make_shared<SecretsKeyStore>(store));
    ASSERT_TRUE(test::waitUntil([&] { return keys.apiKeysRead(); }, std::chrono::seconds(60)));
    EXPECT_EQ(keys.openRouterKey(), QStringLiteral("sk-or-1"));
    EXPECT_EQ(keys.apiKeyState(ApiKey::OpenRouter).read, ApiKeyState::Read::Found);
    EXPECT_EQ(keys.deepgramKey(), QString());
    EXPECT_EQ(keys.apiKeyState(ApiKey::Deepgram).read, ApiKeyState::Read::Unusable);
    EXPECT_TRUE(keys.keyProblem(ApiKey::Deepgram).has_value());
    // Reading changes nothing in the keyring.
    EXPECT_EQ(read(SecretsStore::kDeepgramAccount)->value_or(QString()), QStringLiteral("dg-key\x1b[2J"));
    EXPECT_EQ(read(SecretsStore::kOpenRouterAccount)->value_or(QString()), QStringLiteral("sk-or-1\n"));
}

TEST_F(SecretsStoreTest, AKeyringItemWithANulInsideIsNeitherUsedCutShortNorTakenForNoKey)
{
    // Stored by another program, which hands the keyring the secret's bytes whole.
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("store"), QStringLiteral("--label=Ostrevane test"),
                                               QStringLiteral("server"), store.service(), QStringLiteral("user"),
                                               QStringLiteral("deepgram"), QStringLiteral("type"),
                                               QStringLiteral("plaintext")});
    ASSERT_TRUE(tool.waitForStarted(30000));
    tool.write(QByteArray("dg-key\0tail", 11));
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    ASSERT_EQ(itemPaths(QStringLiteral("deepgram"), store.service()).size(), 1);

    // Read whole, not cut at the NUL (which the keychain library does), and not taken for no key.
    const SecretsStore::ReadResult result = read(SecretsStore::kDeepgramAccount);
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result->value_or(QStringLiteral("<none>")), QStringLiteral("dg-key") + QChar(0) + QStringLiteral("tail"));
    ApiKeys keys(std::make_shared<SecretsKeyStore>(store));
    ASSERT_TRUE(test::waitUntil([&] { return keys.apiKeysRead(); }, std::chrono::seconds(60)));
    EXPECT_EQ(keys.deepgramKey(), QString());
    EXPECT_EQ(keys.apiKeyState(ApiKey::Deepgram).read, ApiKeyState::Read::Unusable);
}

TEST_F(SecretsStoreTest, WritingReplacesTheItemInPlaceAndEmptyRemovesIt)
{
    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QStringLiteral("first")).ok());
    const QStringList before = itemPaths(QStringLiteral("anthropic"), store.service());
    ASSERT_EQ(before.size(), 1);

    // Same value twice, then a new one: still the one item, never deleted and re-created.
    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QStringLiteral("first")).ok());
    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QStringLiteral("second")).ok());
    EXPECT_EQ(itemPaths(QStringLiteral("anthropic"), store.service()), before);
    EXPECT_EQ(read(SecretsStore::kAnthropicAccount)->value_or(QString()), QStringLiteral("second"));

    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QString()).ok());
    EXPECT_TRUE(itemPaths(QStringLiteral("anthropic"), store.service()).isEmpty());
    EXPECT_FALSE(read(SecretsStore::kAnthropicAccount)->has_value());
    // Removing what is not there is no failure.
    EXPECT_TRUE(write(SecretsStore::kAnthropicAccount, QString()).ok());
}

namespace {

const QString kChildVariable = QStringLiteral("OSTREVANE_SECRETS_CHILD");

bool isChild(const char* role)
{
    return qEnvironmentVariable("OSTREVANE_SECRETS_CHILD") == QLatin1String(role);
}

// Runs one test of this program in a child process with the given environment (and, when
// `command` is given, through that command, which receives the program and its arguments).
void runChild(const char* role, const char* testName, QProcessEnvironment environment, QStringList command = {})
{
    environment.insert(kChildVariable, QString::fromLatin1(role));
    QStringList arguments = {QCoreApplication::applicationFilePath(),
                             QStringLiteral("--gtest_filter=") + QString::fromLatin1(testName)};
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    if (command.isEmpty()) {
        const QString program = arguments.takeFirst();
        child.start(program, arguments);
    } else {
        const QString program = command.takeFirst();
        child.start(program, command + arguments);
    }
    ASSERT_TRUE(child.waitForFinished(180000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}

} // namespace

// Runs inside a child process whose session bus address leads nowhere (see the test below).
TEST(SecretsStoreWithoutSecretService, ChildReportsFailuresNotMissingKeys)
{
    if (!isChild("no-bus"))
        GTEST_SKIP() << "runs only as the child of NoSecretServiceIsAFailureNotNoKey";
    const SecretsStore store;
    const SecretsStore::ReadResult read = test::run(store.read(QStringLiteral("openrouter")));
    ASSERT_FALSE(read.ok()) << "a failed read must not look like a missing key";
    EXPECT_EQ(read.error().domain, QStringLiteral("SecretsStore"));
    EXPECT_TRUE(read.error().description.startsWith(QLatin1String("No Secret Service is running")))
        << read.error().description.toStdString();

    const Result<void> written = test::run(store.write(QStringLiteral("openrouter"), QStringLiteral("sk-1")));
    ASSERT_FALSE(written.ok()) << "a failed write must be reported";
    EXPECT_TRUE(written.error().description.startsWith(QLatin1String("No Secret Service is running")));
    EXPECT_FALSE(test::run(store.write(QStringLiteral("openrouter"), QString())).ok());
}

TEST(SecretsStoreWithoutSecretService, NoSecretServiceIsAFailureNotNoKey)
{
    if (!qEnvironmentVariableIsEmpty("OSTREVANE_SECRETS_CHILD"))
        GTEST_SKIP();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/ostrevane-bus"));
    runChild("no-bus", "SecretsStoreWithoutSecretService.ChildReportsFailuresNotMissingKeys", environment);
}

// Runs inside a child process with a keyring of its own, which it locks (see the test below).
TEST(SecretsStoreLocked, ChildReportsTheLockedKeyring)
{
    if (!isChild("locked"))
        GTEST_SKIP() << "runs only as the child of LockedKeyringIsAFailureNotNoKey";
    const SecretsStore store;
    for (const char* account : {SecretsStore::kAnthropicAccount, SecretsStore::kOpenRouterAccount,
                                SecretsStore::kDeepgramAccount})
        ASSERT_TRUE(test::run(store.write(QString::fromLatin1(account), QStringLiteral("sk-kept"))).ok());

    QDBusMessage lock = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
    lock.setArguments({QVariant::fromValue(QList<QDBusObjectPath>{
        QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))})});
    const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
    ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();

    const SecretsStore::ReadResult read = test::run(store.read(QStringLiteral("anthropic")));
    ASSERT_FALSE(read.ok()) << "a locked key must not look like a missing key";
    EXPECT_EQ(read.error().description, QStringLiteral("The keyring is locked."));

    // The keys a session would use are named as the user knows them, and the keyring's reason once.
    {
        ApiKeys keys(std::make_shared<SecretsKeyStore>(store));
        ASSERT_TRUE(test::waitUntil([&] { return keys.apiKeysRead(); }, std::chrono::seconds(30)));
        EXPECT_EQ(ApiKeyUse::storedKeyProblem(keys, {ApiKey::OpenRouter, ApiKey::Deepgram}, ApiKeyUse::Blocked::Session),
                  QStringLiteral("Couldn't read your OpenRouter and Deepgram API keys from the keyring (The keyring is "
                                 "locked.), so no session can start. Unlock the keyring and restart Ostrevane, or enter "
                                 "the keys again in %1.")
                      .arg(ApiKeyUse::whereKeysAreEntered()));
    }

    // A write's failure is shown on its own ("Keys not saved: …"): it names its key.
    const Result<void> replaced = test::run(store.write(QStringLiteral("anthropic"), QStringLiteral("sk-ant-new")));
    ASSERT_FALSE(replaced.ok()) << "a write the keyring refused must be reported";
    EXPECT_TRUE(replaced.error().description.contains(QLatin1String("so the Anthropic key could not be saved")))
        << replaced.error().description.toStdString();
    const Result<void> removed = test::run(store.write(QStringLiteral("anthropic"), QString()));
    ASSERT_FALSE(removed.ok()) << "a removal that left the item must be reported";
    EXPECT_TRUE(removed.error().description.contains(QLatin1String("so the Anthropic key could not be removed")))
        << removed.error().description.toStdString();
    EXPECT_EQ(itemPaths(QStringLiteral("anthropic"), store.service()).size(), 1);
}

TEST(SecretsStoreLocked, LockedKeyringIsAFailureNotNoKey)
{
    if (!qEnvironmentVariableIsEmpty("OSTREVANE_SECRETS_CHILD"))
        GTEST_SKIP();
    if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty())
        GTEST_SKIP() << "needs gnome-keyring-daemon and dbus-run-session";
    // A bus and keyring of its own, so locking it disturbs no other test.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    const QString script = QStringLiteral(
        "eval \"$(printf ostrevane | gnome-keyring-daemon --daemonize --unlock --components=secrets)\"; "
        "\"$@\"; status=$?; kill \"$GNOME_KEYRING_PID\" 2>/dev/null; exit $status");
    runChild("locked", "SecretsStoreLocked.ChildReportsTheLockedKeyring", environment,
             {QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
              script, QStringLiteral("sh")});
}
