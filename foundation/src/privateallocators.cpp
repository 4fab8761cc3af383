#include "privateallocators.h"

#include "errors.h"
#include "staticorder.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"privateallocators";

constexpr uint32_t PageSize = 0x10000;
// Each pool's usable bytes are a whole number of its blocks within the page after the
// 8-byte page link: 2047 * 32, 1023 * 64 and 511 * 128.
constexpr uint32_t SmallUsableBytes = 65504;
constexpr uint32_t MediumUsableBytes = 65472;
constexpr uint32_t LargeUsableBytes = 65408;

// The string heap starts at 128 KiB and grows without limit.
HANDLE CreateStringHeap() {
    HANDLE heap = HeapCreate(0, 0x20000, 0);
    if (heap == nullptr) {
        GenerateMemoryError();
    }
    return heap;
}

struct CCharacterTableBlocks {
    CAllocatorLock lock;
    CBlockManager blocks{128, LargeUsableBytes, PageSize};
};

[[gnu::init_priority(StaticOrder::VirtualMemory)]] CVirtualMemoryManager g_virtualMemory;
[[gnu::init_priority(StaticOrder::StringAllocator)]] CStringAllocator g_stringAllocator;
[[gnu::init_priority(StaticOrder::CharacterTables)]] CCharacterTableBlocks g_characterTables;

} // namespace

void* CVirtualMemoryManager::Alloc(int32_t size) {
    TOBJ_ASSERT(size >= 0);
    void* region =
        size >= 0 ? VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_COMMIT, PAGE_READWRITE)
                  : nullptr;
    if (region == nullptr) {
        GenerateMemoryError();
    }
    return region;
}

void CVirtualMemoryManager::Free(void* block) {
    if (block == nullptr) {
        return;
    }
    TOBJ_ASSERT(VirtualFree(block, 0, MEM_RELEASE));
}

IMemoryManager& GetVirtualMemoryManager() {
    return g_virtualMemory;
}

CStringAllocator::CStringAllocator()
    : small_(SmallSize, SmallUsableBytes, PageSize),
      medium_(MediumSize, MediumUsableBytes, PageSize),
      large_(LargeSize, LargeUsableBytes, PageSize), heap_(CreateStringHeap(), true) {
    EnableLowFragmentationHeap(heap_);
}

CStringAllocator::~CStringAllocator() {
    // A call still running on another thread finishes before anything is torn down.
    lock_.Enter();
    lock_.Leave();
    // Strings still alive keep pointers into the pages; the pages stay mapped until the
    // block managers are destroyed below, after the heap.
    small_.Reset();
    medium_.Reset();
    large_.Reset();
    // An empty heap goes at once; a heap still in use is reported, once, by the heap
    // manager's own destruction, which then destroys it.
    if (heap_.GetLiveBlocks() == 0) {
        heap_.DestroyHeap();
    }
}

CBlockManager* CStringAllocator::PoolFor(int32_t size) noexcept {
    if (size <= SmallSize) {
        return &small_;
    }
    if (size <= MediumSize) {
        return &medium_;
    }
    if (size <= LargeSize) {
        return &large_;
    }
    return nullptr;
}

void* CStringAllocator::Alloc(int32_t size, int32_t& reservedSize) {
    TOBJ_ASSERT(size >= 0);
    CAllocatorLockGuard guard(lock_);
    if (CBlockManager* pool = PoolFor(size)) {
        void* block = pool->Alloc(static_cast<int32_t>(pool->GetBlockSize()));
        reservedSize = static_cast<int32_t>(pool->GetBlockSize());
        return block;
    }
    void* block = heap_.Alloc(size);
    reservedSize = size;
    return block;
}

void CStringAllocator::Free(void* block, int32_t reservedSize) {
    CAllocatorLockGuard guard(lock_);
    if (CBlockManager* pool = PoolFor(reservedSize)) {
        pool->Free(block);
    } else {
        heap_.Free(block);
    }
}

uint32_t CStringAllocator::GetPooledLiveBytes() {
    CAllocatorLockGuard guard(lock_);
    return small_.GetLiveBytes() + medium_.GetLiveBytes() + large_.GetLiveBytes();
}

int32_t CStringAllocator::GetHeapLiveBlocks() {
    CAllocatorLockGuard guard(lock_);
    return heap_.GetLiveBlocks();
}

bool CStringAllocator::CheckInvariants() {
    CAllocatorLockGuard guard(lock_);
    return small_.CheckInvariants() && medium_.CheckInvariants() && large_.CheckInvariants() &&
           heap_.CheckInvariants();
}

CStringAllocator& GetStringAllocator() {
    return g_stringAllocator;
}

void* AllocString(int32_t size, int32_t& reservedSize) {
    return g_stringAllocator.Alloc(size, reservedSize);
}

void FreeString(void* block, int32_t reservedSize) {
    g_stringAllocator.Free(block, reservedSize);
}

void* AllocCharacterTableBlock() {
    CAllocatorLockGuard guard(g_characterTables.lock);
    return g_characterTables.blocks.Alloc(128);
}

void FreeCharacterTableBlock(void* block) {
    CAllocatorLockGuard guard(g_characterTables.lock);
    g_characterTables.blocks.Free(block);
}

} // namespace TObj
