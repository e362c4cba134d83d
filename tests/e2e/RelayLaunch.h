#pragma once

// The real program launched as a user with the relay set runs it, and what the tests read of its windows from outside.

#include "tests/e2e/FreshHome.h"
#include "tests/e2e/RunningProgram.h"

#include <QHostAddress>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace ostrevane::test {

// A local port nothing listens on: the relay's requests fail there at once, and the session runs on.
inline quint16 closedPort()
{
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
    return server.serverPort();
}

// The launch's environment for `home`, past its first run with the relay set (address and signing key) and
// translation into Italian on; every service the program might reach lies where nothing answers.
inline QProcessEnvironment relayEnvironment(const FreshHome& home)
{
    {
        QSettings settings(home.settingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("meetingLanguage"), QStringLiteral("English"));
        settings.setValue(QStringLiteral("translationLanguage"), QStringLiteral("Italian"));
        settings.setValue(QStringLiteral("transcriptionMode"), QStringLiteral("deepgram"));
        settings.setValue(QStringLiteral("relayURL"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        settings.setValue(QStringLiteral("relaySigningKey"), QStringLiteral("00112233445566778899aabbccddeeff"));
    }
    QProcessEnvironment environment = home.environment();
    const QString nowhere = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    for (const char* service : {"OSTREVANE_DEEPGRAM_URL", "OSTREVANE_OPENROUTER_URL", "OSTREVANE_ANTHROPIC_URL"})
        environment.insert(QString::fromLatin1(service), nowhere);
    return environment;
}

inline QString tool(const QString& program, const QStringList& arguments)
{
    const ToolResult result = runCommand(program, arguments);
    EXPECT_EQ(result.exitCode, 0) << program.toStdString() << " " << arguments.join(u' ').toStdString();
    return result.output.trimmed();
}

// Where the server has a window (or the whole screen, for "-root"), in root coordinates.
inline QRect serverGeometry(const QString& windowId)
{
    const QString info = tool(QStringLiteral("xwininfo"), windowId == QStringLiteral("-root")
                                                              ? QStringList{windowId}
                                                              : QStringList{QStringLiteral("-id"), windowId});
    const auto field = [&](const char* name) {
        const QRegularExpression line(QLatin1String(name) + QStringLiteral(":\\s+(-?\\d+)"));
        return line.match(info).captured(1).toInt();
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

// The last capture of `pattern`'s first group in what the program has said.
inline QString lastCapture(const RunningProgram& program, const QString& pattern)
{
    QString found;
    for (QRegularExpressionMatchIterator it = QRegularExpression(pattern).globalMatch(program.output()); it.hasNext();)
        found = it.next().captured(1);
    return found;
}

} // namespace ostrevane::test
