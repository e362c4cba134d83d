/*
 * Starts the program as a child with the given environment and merges its standard output and
 * error into one growing text. Each poll in waitForLine and waitForExit reads pending output
 * itself, so the text is current whenever a condition is checked. runCommand runs an outside tool
 * to its end and returns its standard output and exit code, or -1 for that code.
 */
#include "tests/e2e/RunningProgram.h"

#include "tests/support/TestSupport.h"

#include <csignal>

namespace ostrevane::test {

RunningProgram::RunningProgram(const QProcessEnvironment& environment, std::function<void()> inChild)
{
    m_process.setProcessEnvironment(environment);
    if (inChild)
        m_process.setChildProcessModifier(inChild);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { read(); });
    m_process.start(executablePath(), {});
    m_process.waitForStarted();
}

RunningProgram::~RunningProgram()
{
    // Killing and waiting up to 10 s keeps the process from outliving its owner.
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

QString RunningProgram::executablePath()
{
    return qEnvironmentVariable("OSTREVANE_BUILD_DIR") + QStringLiteral("/shell/ostrevane");
}

void RunningProgram::read()
{
    m_output += QString::fromUtf8(m_process.readAll());
}

std::optional<QString> RunningProgram::waitForLine(const QString& text, std::chrono::milliseconds timeout, qsizetype from)
{
    std::optional<QString> found;
    waitUntil([&] {
        read();
        const qsizetype at = m_output.indexOf(text, from);
        // While the text is missing, keep waiting only if the program still runs; once it ended,
        // give up with no line.
        if (at < 0)
            return !running();
        // For output "a\nxyz\n" and text "y": at=3, start=2, end=5, giving "xyz". With no earlier
        // newline, -1+1 gives 0.
        const qsizetype start = m_output.lastIndexOf(QLatin1Char('\n'), at) + 1;
        const qsizetype end = m_output.indexOf(QLatin1Char('\n'), at);
        if (end < 0)
            return false; // the rest of the line is still coming
        found = m_output.mid(start, end - start);
        return true;
    }, timeout);
    return found;
}

bool RunningProgram::waitForExit(std::chrono::milliseconds timeout)
{
    const bool ended = waitUntil([&] { return !running(); }, timeout);
    // A last read keeps output written just before the exit.
    read();
    return ended;
}

ToolResult runCommand(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout)
{
    QProcess process;
    process.start(program, arguments);
    ToolResult result;
    if (!process.waitForStarted())
        return result;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeout)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash also reports -1, as do a failed start and a timeout.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    return result;
}

} // namespace ostrevane::test
