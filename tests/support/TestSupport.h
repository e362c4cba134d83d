#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>

namespace ostrevane::test {

namespace detail {
template <typename T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::optional<T>& out)
{
    out.emplace(co_await std::move(task));
}
} // namespace detail

// Runs the event loop until the task finishes and returns its value.
template <typename T>
T run(QCoro::Task<T>&& task)
{
    if constexpr (std::is_void_v<T> || std::is_default_constructible_v<T>) {
        return QCoro::waitFor(std::move(task));
    } else {
        // QCoro::waitFor needs a default-constructible value; Result<T> is not one.
        std::optional<T> out;
        QCoro::waitFor(detail::storeInto(std::move(task), out));
        return std::move(*out);
    }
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
