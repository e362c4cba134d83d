#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace ostrevane::test {

// A stand-in for the desktop's xdg-open, first on PATH while it lives: every run notes its arguments and
// exits with `exitCode` (3 is xdg-open's "no method available", said on standard error as it does).
class FakeOpener {
public:
    explicit FakeOpener(int exitCode);
    ~FakeOpener(); // PATH as it was
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    // Each run's arguments, in the order the runs began.
    QList<QStringList> runs() const;
    // Runs the event loop until `count` runs have begun and every one of them has ended and been reaped,
    // which is when the program has heard how it ended.
    bool waitForRuns(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

} // namespace ostrevane::test
