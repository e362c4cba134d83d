#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrevane::test {

// The program's executable started as a child, with its console lines collected as they come.
// Waiting for a line runs the test's event loop, so fake servers in the test process keep
// answering meanwhile.
class RunningProgram {
public:
    // `inChild`, when given, runs in the child just before the program starts (limits of its own, say).
    explicit RunningProgram(const QProcessEnvironment& environment, std::function<void()> inChild = {});
    ~RunningProgram();

    static QString executablePath();

    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    QString output() const { return m_output; }

    // The first line after `from` (a position in output()) that contains `text`.
    std::optional<QString> waitForLine(const QString& text, std::chrono::milliseconds timeout, qsizetype from = 0);
    qsizetype mark() const { return m_output.size(); }
    // Waits for the process to end; false when it did not within `timeout`.
    bool waitForExit(std::chrono::milliseconds timeout);
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

private:
    void read();

    QProcess m_process;
    QString m_output;
};

// Runs a tool to its end with the event loop running; returns its standard output and exit code.
struct ToolResult {
    int exitCode = -1;
    QString output;
};
ToolResult runCommand(const QString& program, const QStringList& arguments,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace ostrevane::test
