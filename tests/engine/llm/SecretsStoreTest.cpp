#include "engine/llm/SecretsStore.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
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
QStringList itemPaths(const QString& account)
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("server"), QString::fromLatin1(SecretsStore::kService),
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

    SecretsStore store;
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

TEST_F(SecretsStoreTest, WritingReplacesTheItemInPlaceAndEmptyRemovesIt)
{
    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QStringLiteral("first")).ok());
    const QStringList before = itemPaths(QStringLiteral("anthropic"));
    ASSERT_EQ(before.size(), 1);

    // Same value twice, then a new one: still the one item, never deleted and re-created.
    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QStringLiteral("first")).ok());
    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QStringLiteral("second")).ok());
    EXPECT_EQ(itemPaths(QStringLiteral("anthropic")), before);
    EXPECT_EQ(read(SecretsStore::kAnthropicAccount)->value_or(QString()), QStringLiteral("second"));

    ASSERT_TRUE(write(SecretsStore::kAnthropicAccount, QString()).ok());
    EXPECT_TRUE(itemPaths(QStringLiteral("anthropic")).isEmpty());
    EXPECT_FALSE(read(SecretsStore::kAnthropicAccount)->has_value());
    // Removing what is not there is no failure.
    EXPECT_TRUE(write(SecretsStore::kAnthropicAccount, QString()).ok());
}

// Runs inside a child process whose session bus address leads nowhere (see the test below).
TEST(SecretsStoreWithoutSecretService, ChildReportsFailuresNotMissingKeys)
{
    if (qEnvironmentVariable("OSTREVANE_SECRETS_CHILD") != QLatin1String("1"))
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
    if (qEnvironmentVariable("OSTREVANE_SECRETS_CHILD") == QLatin1String("1"))
        GTEST_SKIP();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OSTREVANE_SECRETS_CHILD"), QStringLiteral("1"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/ostrevane-bus"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecretsStoreWithoutSecretService.ChildReportsFailuresNotMissingKeys")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QLatin1String("[  PASSED  ] 1 test"))) << output.toStdString();
}
