// The thread team behind every product and decoder step: each hand-off returns once every member
// is done, whichever member finishes last and however late, and sync() keeps members in step.

#include "whisper/ThreadTeam.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <random>
#include <thread>
#include <vector>

using namespace ostrevane;
using Clock = std::chrono::steady_clock;

namespace {

void busyUntil(Clock::time_point until)
{
    while (Clock::now() < until) {
    }
}

// Runs `work` on its own thread and waits at most `limit` for it: a hand-off that never returns
// fails the test instead of hanging the run. The stuck thread is left behind; the process ends
// with the failure.
bool finishesWithin(std::chrono::seconds limit, std::function<void()> work)
{
    std::packaged_task<void()> task(std::move(work));
    auto done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        runner.detach();
        return false;
    }
    runner.join();
    done.get();
    return true;
}

} // namespace

// The caller (member 0) finishes at once and waits for the others; they finish at random moments
// from at once to well after the caller has stopped spinning and gone to sleep, so that some
// member's finish falls on every stage of the caller's wait, its last check before sleeping
// included. Many hand-offs over a second, for each team size.
TEST(ThreadTeam, EveryHandOffReturnsWhicheverMemberFinishesLast)
{
    for (const int size : {2, 3, 8}) {
        SCOPED_TRACE(size);
        long handOffs = 0;
        std::vector<long> ranBy(static_cast<size_t>(size), 0);
        const bool finished = finishesWithin(std::chrono::seconds(60), [&] {
            ThreadTeam team(size);
            std::mt19937 random(size);
            std::uniform_int_distribution<int> lateness(0, 400);
            const auto end = Clock::now() + std::chrono::seconds(1);
            while (Clock::now() < end) {
                std::vector<int> delays(static_cast<size_t>(size));
                for (auto& d : delays)
                    d = lateness(random);
                const auto start = Clock::now();
                team.run([&](int member, int) {
                    if (member != 0)
                        busyUntil(start + std::chrono::microseconds(delays[size_t(member)]));
                    ++ranBy[size_t(member)];
                });
                ++handOffs;
            }
        });
        ASSERT_TRUE(finished) << "a hand-off never returned after " << handOffs << " hand-offs";
        for (int member = 0; member < size; ++member)
            EXPECT_EQ(ranBy[size_t(member)], handOffs) << "member " << member;
    }
}

// One hand-off in stages: every member writes its part, and after sync() each reads a part another
// member wrote; over many hand-offs no member reads a part before it is written.
TEST(ThreadTeam, SyncKeepsMembersInStep)
{
    const int size = 4;
    const int stages = 50;
    std::vector<long> parts(static_cast<size_t>(size), -1);
    std::atomic<long> misread{0};
    ASSERT_TRUE(finishesWithin(std::chrono::seconds(60), [&] {
        ThreadTeam team(size);
        for (int handOff = 0; handOff < 2000; ++handOff) {
            team.run([&](int member, int n) {
                for (int stage = 0; stage < stages; ++stage) {
                    parts[size_t(member)] = long(handOff) * stages + stage;
                    team.sync();
                    if (parts[size_t((member + 1) % n)] != long(handOff) * stages + stage)
                        misread.fetch_add(1);
                    team.sync();
                }
            });
        }
    }));
    EXPECT_EQ(misread.load(), 0);
}

TEST(ThreadTeam, RangesCoverEveryIndexOnce)
{
    struct Case {
        int size;
        long count;
    };
    for (const Case c : {Case{1, 10}, Case{3, 10}, Case{8, 5}, Case{8, 0}, Case{5, 1001}}) {
        SCOPED_TRACE(testing::Message() << c.size << " members, " << c.count << " indices");
        ThreadTeam team(c.size);
        std::vector<std::atomic<int>> seen(size_t(c.count));
        team.forRange(c.count, [&](long begin, long end) {
            EXPECT_LT(begin, end);
            for (long i = begin; i < end; ++i)
                seen[size_t(i)].fetch_add(1);
        });
        for (long i = 0; i < c.count; ++i)
            EXPECT_EQ(seen[size_t(i)].load(), 1) << "index " << i;
    }
}
