#include "tests/support/FakeOpener.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <csignal>

namespace ostrevane::test {

namespace {
// One line per run: the shell's process id, then each argument, separated by tabs.
constexpr char kRunsFile[] = "runs";
} // namespace

FakeOpener::FakeOpener(int exitCode) : m_oldPath(qgetenv("PATH"))
{
    QFile script(m_dir.filePath(QStringLiteral("xdg-open")));
    script.open(QIODevice::WriteOnly);
    script.write(QStringLiteral("#!/bin/sh\n"
                                "line=$$\n"
                                "for argument in \"$@\"; do line=\"$line\t$argument\"; done\n"
                                "printf '%s\\n' \"$line\" >> '%1'\n"
                                "[ %2 -eq 3 ] && echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                "exit %2\n")
                     .arg(m_dir.filePath(QLatin1String(kRunsFile)))
                     .arg(exitCode)
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("PATH", QFile::encodeName(m_dir.path()) + ':' + m_oldPath);
}

FakeOpener::~FakeOpener()
{
    qputenv("PATH", m_oldPath);
}

QList<QStringList> FakeOpener::runs() const
{
    QFile file(m_dir.filePath(QLatin1String(kRunsFile)));
    QList<QStringList> runs;
    if (!file.open(QIODevice::ReadOnly))
        return runs;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        fields.removeFirst();
        runs.append(fields);
    }
    return runs;
}

bool FakeOpener::waitForRuns(int count, std::chrono::milliseconds timeout) const
{
    // A run's id stays taken until its parent reaps it, and Qt tells how a process ended as it reaps it.
    return waitUntil(
        [this, count] {
            QFile file(m_dir.filePath(QLatin1String(kRunsFile)));
            if (!file.open(QIODevice::ReadOnly))
                return count == 0;
            const QList<QByteArray> lines = file.readAll().split('\n');
            int begun = 0;
            for (const QByteArray& line : lines) {
                if (line.isEmpty())
                    continue;
                ++begun;
                const pid_t pid = pid_t(line.left(line.indexOf('\t')).toLong());
                if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH)
                    return false;
            }
            return begun == count;
        },
        timeout);
}

} // namespace ostrevane::test
