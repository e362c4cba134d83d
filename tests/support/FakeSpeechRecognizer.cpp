/*
 * Implements the scripted recognizer and its factory as coroutines that either answer at once or
 * suspend and store a resume callback for the test to fire. transcribe records each call, then
 * either registers it with the simulated device or parks it in m_waiters while holding. work()
 * spends simulated time across all calls under way and resumes each one as its work runs out.
 * Answers come off the script queue in the order calls resume, not the order they were made. The
 * factory parks the same way and copies its speed, name and file fields into each recognizer it
 * makes.
 */
#include "tests/support/FakeSpeechRecognizer.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>

namespace ostrevane::test {

namespace {
// Suspends until the stored resume function is called.
struct Parked {
    // Held by reference: the resume callback lands in the owner's queue, which must outlive the
    // suspended coroutine.
    std::deque<std::function<void()>>& waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        waiters.push_back([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// Tolerance for floating-point leftovers, so a call whose work is reduced to about zero by
// subtraction still counts as ended.
constexpr double kDone = 1e-9;
} // namespace

QCoro::Task<Result<std::vector<RecognitionResult>>> FakeSpeechRecognizer::transcribe(std::vector<float> samples,
                                                                                     DecodingOptions options)
{
    // Recorded before any waiting, so calls() also lists calls that have not answered yet.
    m_calls.push_back({std::move(samples), std::move(options)});
    if (m_device) {
        const std::size_t call = m_calls.size() - 1;
        // The call number is its index in m_calls, so workSeconds sees 0, 1, 2… in the order calls
        // arrived, together with the sample count.
        m_running.push_back({call, m_device->workSeconds(call, m_calls.back().samples.size()), {}});
        struct Registered {
            FakeSpeechRecognizer::Running& running;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> handle)
            {
                running.resume = [handle] { handle.resume(); };
            }
            void await_resume() const noexcept {}
        };
        // The device takes precedence over hold(); a call with a device never parks in m_waiters.
        co_await Registered{m_running.back()};
    } else if (m_holding) {
        co_await Parked{m_waiters};
    }
    // Running out of script is not an error: the call then answers with an empty result list.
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
    // No-op when nothing is parked; otherwise resumes the oldest parked call first.
    if (m_waiters.empty())
        return;
    auto resume = std::move(m_waiters.front());
    m_waiters.pop_front();
    resume();
}

double FakeSpeechRecognizer::speedOfEach() const
{
    // With one call (or none) under way it gets the full speed; with n > 1 each gets sharedSpeed *
    // 2 / n. With sharedSpeed 0.5, two calls go at 0.5 each and three at 1/3 each.
    return m_running.size() <= 1 ? 1.0 : m_device->sharedSpeed * 2.0 / double(m_running.size());
}

std::optional<std::chrono::milliseconds> FakeSpeechRecognizer::untilNextEnd() const
{
    if (m_running.empty())
        return std::nullopt;
    double least = m_running.front().workLeft;
    for (const Running& call : m_running)
        least = std::min(least, call.workLeft);
    // Time to the smallest remaining work at the current share, rounded up to whole milliseconds;
    // the 1e-6 keeps an exact value such as 0.6 s computed as 600.0000001 from becoming 601. Work
    // 0.3 and 0.8 with two calls at 0.5 gives 600 ms.
    return std::chrono::milliseconds(qint64(std::ceil(std::max(0.0, least / speedOfEach()) * 1000.0 - 1e-6)));
}

void FakeSpeechRecognizer::work(std::chrono::milliseconds elapsed)
{
    // The elapsed time is spent in steps that end where some call finishes, because the share
    // changes there. Work 0.3 and 0.8, sharedSpeed 0.5, 1000 ms: the first step is 0.6 s and ends
    // the first call; the second call then runs alone for 0.4 s and keeps 0.1 of work.
    double left = std::chrono::duration<double>(elapsed).count();
    while (!m_running.empty()) {
        // Up to the next end, the sharing stays as it is.
        const double speed = speedOfEach();
        double step = left;
        for (const Running& call : m_running)
            step = std::min(step, call.workLeft / speed);
        for (Running& call : m_running)
            call.workLeft -= step * speed;
        left -= step;
        // Ended calls are erased before they are resumed, so a resumed caller that starts a new
        // transcribe joins m_running cleanly.
        std::vector<std::function<void()>> ended;
        for (auto it = m_running.begin(); it != m_running.end();) {
            if (it->workLeft <= kDone) {
                ended.push_back(std::move(it->resume));
                m_ended.push_back(it->call);
                it = m_running.erase(it);
            } else {
                ++it;
            }
        }
        // Nothing ended, so the remaining time was used up in this step. When m_running empties,
        // the time still left passes idle.
        if (ended.empty())
            break;
        // An answer may start the next call at once: it shares the device from here on.
        for (auto& resume : ended)
            resume();
    }
}

void FakeSpeechRecognizer::releaseAll()
{
    // Cleared first so calls started by the resumed coroutines do not park again.
    m_holding = false;
    while (!m_waiters.empty())
        releaseOne();
}

QCoro::Task<Result<std::shared_ptr<SpeechRecognizer>>> FakeSpeechRecognizerFactory::create(
    SpeechRecognizerConfig config)
{
    // The config is recorded even for creates that are then held or made to fail.
    configs.push_back(config);
    if (m_holding)
        co_await Parked{m_waiters};
    if (!m_failures.empty()) {
        const QString description = m_failures.front();
        m_failures.pop_front();
        // Scripted failures are used up one per create, oldest first, as error code 1.
        co_return Error{QStringLiteral("SpeechRecognizer"), 1, description};
    }
    // lastCreated is replaced on every successful create; the factory keeps a typed pointer to it
    // for the test.
    lastCreated = std::make_shared<FakeSpeechRecognizer>();
    lastCreated->speed = speed;
    lastCreated->aloneSpeed = aloneSpeed;
    lastCreated->name = modelName;
    lastCreated->file = modelFile;
    co_return std::shared_ptr<SpeechRecognizer>(lastCreated);
}

void FakeSpeechRecognizerFactory::release()
{
    // Same draining as releaseAll on the recognizer: holding is cleared first, then every parked
    // create resumes in arrival order.
    m_holding = false;
    while (!m_waiters.empty()) {
        auto resume = std::move(m_waiters.front());
        m_waiters.pop_front();
        resume();
    }
}

} // namespace ostrevane::test
