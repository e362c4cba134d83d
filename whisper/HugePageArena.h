#pragma once

#include <cstddef>

namespace ostrevane {

// Memory for data that a decoder step streams through whole (the step's weights, the attention
// caches): one anonymous mapping aligned to 2 MiB, asking the system for transparent huge pages.
// With 4 KiB pages one core read a step's hundred megabytes at half the rate it reads them from
// huge pages (every 4 KiB a page walk, and the hardware's prefetch stopped at each boundary).
// Pieces are handed out front to back; pages are only backed once written, so reserving more than
// will be used costs address space, not memory. Where huge pages are off, it is plain memory.
class HugePageArena {
public:
    HugePageArena() = default;
    explicit HugePageArena(size_t capacityBytes);
    ~HugePageArena();
    HugePageArena(HugePageArena&& other) noexcept;
    HugePageArena& operator=(HugePageArena&& other) noexcept;
    HugePageArena(const HugePageArena&) = delete;
    HugePageArena& operator=(const HugePageArena&) = delete;

    // `bytes` from the front of what is left, aligned to a cache line; null when they do not fit
    // (or the mapping failed).
    void* take(size_t bytes);
    // Gives back the memory and address space past what was taken.
    void trim();

    size_t usedBytes() const { return m_used; }
    size_t capacityBytes() const { return m_capacity; }

    static constexpr size_t kHugePageBytes = size_t(2) << 20;

private:
    void release();

    unsigned char* m_base = nullptr;
    size_t m_capacity = 0;
    size_t m_used = 0;
};

} // namespace ostrevane
