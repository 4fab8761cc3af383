// The library's memory managers and the allocation routines every other facility uses.
//
// Every allocation of the library goes through an IMemoryManager. A block obtained through
// AllocateMemory is tagged: the 8 bytes in front of the address handed out hold the manager
// that supplied it, so FreeMemory returns it to that manager whichever one is current on the
// freeing thread.
//
//     manager*   | caller's bytes ...
//     ^ Alloc()    ^ AllocateMemory() result
//
// Managers:
// - CRuntimeHeapManager: the runtime's malloc/free; the manager of last resort (a thread
//   with no current manager uses it) and of every exception object.
// - CVirtualMemoryManager: whole committed regions; the page source of the block managers.
// - CHeapManager: one private heap, counting live blocks and bytes for its leak report.
// - CBlockManager: fixed-size blocks carved from pages, with a free list and spare pages.
//
// None of them ever returns null: a failed allocation raises the out-of-memory error.
// The managers take no locks; their owners serialize them (the string allocator and the
// character-table blocks in privateallocators.h have their own locks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

namespace TObj {

class IMemoryManager {
public:
    virtual ~IMemoryManager() = default;
    // At least size bytes; never null (a failure raises the out-of-memory error).
    virtual void* Alloc(int32_t size) = 0;
    virtual void Free(void* block) = 0;
};

// malloc/free. Stateless, so safe from any thread; usable before and after static
// construction and destruction of everything else.
class CRuntimeHeapManager final : public IMemoryManager {
public:
    constexpr CRuntimeHeapManager() = default;
    void* Alloc(int32_t size) override;
    void Free(void* block) override; // null is ignored
};

// One private heap. Counts live blocks and their bytes; its destruction reports a heap
// that is still in use when the ShowHeapMemoryLeaks flag is set, and destroys the heap
// unless blocks are live and destroyWhenNotEmpty is false (then the heap is kept, since
// freeing memory still referenced would turn a leak into a crash).
class CHeapManager final : public IMemoryManager {
public:
    CHeapManager(HANDLE heap, bool destroyWhenNotEmpty) noexcept
        : heap_(heap), destroyWhenNotEmpty_(destroyWhenNotEmpty) {}
    ~CHeapManager() override;
    CHeapManager(const CHeapManager&) = delete;
    CHeapManager& operator=(const CHeapManager&) = delete;

    void* Alloc(int32_t size) override;
    void Free(void* block) override; // null is ignored

    // Shows the leak text when the flag is set and blocks are live; Cancel breaks.
    void ReportLeaks() const;
    // Destroys the heap now and forgets its blocks.
    void DestroyHeap();

    HANDLE GetHeap() const noexcept { return heap_; }
    int32_t GetLiveBlocks() const noexcept { return liveBlocks_; }
    int32_t GetLiveBytes() const noexcept { return liveBytes_; }
    // Debug aid for tests: the counters agree with each other.
    bool CheckInvariants() const noexcept;

private:
    HANDLE heap_;
    bool destroyWhenNotEmpty_;
    int32_t liveBlocks_ = 0;
    int32_t liveBytes_ = 0;
};

// Fixed-size blocks carved in order from pages; freed blocks go on a free list and are
// reused first. Page layout (the block manager of 32-byte blocks):
//
//     0        8                                        8 + usable          pageSize
//     | link   | block 0 | block 1 | ... | block 2046  | (unused tail)      |
//
// A page's first 8 bytes link it into the list of pages in use. When the last live block
// is freed, every page moves to the spare list and carving starts over at offset 0 of a
// spare page, so pages are recycled but only returned to their source on destruction.
// Pages below 64 KiB come from the runtime heap, larger ones from virtual memory.
class CBlockManager final : public IMemoryManager {
public:
    CBlockManager(uint32_t blockSize, uint32_t usableBytesPerPage, uint32_t pageSize) noexcept;
    ~CBlockManager() override;
    CBlockManager(const CBlockManager&) = delete;
    CBlockManager& operator=(const CBlockManager&) = delete;

    // size must not exceed the block size; every block has the full block size.
    void* Alloc(int32_t size) override;
    void Free(void* block) override; // null is ignored
    // Forgets every block, as if all had been freed: the pages become spare.
    void Reset() noexcept;

    uint32_t GetBlockSize() const noexcept { return blockSize_; }
    uint32_t GetLiveBytes() const noexcept { return liveBytes_; }
    uint32_t GetFreeBytes() const noexcept { return freeBytes_; }
    int32_t CountPagesInUse() const noexcept;
    int32_t CountSparePages() const noexcept;
    // Debug aid for tests: free list, counters and pages agree with each other.
    bool CheckInvariants() const noexcept;

private:
    struct Link {
        Link* next;
    };
    static int32_t CountLinks(const Link* head) noexcept;
    IMemoryManager& PageSource() const noexcept;
    void* CarveFromNewPage();
    bool OwnsBlock(const void* block) const noexcept;

    Link* freeList_ = nullptr;
    Link* pagesInUse_ = nullptr;
    Link* sparePages_ = nullptr;
    uint32_t nextOffset_ = 0;
    uint32_t freeBytes_ = 0;
    uint32_t blockSize_;
    uint32_t step_;
    uint32_t usableBytesPerPage_;
    uint32_t liveBytes_ = 0;
    uint32_t pageSize_;
};

// A tagged block from the thread's current manager; FreeMemory(null) does nothing.
void* AllocateMemory(int32_t size);
void FreeMemory(void* block);

// The thread's current manager; null stands for the runtime heap manager. Every thread
// starts with null.
IMemoryManager* GetCurrentMemoryManager();
void SetCurrentMemoryManager(IMemoryManager* manager);
IMemoryManager& GetRuntimeHeapManager();
IMemoryManager& GetVirtualMemoryManager();

// Makes a manager current for a scope and restores the previous one on the way out,
// also when an exception passes.
class CMemoryManagerScope {
public:
    explicit CMemoryManagerScope(IMemoryManager* manager) noexcept
        : previous_(GetCurrentMemoryManager()) {
        SetCurrentMemoryManager(manager);
    }
    ~CMemoryManagerScope() { SetCurrentMemoryManager(previous_); }
    CMemoryManagerScope(const CMemoryManagerScope&) = delete;
    CMemoryManagerScope& operator=(const CMemoryManagerScope&) = delete;

private:
    IMemoryManager* previous_;
};

// Base of classes whose objects live on one fixed manager, whichever is current where
// they are created: their class-level new and delete run with that manager current.
struct RuntimeHeap {
    static IMemoryManager& Get() { return GetRuntimeHeapManager(); }
};
template <class Heap>
class CAllocatedOn {
public:
    static void* operator new(std::size_t size) {
        CMemoryManagerScope scope(&Heap::Get());
        return AllocateMemory(static_cast<int32_t>(size));
    }
    static void operator delete(void* block) noexcept {
        CMemoryManagerScope scope(&Heap::Get());
        FreeMemory(block);
    }
};

// String buffers: a block of at least size bytes; reservedSize receives what was reserved
// (32, 64 or 128 for pooled sizes, size itself above 128), which FreeString is given back.
void* AllocString(int32_t size, int32_t& reservedSize);
void FreeString(void* block, int32_t reservedSize);

// Tables of the library's own static state live on the process heap, outside the managers.
void* AllocateProcessHeap(std::size_t size);
void FreeProcessHeap(void* block); // null is ignored

// Asks for the low-fragmentation policy on a manager's heap (the result is not checked:
// a heap that cannot have it works as before).
void EnableLowFragmentationHeap(const CHeapManager& heapManager);

} // namespace TObj
