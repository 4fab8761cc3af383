/*
 * Implements the Windows heap calls on top of malloc. Each block is one malloc allocation that
 * holds a header and the caller's bytes and is linked into its heap's ring. Each heap counts its
 * live bytes against an optional maximum. Handles are the heap objects' own addresses and are
 * accepted only while they are in the registry's set. Calls take the registry lock to check a
 * handle, then the heap's own lock to change its ring and count. The process heap is made with the
 * registry on first use, has no maximum and cannot be destroyed.
 */
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "platform/errors.h"
#include "platform/memory.h"

namespace {

struct Heap;

// Every block carries this header in front of the caller's bytes; the blocks of a heap
// form a ring through the heap's sentinel so that HeapDestroy can free them all. The
// header is 32 bytes, which keeps the caller's bytes at malloc's 16-byte alignment.
struct BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    // The heap that holds the block, or null once the block is unlinked; OwnedBlock compares it to
    // recognise a block of a given heap.
    Heap* owner;
    // The caller's requested size without the header; HeapSize returns it.
    size_t size;
};
static_assert(sizeof(BlockHeader) % 16 == 0);

struct Heap {
    explicit Heap(size_t maximumSize) : maximum(maximumSize) {
        // The sentinel points at itself, so an empty heap's ring holds no other member.
        ring.previous = ring.next = &ring;
        ring.owner = this;
    }

    std::mutex lock;
    BlockHeader ring{};
    // The sum of the requested sizes of all linked blocks, headers excluded.
    size_t liveBytes = 0;
    // Zero means no limit.
    size_t maximum;

    // Inserts right after the sentinel, so the newest block comes first.
    void Link(BlockHeader* block) {
        block->owner = this;
        block->previous = &ring;
        block->next = ring.next;
        ring.next->previous = block;
        ring.next = block;
    }
    static void Unlink(BlockHeader* block) {
        block->previous->next = block->next;
        block->next->previous = block->previous;
        // Clearing the owner means the block no longer passes OwnedBlock for any heap.
        block->owner = nullptr;
    }
    bool Admits(size_t oldSize, size_t newSize) const {
        // oldSize is part of liveBytes, so others cannot wrap, and testing against maximum -
        // newSize avoids overflowing others + newSize. Example: with a maximum of 100 and 60 live
        // bytes, a new block of 40 fits and one of 41 does not; growing a 20-byte block to 50
        // leaves others at 40, which fits.
        const size_t others = liveBytes - oldSize;
        return maximum == 0 || (newSize <= maximum && others <= maximum - newSize);
    }
};

// The live heaps, so that a stale or foreign handle is refused rather than followed.
struct HeapRegistry {
    std::mutex lock;
    std::set<Heap*> heaps;
    Heap* processHeap = nullptr;
};

HeapRegistry& Registry() {
    // Never destroyed, like the process heap it holds: static destructors still free.
    static HeapRegistry* registry = [] {
        auto* created = new HeapRegistry;
        // A maximum of 0 gives the process heap no limit.
        created->processHeap = new Heap(0);
        created->heaps.insert(created->processHeap);
        return created;
    }();
    return *registry;
}

Heap* LiveHeap(HANDLE handle) {
    HeapRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    // The set is searched by address and the pointer is never dereferenced, so an unknown value is
    // refused before any member is read.
    auto* heap = static_cast<Heap*>(handle);
    if (registry.heaps.count(heap) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return heap;
}

// Steps back over the header that sits in front of every payload.
BlockHeader* HeaderOf(LPCVOID block) {
    return reinterpret_cast<BlockHeader*>(static_cast<BYTE*>(const_cast<LPVOID>(block)) -
                                          sizeof(BlockHeader));
}

void* Payload(BlockHeader* header) {
    return reinterpret_cast<BYTE*>(header) + sizeof(BlockHeader);
}

// The block's header when it belongs to `heap`; otherwise null with the last error set.
BlockHeader* OwnedBlock(Heap* heap, LPCVOID block) {
    BlockHeader* header = HeaderOf(block);
    if (header->owner != heap) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return header;
}

bool TotalSize(SIZE_T size, size_t& total) {
    // Example: a request of SIZE_MAX - 16 would wrap once the 32-byte header is added, so it is
    // refused as out of memory.
    if (size > SIZE_MAX - sizeof(BlockHeader)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    total = sizeof(BlockHeader) + size;
    return true;
}

} // namespace

extern "C" {

HANDLE HeapCreate(DWORD /*options*/, SIZE_T /*initialSize*/, SIZE_T maximumSize) {
    auto* heap = new (std::nothrow) Heap(maximumSize);
    if (heap == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HeapRegistry& registry = Registry();
    std::lock_guard guard(registry.lock);
    registry.heaps.insert(heap);
    return heap;
}

BOOL HeapDestroy(HANDLE handle) {
    HeapRegistry& registry = Registry();
    Heap* heap = static_cast<Heap*>(handle);
    {
        std::lock_guard guard(registry.lock);
        if (registry.heaps.count(heap) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        if (heap == registry.processHeap) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // The heap leaves the registry first, so LiveHeap refuses the handle before its blocks are
        // freed.
        registry.heaps.erase(heap);
    }
    // Each header is the start of its malloc allocation, and next is read before each free.
    for (BlockHeader* block = heap->ring.next; block != &heap->ring;) {
        BlockHeader* next = block->next;
        std::free(block);
        block = next;
    }
    delete heap;
    return TRUE;
}

HANDLE GetProcessHeap() {
    return Registry().processHeap;
}

LPVOID HeapAlloc(HANDLE handle, DWORD flags, SIZE_T size) {
    Heap* heap = LiveHeap(handle);
    size_t total = 0;
    if (heap == nullptr || !TotalSize(size, total)) {
        return nullptr;
    }
    std::lock_guard guard(heap->lock);
    // A new block is checked against the maximum with an oldSize of 0, before any memory is
    // allocated.
    if (!heap->Admits(0, size)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // calloc zeroes the header too; Link and the size store then overwrite it.
    void* memory = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, total) : std::malloc(total);
    if (memory == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(memory);
    header->size = size;
    heap->Link(header);
    heap->liveBytes += size;
    return Payload(header);
}

LPVOID HeapReAlloc(HANDLE handle, DWORD flags, LPVOID block, SIZE_T size) {
    Heap* heap = LiveHeap(handle);
    size_t total = 0;
    if (heap == nullptr || !TotalSize(size, total)) {
        return nullptr;
    }
    std::lock_guard guard(heap->lock);
    // A null block is refused here rather than treated as a new allocation.
    BlockHeader* header = block == nullptr ? nullptr : OwnedBlock(heap, block);
    if (header == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const size_t oldSize = header->size;
    if (!heap->Admits(oldSize, size)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // realloc may move the block; unlink it first and link whatever survives again.
    Heap::Unlink(header);
    auto* moved = static_cast<BlockHeader*>(std::realloc(header, total));
    if (moved == nullptr) {
        // realloc leaves the old block in place when it fails, so that block is linked again and
        // stays valid for the caller.
        heap->Link(header);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Only the grown tail is zeroed; realloc keeps the earlier bytes.
    if ((flags & HEAP_ZERO_MEMORY) != 0 && size > oldSize) {
        std::memset(static_cast<BYTE*>(Payload(moved)) + oldSize, 0, size - oldSize);
    }
    moved->size = size;
    heap->Link(moved);
    // The subtraction comes first and stays in range because oldSize is part of liveBytes.
    heap->liveBytes = heap->liveBytes - oldSize + size;
    return Payload(moved);
}

BOOL HeapFree(HANDLE handle, DWORD /*flags*/, LPVOID block) {
    Heap* heap = LiveHeap(handle);
    if (heap == nullptr) {
        return FALSE;
    }
    // Freeing null succeeds without touching the heap.
    if (block == nullptr) {
        return TRUE;
    }
    std::lock_guard guard(heap->lock);
    BlockHeader* header = OwnedBlock(heap, block);
    if (header == nullptr) {
        return FALSE;
    }
    // Subtracts exactly the size that HeapAlloc or HeapReAlloc added for this block.
    heap->liveBytes -= header->size;
    Heap::Unlink(header);
    std::free(header);
    return TRUE;
}

SIZE_T HeapSize(HANDLE handle, DWORD /*flags*/, LPCVOID block) {
    Heap* heap = LiveHeap(handle);
    if (heap == nullptr) {
        // (SIZE_T)-1 is the only failure value HeapSize can return.
        return static_cast<SIZE_T>(-1);
    }
    if (block == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return static_cast<SIZE_T>(-1);
    }
    std::lock_guard guard(heap->lock);
    const BlockHeader* header = OwnedBlock(heap, block);
    return header == nullptr ? static_cast<SIZE_T>(-1) : header->size;
}

BOOL HeapSetInformation(HANDLE handle, HEAP_INFORMATION_CLASS informationClass, PVOID information,
                        SIZE_T length) {
    // This class is accepted before the handle is checked, so it succeeds even for a null or
    // unknown handle.
    if (informationClass == HeapEnableTerminationOnCorruption) {
        return TRUE;
    }
    if (LiveHeap(handle) == nullptr) {
        return FALSE;
    }
    // Only the compatibility class with a ULONG value of 2 is accepted, and it changes nothing in
    // the heap.
    const bool lowFragmentation = informationClass == HeapCompatibilityInformation &&
                                  information != nullptr && length == sizeof(ULONG) &&
                                  *static_cast<const ULONG*>(information) == 2;
    if (!lowFragmentation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
