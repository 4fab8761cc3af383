/*
 * A fixed-size node allocator: Alloc reuses the most recently freed node from an intrusive free
 * list, otherwise carves the next node from the newest chunk, adding a chunk when it runs out.
 * Chunks come from the process heap, are linked newest first and double in size up to
 * MaxChunkSize. ReleaseAll frees them all at once and empties the free list, invalidating every
 * node handed out.
 */
#include "nodepool.h"

#include <algorithm>

#include "alloc.h"

namespace TObj {

CNodePool::CNodePool(std::size_t nodeSize, std::size_t firstChunkSize) noexcept
    : nodeSize_((std::max(nodeSize, sizeof(FreeNode)) + 7) & ~std::size_t{7}),
      nextChunkSize_(firstChunkSize) {
    // The first chunk must hold its header plus one node.
    while (nextChunkSize_ < sizeof(Chunk) + nodeSize_) {
        nextChunkSize_ *= 2;
    }
}

CNodePool::~CNodePool() {
    ReleaseAll();
}

void CNodePool::AddChunk() {
    auto* chunk = static_cast<Chunk*>(AllocateProcessHeap(nextChunkSize_));
    chunk->previous = chunks_;
    chunk->size = nextChunkSize_;
    chunks_ = chunk;
    carve_ = reinterpret_cast<char*>(chunk + 1);
    carveEnd_ = reinterpret_cast<char*>(chunk) + chunk->size;
    // The max keeps the size from shrinking when it already exceeds MaxChunkSize or when doubling
    // overflows.
    nextChunkSize_ = std::max(std::min(nextChunkSize_ * 2, MaxChunkSize), nextChunkSize_);
}

void* CNodePool::Alloc() {
    if (freeList_ != nullptr) {
        FreeNode* node = freeList_;
        freeList_ = node->next;
        return node;
    }
    // With no chunk yet, both pointers are null and the gap is 0; a tail shorter than a node is
    // abandoned.
    if (static_cast<std::size_t>(carveEnd_ - carve_) < nodeSize_) {
        AddChunk();
    }
    void* node = carve_;
    carve_ += nodeSize_;
    return node;
}

void CNodePool::Free(void* node) noexcept {
    auto* released = static_cast<FreeNode*>(node);
    released->next = freeList_;
    freeList_ = released;
}

void CNodePool::ReleaseAll() noexcept {
    while (chunks_ != nullptr) {
        Chunk* previous = chunks_->previous;
        FreeProcessHeap(chunks_);
        chunks_ = previous;
    }
    carve_ = carveEnd_ = nullptr;
    freeList_ = nullptr;
}

int32_t CNodePool::CountChunks() const noexcept {
    int32_t count = 0;
    for (const Chunk* chunk = chunks_; chunk != nullptr; chunk = chunk->previous) {
        ++count;
    }
    return count;
}

bool CNodePool::IsCarvedNode(const void* node) const noexcept {
    const auto* address = static_cast<const char*>(node);
    for (const Chunk* chunk = chunks_; chunk != nullptr; chunk = chunk->previous) {
        const char* first = reinterpret_cast<const char*>(chunk + 1);
        const char* end =
            chunk == chunks_ ? carve_ : reinterpret_cast<const char*>(chunk) + chunk->size;
        if (address >= first && address < end) {
            return static_cast<std::size_t>(address - first) % nodeSize_ == 0 &&
                   address + nodeSize_ <= end;
        }
    }
    return false;
}

bool CNodePool::CheckInvariants() const noexcept {
    std::size_t capacity = 0;
    for (const Chunk* chunk = chunks_; chunk != nullptr; chunk = chunk->previous) {
        capacity += (chunk->size - sizeof(Chunk)) / nodeSize_;
        if (chunk->previous != nullptr &&
            chunk->size != std::min(chunk->previous->size * 2, MaxChunkSize) &&
            chunk->size != chunk->previous->size) {
            return false;
        }
    }
    std::size_t freeNodes = 0;
    for (const FreeNode* node = freeList_; node != nullptr; node = node->next) {
        // Counting past capacity stops a cyclic free list from looping forever.
        if (++freeNodes > capacity || !IsCarvedNode(node)) {
            return false;
        }
    }
    return true;
}

} // namespace TObj
