#pragma once

#include "core/KeyStore.h"

#include <QStringList>

#include <coroutine>
#include <deque>
#include <map>

namespace ostrevane::test {

// A key store whose answers the test scripts: an account without a scripted answer has no key. With
// `hold()`, reads wait until `releaseAll()`.
class FakeKeyStore final : public KeyStore {
public:
    QCoro::Task<ReadResult> read(QString account) override
    {
        reads.append(account);
        if (m_holding)
            co_await Parked{m_waiting};
        const auto found = answers.find(account);
        ReadResult answer = found == answers.end() ? ReadResult(std::optional<QString>(std::nullopt)) : found->second;
        co_return answer;
    }

    QCoro::Task<Result<void>> write(QString account, QString value) override
    {
        writes.append({account, value});
        co_return Result<void>();
    }

    void hold() { m_holding = true; }
    void releaseAll()
    {
        m_holding = false;
        while (!m_waiting.empty()) {
            std::coroutine_handle<> handle = m_waiting.front();
            m_waiting.pop_front();
            handle.resume();
        }
    }
    int waiting() const { return static_cast<int>(m_waiting.size()); }

    std::map<QString, ReadResult> answers;
    QStringList reads;
    QList<std::pair<QString, QString>> writes;

private:
    struct Parked {
        std::deque<std::coroutine_handle<>>& waiting;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    bool m_holding = false;
    std::deque<std::coroutine_handle<>> m_waiting;
};

} // namespace ostrevane::test
