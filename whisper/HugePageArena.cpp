#include "whisper/HugePageArena.h"

#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace ostrevane {

namespace {

constexpr size_t kLine = 64;
constexpr size_t kSmallPageBytes = 4096;

size_t roundUp(size_t value, size_t to)
{
    return (value + to - 1) / to * to;
}

} // namespace

HugePageArena::HugePageArena(size_t capacityBytes)
{
    if (capacityBytes == 0)
        return;
    // Whole small pages: a last piece of a huge page past the end is then backed by small pages,
    // and the arena holds no more memory than it was asked for.
    const size_t capacity = roundUp(capacityBytes, kSmallPageBytes);
    // One huge page more than asked, so that the start can move up to a huge page boundary: huge
    // pages only back whole aligned 2 MiB ranges.
    const size_t mapped = capacity + kHugePageBytes;
    void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED)
        return;
    auto* start = static_cast<unsigned char*>(region);
    auto* aligned = reinterpret_cast<unsigned char*>(roundUp(reinterpret_cast<uintptr_t>(start), kHugePageBytes));
    const size_t before = size_t(aligned - start);
    if (before > 0)
        munmap(start, before);
    const size_t after = mapped - before - capacity;
    if (after > 0)
        munmap(aligned + capacity, after);
    // Advice only: without transparent huge pages the memory is the same, in small pages.
    madvise(aligned, capacity, MADV_HUGEPAGE);
    m_base = aligned;
    m_capacity = capacity;
}

HugePageArena::~HugePageArena()
{
    release();
}

HugePageArena::HugePageArena(HugePageArena&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_used(std::exchange(other.m_used, 0))
{
}

HugePageArena& HugePageArena::operator=(HugePageArena&& other) noexcept
{
    if (this != &other) {
        release();
        m_base = std::exchange(other.m_base, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_used = std::exchange(other.m_used, 0);
    }
    return *this;
}

void HugePageArena::release()
{
    if (m_base)
        munmap(m_base, m_capacity);
    m_base = nullptr;
    m_capacity = 0;
    m_used = 0;
}

void* HugePageArena::take(size_t bytes)
{
    const size_t start = roundUp(m_used, kLine);
    if (!m_base || start > m_capacity || bytes > m_capacity - start)
        return nullptr;
    m_used = start + bytes;
    return m_base + start;
}

void HugePageArena::trim()
{
    if (!m_base)
        return;
    const size_t kept = roundUp(m_used, kSmallPageBytes);
    if (kept == 0) {
        release();
        return;
    }
    if (kept < m_capacity) {
        munmap(m_base + kept, m_capacity - kept);
        m_capacity = kept;
    }
}

} // namespace ostrevane
