// The library's private allocators: virtual memory, the string allocator and the blocks
// of the character-class tables.
//
// Static construction order (GCC init_priority, lowest first; destruction runs in reverse):
//   101  the virtual memory manager (page source of every block manager)
//   102  the string allocator (before any string of any other object)
//   103  the character-table blocks
// Other static objects of the library use priorities above 103 or none, so every string is
// created after and destroyed before the allocator that holds it.
#pragma once

#include <cstdint>

#include "alloc.h"

namespace TObj {

// A critical section for the lifetime of its owner.
class CAllocatorLock {
public:
    CAllocatorLock() noexcept { InitializeCriticalSection(&section_); }
    ~CAllocatorLock() { DeleteCriticalSection(&section_); }
    CAllocatorLock(const CAllocatorLock&) = delete;
    CAllocatorLock& operator=(const CAllocatorLock&) = delete;
    void Enter() noexcept { EnterCriticalSection(&section_); }
    void Leave() noexcept { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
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

// Whole committed regions of virtual memory (VirtualAlloc/VirtualFree). The lock is part of
// the manager's layout; Alloc and Free do not need it, since each call is independent.
class CVirtualMemoryManager final : public IMemoryManager {
public:
    CVirtualMemoryManager() = default;
    void* Alloc(int32_t size) override;
    void Free(void* block) override; // null is ignored

private:
    CAllocatorLock lock_;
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
