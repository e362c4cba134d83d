#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace ostrevane::test {

// Runs the event loop until the task finishes and returns its value.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    return QCoro::waitFor(std::move(task));
}

// Runs the event loop until `condition` holds or `timeout` passes; returns whether it held.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Reads a file below the source tree (`OSTREVANE_SOURCE_DIR`), failing the test when missing.
QByteArray readSourceFile(const QString& relativePath);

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
