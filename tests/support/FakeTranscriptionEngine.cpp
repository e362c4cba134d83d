/*
 * Feeds wait on the test's gate before being recorded; finish counts its calls and awaits the
 * optional hook.
 */
#include "tests/support/FakeTranscriptionEngine.h"

namespace ostrevane::test {

QCoro::Task<> FakeTranscriptionEngine::feed(Speaker speaker, QByteArray pcm)
{
    // Checked before waiting, so a late feed is flagged even while held.
    if (finishCalls > 0)
        fedAfterFinish = true;
    co_await feedGate.wait();
    fed.emplace_back(speaker, std::move(pcm));
}

QCoro::Task<> FakeTranscriptionEngine::finish()
{
    ++finishCalls;
    if (onFinish)
        co_await onFinish();
}

} // namespace ostrevane::test
