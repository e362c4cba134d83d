#pragma once

#include "engine/llm/LanguageModel.h"

#include <QList>
#include <QString>

#include <coroutine>
#include <memory>

namespace ostrevane::test {

// A language model that answers from a script. Every call is recorded; each takes the next
// scripted answer, given at once or held back until the test releases it, so a test can keep a
// request running while it checks what else may happen meanwhile. A call with nothing scripted
// fails with the domain "ScriptedLanguageModel".
class ScriptedLanguageModel final : public LanguageModel {
public:
    struct Call {
        QString system;
        QString user;
        int maxTokens = 0;
    };

    ScriptedLanguageModel() = default;
    // Answers every held call with an error, so no awaiting coroutine is left suspended.
    ~ScriptedLanguageModel() override;
    ScriptedLanguageModel(const ScriptedLanguageModel&) = delete;
    ScriptedLanguageModel& operator=(const ScriptedLanguageModel&) = delete;

    void reply(const QString& text) { enqueue(Result<QString>(text), false); }
    void fail(const Error& error) { enqueue(Result<QString>(error), false); }
    void replyHeld(const QString& text) { enqueue(Result<QString>(text), true); }
    void failHeld(const Error& error) { enqueue(Result<QString>(error), true); }

    // Resumes the oldest held call with its answer; the caller's continuation runs inside this call.
    // Returns false when no call is held.
    bool releaseNext();
    qsizetype heldCount() const { return m_held.size(); }

    const QList<Call>& calls() const { return m_calls; }

    QCoro::Task<Result<QString>> complete(QString system, QString user, int maxTokens) override;

private:
    struct Entry {
        Result<QString> answer;
        bool held = false;
    };
    struct Gate {
        std::coroutine_handle<> handle;
        bool failed = false;
    };
    void enqueue(Result<QString> answer, bool held);

    QList<Call> m_calls;
    QList<Entry> m_script;
    QList<std::shared_ptr<Gate>> m_held;
};

} // namespace ostrevane::test
