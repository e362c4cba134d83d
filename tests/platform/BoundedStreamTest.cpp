/*
 * Tests a queue that keeps at most its capacity of entries, drops the oldest when full and counts
 * the drops, and hands entries out in order through an awaitable next(). After finish(), push()
 * refuses new entries, while next() still yields what was queued and then an empty optional. The
 * first drop is announced once through a callback run on the consumer's event loop rather than
 * inside push().
 */
#include "platform/BoundedStream.h"

#include "tests/support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace ostrevane;

namespace {

// Collects every value next() yields, in order, and ends at the first empty optional, which comes
// only once the stream is finished and emptied.
QCoro::Task<std::vector<int>> drain(BoundedStream<int>& stream)
{
    std::vector<int> values;
    while (auto value = co_await stream.next())
        values.push_back(*value);
    co_return values;
}

} // namespace

TEST(BoundedStream, KeepsTheNewestEntriesAndDropsTheOldest)
{
    BoundedStream<int> stream(4);
    // Capacity 4 and six pushes: 1 and 2 are dropped as 5 and 6 arrive, yet each push returns true
    // because the loss falls on the oldest entry.
    for (int i = 1; i <= 6; ++i)
        EXPECT_TRUE(stream.push(i));
    EXPECT_EQ(stream.size(), 4u);
    EXPECT_EQ(stream.droppedCount(), 2u);
    stream.finish();
    EXPECT_EQ(test::run(drain(stream)), (std::vector<int>{3, 4, 5, 6}));
}

TEST(BoundedStream, TheFirstDropIsAnnouncedOnceOnTheConsumersLoop)
{
    int announcements = 0;
    bool onConsumerThread = false;
    BoundedStream<int> stream(2, [&] {
        ++announcements;
        onConsumerThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    std::thread producer([&] {
        for (int i = 0; i < 10; ++i)
            stream.push(i);
    });
    producer.join();
    // The callback must not run inside push on the producer's thread; it is posted to the loop and
    // has not run yet.
    EXPECT_EQ(announcements, 0) << "announced from the producer's thread";
    EXPECT_TRUE(test::waitUntil([&] { return announcements > 0; }));
    // One more pass of the loop gives a second announcement the chance to run, so a count of one
    // shows it comes once.
    QCoreApplication::processEvents();
    EXPECT_EQ(announcements, 1);
    EXPECT_TRUE(onConsumerThread);
    EXPECT_EQ(stream.droppedCount(), 8u);
}

TEST(BoundedStream, DefaultCapacityIs256)
{
    // 300 pushes into 256 slots drop "0" through "43", so the oldest entry left is "44".
    ChunkStream stream;
    for (int i = 0; i < 300; ++i)
        stream.push(QByteArray::number(i));
    EXPECT_EQ(stream.size(), 256u);
    EXPECT_EQ(test::run(stream.next()), QByteArray("44"));
}

TEST(BoundedStream, PushAfterFinishIsDiscardedAndWhatWasQueuedIsStillDrained)
{
    BoundedStream<int> stream;
    stream.push(1);
    stream.finish();
    EXPECT_FALSE(stream.push(2));
    stream.finish(); // a second finish changes nothing
    EXPECT_EQ(test::run(drain(stream)), std::vector<int>{1});
    // A finished, drained stream keeps answering with an empty optional.
    EXPECT_EQ(test::run(stream.next()), std::nullopt);
}

TEST(BoundedStream, WaitingConsumerWakesOnPushAndOnFinish)
{
    BoundedStream<int> stream;
    std::vector<int> received;
    bool done = false;
    auto consumer = [&]() -> QCoro::Task<> {
        received = co_await drain(stream);
        done = true;
    };
    // The consumer suspends at its first next(); push and finish are queued so they run only
    // inside waitUntil's loop, after it is waiting.
    auto task = consumer();
    EXPECT_FALSE(done);
    QMetaObject::invokeMethod(qApp, [&] { stream.push(7); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(qApp, [&] { stream.finish(); }, Qt::QueuedConnection);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(received, std::vector<int>{7});
}

TEST(BoundedStream, ProducerThreadFeedsConsumerOnTheLoopInOrder)
{
    // Capacity above kCount, so nothing is dropped and every value must arrive in exact order.
    BoundedStream<int> stream(100000);
    constexpr int kCount = 20000;
    const auto consumerThread = QThread::currentThread();
    std::atomic<bool> resumedElsewhere = false;
    auto consume = [&]() -> QCoro::Task<std::vector<int>> {
        std::vector<int> values;
        while (auto value = co_await stream.next()) {
            // Flags a resumption on the producer's thread, which would happen if push resumed the
            // waiting coroutine directly.
            if (QThread::currentThread() != consumerThread)
                resumedElsewhere = true;
            values.push_back(*value);
        }
        co_return values;
    };
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i)
            stream.push(i);
        stream.finish();
    });
    const std::vector<int> values = test::run(consume());
    producer.join();
    ASSERT_EQ(values.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; ++i)
        ASSERT_EQ(values[static_cast<size_t>(i)], i);
    EXPECT_FALSE(resumedElsewhere);
}
