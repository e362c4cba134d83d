#pragma once

#include "tests/support/QStringPrinter.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace ostrevane::test {

// Runs the event loop until `done` holds; fails the test and aborts after `timeout`.
void spinUntilDone(const bool& done, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Runs the event loop until the task finishes and returns its value.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    std::optional<T> result;
    bool done = false;
    auto waiter = [](QCoro::Task<T> inner, std::optional<T>& out, bool& flag) -> QCoro::Task<> {
        out.emplace(co_await std::move(inner));
        flag = true;
    };
    auto running = waiter(std::move(task), result, done);
    spinUntilDone(done);
    return std::move(*result);
}

inline void run(QCoro::Task<>&& task)
{
    bool done = false;
    auto waiter = [](QCoro::Task<> inner, bool& flag) -> QCoro::Task<> {
        co_await std::move(inner);
        flag = true;
    };
    auto running = waiter(std::move(task), done);
    spinUntilDone(done);
}

// Runs the event loop until `condition` holds or `timeout` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Reads a file below the source tree (`OSTREVANE_SOURCE_DIR`), failing the test when missing.
QByteArray readSourceFile(const QString& relativePath);

// Adds `entries` to the access ACL of `path` in setfacl's form ("u:bo:rwx,m::r-x"); what setfacl said when it
// failed.
std::optional<QString> setAcl(const QString& path, const QString& entries);
// Why no ACL can be given to what is in `folder` (setfacl is missing, or the file system has no ACLs), where
// none can.
std::optional<QString> noAcls(const QString& folder);

// Captures the "[Tag] …" console lines written while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;

private:
    struct State;
    State* m_state;
};

} // namespace ostrevane::test
