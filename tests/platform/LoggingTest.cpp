/*
 * Tests the logging layer in three ways. A category made with the macro is named under the
 * product's prefix, and consoleLine prints "[tag] text". Once installLogMessageFilter has run,
 * category messages reach the installed Qt handler. In both outputs, control characters and whole
 * terminal escapes are removed and line feeds are kept.
 */
#include "platform/Logging.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

OSTREVANE_LOGGING_CATEGORY(lcLoggingTest, "Pipeline")

using namespace ostrevane;

TEST(Logging, CategoryLivesUnderTheProductSubsystem)
{
    EXPECT_STREQ(lcLoggingTest().categoryName(), "com.dunmorra.Ostrevane.Pipeline");
}

TEST(Logging, ConsoleLineIsTagInBracketsThenText)
{
    test::ConsoleCapture capture;
    consoleLine(QStringLiteral("SessionStore"), QStringLiteral("session JSON write failed: disk full"));
    EXPECT_EQ(capture.lines(), QStringList{QStringLiteral("[SessionStore] session JSON write failed: disk full")});
}

TEST(Logging, ConsoleLinesCarryNoControlCharacterOfAPeer)
{
    test::ConsoleCapture capture;
    // An error body with a terminal escape sequence (as ESC and as the one-character C1 form), a
    // carriage return that would overwrite the line, and a bell.
    consoleLine(QStringLiteral("Pipeline"), QStringLiteral("Translation error: OpenRouter 500: \x1b[2J\x1b]0;owned\x07"
                                                           "bad\r\nnext \u009b31mred\x7f"));
    // Worked trace: ESC[2J and the title sequence up to BEL go whole, the CR before LF goes but
    // the LF stays, the C1 CSI with "31m" goes, and DEL is dropped.
    EXPECT_EQ(capture.lines(),
              QStringList{QStringLiteral("[Pipeline] Translation error: OpenRouter 500: bad\nnext red")});
}

namespace {
QStringList g_handled;
void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_handled.append(message);
}
} // namespace

TEST(Logging, CategoryMessagesReachTheLogWithoutAPeersEscapes)
{
    g_handled.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&recordMessage);
    installLogMessageFilter();
    installLogMessageFilter(); // a second call does not put the filter in front of itself
    // Enables every level for the product's categories, so that no rule from the environment can
    // suppress either message.
    QLoggingCategory::setFilterRules(QStringLiteral("com.dunmorra.Ostrevane.*=true"));
    const QString peer = QStringLiteral("\x1b]0;pwned\x07\x1b[31mhello\x1b[0m\b\b\x07\r\nline two");
    qCInfo(lcLoggingTest).noquote() << "THEM:" << peer;
    qCWarning(lcLoggingTest) << peer;
    // Restored before any ASSERT, because a failing ASSERT returns early and would leave the
    // recording handler and the rules in place for later tests.
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    ASSERT_EQ(g_handled.size(), 2);
    EXPECT_EQ(g_handled[0], QStringLiteral("THEM: hello\nline two"));
    // The warning is not compared exactly because it went through QDebug's quoting, so each
    // message is only checked for characters below U+0020 other than LF.
    for (const QString& message : g_handled) {
        for (const QChar c : message)
            EXPECT_TRUE(c == u'\n' || c.unicode() >= 0x20) << message.toStdString();
    }
}
