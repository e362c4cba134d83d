// The huge-page arena: pieces on cache lines, one after the other, zeros until written, null
// once full; trimming gives back the unused address space and keeps what was taken.

#include "whisper/HugePageArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace ostrevane;

TEST(HugePageArena, HandsOutZeroedPiecesOnCacheLinesUntilFull)
{
    // The size rounds up to whole 4096-byte pages: 3 MiB + 100 becomes 3 MiB + 4096.
    HugePageArena arena((3 << 20) + 100);
    ASSERT_EQ(arena.capacityBytes(), (size_t(3) << 20) + 4096) << "whole pages";
    auto* first = static_cast<unsigned char*>(arena.take(100));
    auto* second = static_cast<unsigned char*>(arena.take(1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % HugePageArena::kHugePageBytes, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % 64, 0u);
    // The first 100 bytes cover two 64-byte cache lines, so the second piece starts 128 bytes on.
    EXPECT_EQ(second - first, 128) << "the next cache line after the first piece";
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(first[i], 0);
    std::memset(first, 0xab, 100);
    EXPECT_EQ(second[0], 0);

    EXPECT_EQ(arena.take(arena.capacityBytes()), nullptr) << "more than is left";
    // 128 + 64 = 192 bytes are in use, so capacity minus 192 is exactly the rest and one more byte
    // fails.
    void* rest = arena.take(arena.capacityBytes() - 192);
    ASSERT_NE(rest, nullptr) << "exactly what is left";
    EXPECT_EQ(arena.take(1), nullptr);
}

TEST(HugePageArena, TrimKeepsThePiecesTaken)
{
    HugePageArena arena(64 << 20);
    auto* piece = static_cast<unsigned char*>(arena.take((2 << 20) + 10));
    ASSERT_NE(piece, nullptr);
    std::memset(piece, 7, (2 << 20) + 10);
    arena.trim();
    // Trimming keeps the pages under the 2 MiB + 10 bytes taken, which is 2 MiB and one 4096-byte
    // page.
    EXPECT_EQ(arena.capacityBytes(), (size_t(2) << 20) + 4096);
    EXPECT_EQ(arena.usedBytes(), size_t(2 << 20) + 10);
    EXPECT_EQ(piece[(2 << 20) + 9], 7);
    // 100 bytes fit in what remains of that last page, but 4096 do not.
    EXPECT_NE(arena.take(100), nullptr) << "the rest of the last page is still there";
    EXPECT_EQ(arena.take(4096), nullptr);

    // An arena with nothing taken trims to no capacity, and a default one gives out nothing
    // either.
    HugePageArena unused(8 << 20);
    unused.trim();
    EXPECT_EQ(unused.capacityBytes(), 0u);
    EXPECT_EQ(unused.take(1), nullptr);
    EXPECT_EQ(HugePageArena().take(1), nullptr);
}
