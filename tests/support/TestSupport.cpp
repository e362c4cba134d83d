/*
 * Helpers shared by the tests: loops that run Qt's event loop until a condition or a flag holds, a
 * reader for files in the source tree, a capture of console lines, and ACL helpers that run
 * setfacl as a child process.
 */
#include "tests/support/TestSupport.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>

namespace ostrevane::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // The condition is checked before the deadline, so one already true returns true even with a
    // zero timeout.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Each pass handles events for at most 20 ms, then sleeps 1 ms so the loop does not spin.
        QThread::msleep(1);
    }
    return true;
}

void spinUntilDone(const bool& done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    // Without it, WaitForMoreEvents could block with no events ever coming and the deadline would
    // go unchecked.
    QTimer wake; // bounds each wait so the deadline is checked
    wake.start(20);
    while (!done) {
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "a task did not finish in " << timeout.count() << " ms";
            // Aborts instead of returning: run() reads its result right after this returns, and
            // that result would still be empty.
            std::abort();
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
}

QByteArray readSourceFile(const QString& relativePath)
{
    // The environment variable overrides the path built in at compile time.
    const QString root = qEnvironmentVariable("OSTREVANE_SOURCE_DIR", QStringLiteral(OSTREVANE_SOURCE_DIR_DEFAULT));
    QFile file(root + QLatin1Char('/') + relativePath);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open " << file.fileName().toStdString();
        // Returns empty after recording a non-fatal test failure.
        return {};
    }
    return file.readAll();
}

struct ConsoleCapture::State {
    mutable std::mutex mutex;
    QStringList lines;
};

ConsoleCapture::ConsoleCapture() : m_state(new State)
{
    // The sink holds the state pointer, not `this`; the mutex lets lines() read while lines are
    // appended.
    setConsoleSink([state = m_state](const QString& line) {
        std::lock_guard lock(state->mutex);
        state->lines.append(line);
    });
}

ConsoleCapture::~ConsoleCapture()
{
    // The sink is cleared before the state is deleted, so no line is written into freed memory.
    setConsoleSink({});
    delete m_state;
}

QStringList ConsoleCapture::lines() const
{
    std::lock_guard lock(m_state->mutex);
    // Copies the lines under the lock.
    return m_state->lines;
}

std::optional<QString> setAcl(const QString& path, const QString& entries)
{
    const QString setfacl = QStandardPaths::findExecutable(QStringLiteral("setfacl"));
    // A missing tool comes back as a reason, not as a test failure.
    if (setfacl.isEmpty())
        return QStringLiteral("setfacl is missing (the package acl)");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(setfacl, {QStringLiteral("-m"), entries, path});
    // Channels are merged, so readAll() returns setfacl's error text as the reason.
    if (!process.waitForFinished(30000))
        return QStringLiteral("setfacl did not finish");
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAll()).trimmed();
    return std::nullopt;
}

std::optional<QString> noAcls(const QString& folder)
{
    const QString probe = folder + QStringLiteral("/.acl-probe");
    // Any file will do; if it cannot be created, setAcl fails on it and that becomes the reason.
    QFile(probe).open(QIODevice::WriteOnly);
    std::optional<QString> failed = setAcl(probe, QStringLiteral("u:0:rw"));
    // Removed whether or not setfacl worked.
    QFile::remove(probe);
    if (failed)
        return QStringLiteral("no ACL can be set in %1: %2").arg(folder, *failed);
    return std::nullopt;
}

} // namespace ostrevane::test
