// The library's private allocators: virtual memory, the string allocator and the blocks
// of the character-class tables. They are the first static objects of the library to be
// built and the last to go (staticorder.h), so every string is created after and destroyed
// before the allocator that holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "alloc.h"

namespace TObj {

// The allocators' lock. Held only for a few pointer operations (or one page or heap
// request), and never while anything is called that could come back into the allocator,
// so it need not be recursive. A critical section here is a recursive system mutex whose
// enter and leave cost more than the pooled allocation itself; this lock takes one atomic
// exchange to enter and a plain store to leave, and waits by yielding the processor.
class CAllocatorLock {
public:
    void Enter() noexcept {
        while (locked_.exchange(true, std::memory_order_acquire)) {
            while (locked_.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void Leave() noexcept { locked_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> locked_{false};
};

class CAllocatorLockGuard {
public:
    explicit CAllocatorLockGuard(CAllocatorLock& lock) noexcept : lock_(lock) { lock_.Enter(); }
    ~CAllocatorLockGuard() { lock_.Leave(); }
    CAllocatorLockGuard(const CAllocatorLockGuard&) = delete;
    CAllocatorLockGuard& operator=(const CAllocatorLockGuard&) = delete;

private:
    CAllocatorLock& lock_;
};

// Whole committed regions of virtual memory (VirtualAlloc/VirtualFree). Each call stands
// alone, so the manager needs no lock and no state.
class CVirtualMemoryManager final : public IMemoryManager {
public:
    constexpr CVirtualMemoryManager() = default;
    void* Alloc(int32_t size) override;
    void Free(void* block) override; // null is ignored
};

// Serves every string buffer, all calls under one lock:
//   size <= 32   a block of the 32-byte manager   (2047 per 64 KiB page)
//   size <= 64   a block of the 64-byte manager   (1023 per page)
//   size <= 128  a block of the 128-byte manager  (511 per page)
//   larger       exactly size bytes from a private growable heap
// Destruction waits for a running call, forgets the pooled blocks, reports a heap that is
// still in use (ShowHeapMemoryLeaks) and releases everything.
class CStringAllocator {
public:
    static constexpr int32_t SmallSize = 32;
    static constexpr int32_t MediumSize = 64;
    static constexpr int32_t LargeSize = 128;

    CStringAllocator();
    ~CStringAllocator();
    CStringAllocator(const CStringAllocator&) = delete;
    CStringAllocator& operator=(const CStringAllocator&) = delete;

    void* Alloc(int32_t size, int32_t& reservedSize);
    void Free(void* block, int32_t reservedSize);

    // For tests and diagnostics; take the lock themselves.
    uint32_t GetPooledLiveBytes();
    int32_t GetHeapLiveBlocks();
    bool CheckInvariants();

private:
    CBlockManager* PoolFor(int32_t size) noexcept;

    CAllocatorLock lock_;
    CBlockManager small_;
    CBlockManager medium_;
    CBlockManager large_;
    CHeapManager heap_;
};

// The process's string allocator, which AllocString and FreeString use.
CStringAllocator& GetStringAllocator();

// 128-byte blocks for the character-class tables (one block per 1024 characters), under a
// lock of their own. The caller zero-fills a new block.
void* AllocCharacterTableBlock();
void FreeCharacterTableBlock(void* block);

} // namespace TObj
