#include "tests/support/FakeSpeechRecognizer.h"

#include <QTimer>

#include <coroutine>

namespace ostrevane::test {

namespace {
// Suspends until the stored resume function is called.
struct Parked {
    std::deque<std::function<void()>>& waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiters.push_back([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};
} // namespace

QCoro::Task<Result<std::vector<RecognitionResult>>> FakeSpeechRecognizer::transcribe(std::vector<float> samples,
                                                                                     DecodingOptions options)
{
    m_calls.push_back({std::move(samples), std::move(options)});
    if (m_holding)
        co_await Parked{m_waiters};
    if (m_answers.empty())
        co_return std::vector<RecognitionResult>{};
    auto answer = std::move(m_answers.front());
    m_answers.pop_front();
    co_return answer;
}

void FakeSpeechRecognizer::scriptTexts(std::initializer_list<const char*> texts)
{
    std::vector<RecognitionResult> results;
    for (const char* text : texts)
        results.push_back({QString::fromUtf8(text)});
    script(std::move(results));
}

void FakeSpeechRecognizer::releaseOne()
{
    if (m_waiters.empty())
        return;
    auto resume = std::move(m_waiters.front());
    m_waiters.pop_front();
    resume();
}

void FakeSpeechRecognizer::releaseAll()
{
    m_holding = false;
    while (!m_waiters.empty())
        releaseOne();
}

QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> FakeSpeechRecognizerFactory::create(
    SpeechRecognizerConfig config)
{
    configs.push_back(config);
    if (m_holding)
        co_await Parked{m_waiters};
    if (!m_failures.empty()) {
        const QString description = m_failures.front();
        m_failures.pop_front();
        co_return Error{QStringLiteral("SpeechRecognizer"), 1, description};
    }
    lastCreated = std::make_shared<FakeSpeechRecognizer>();
    lastCreated->speed = speed;
    lastCreated->name = modelName;
    lastCreated->file = modelFile;
    co_return std::shared_ptr<SpeechRecognizer>(lastCreated);
}

void FakeSpeechRecognizerFactory::release()
{
    m_holding = false;
    while (!m_waiters.empty()) {
        auto resume = std::move(m_waiters.front());
        m_waiters.pop_front();
        resume();
    }
}

} // namespace ostrevane::test
