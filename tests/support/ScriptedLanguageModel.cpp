/*
 * Answers complete() from a queue of scripted entries and records every call. A held entry parks
 * the calling coroutine on a Gate listed in m_held, until releaseNext() resumes the oldest or the
 * destructor resumes them all with failed set. Gates are shared, so a resumed coroutine still has
 * its gate after the model has dropped it.
 */
#include "tests/support/ScriptedLanguageModel.h"

namespace ostrevane::test {

namespace {

// Always suspends and only stores the handle; whoever holds the slot resumes it.
struct GateAwaiter {
    std::coroutine_handle<>* slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { *slot = handle; }
    void await_resume() const noexcept {}
};

} // namespace

ScriptedLanguageModel::~ScriptedLanguageModel()
{
    // `failed` is set before resuming, so the coroutine returns the "model destroyed" error
    // instead of its answer.
    while (!m_held.isEmpty()) {
        const std::shared_ptr<Gate> gate = m_held.takeFirst();
        gate->failed = true;
        gate->handle.resume();
    }
}

void ScriptedLanguageModel::enqueue(Result<QString> answer, bool held)
{
    m_script.append(Entry{std::move(answer), held});
}

bool ScriptedLanguageModel::releaseNext()
{
    if (m_held.isEmpty())
        return false;
    // Taken off the list before resuming, because the continuation runs inside resume() and may
    // call back into the model.
    const std::shared_ptr<Gate> gate = m_held.takeFirst();
    gate->handle.resume();
    return true;
}

QCoro::Task<Result<QString>> ScriptedLanguageModel::complete(QString system, QString user, int maxTokens)
{
    // Recorded even when nothing is scripted and the call fails.
    m_calls.append(Call{std::move(system), std::move(user), maxTokens});
    if (m_script.isEmpty())
        co_return Error{QStringLiteral("ScriptedLanguageModel"), 0, QStringLiteral("no scripted answer")};
    Entry entry = m_script.takeFirst();
    if (entry.held) {
        // Only locals are touched after resuming: the model may be gone by then.
        const auto gate = std::make_shared<Gate>();
        m_held.append(gate);
        // Suspends here; it resumes inside releaseNext() or the destructor.
        co_await GateAwaiter{&gate->handle};
        if (gate->failed)
            co_return Error{QStringLiteral("ScriptedLanguageModel"), 0, QStringLiteral("model destroyed")};
    }
    co_return std::move(entry.answer);
}

} // namespace ostrevane::test
