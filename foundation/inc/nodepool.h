// CNodePool: fixed-size nodes for the maps, carved in order from chunks of the process heap.
//
// Chunk layout:
//
//     | previous chunk | chunk size | node 0 | node 1 | ... | (tail shorter than a node)
//     0                8            16
//
// The first chunk has the configured size (128 or 256 bytes for the library's maps, grown
// by doubling if one node would not fit); each further chunk is twice the previous one, at
// most 0x100000 bytes. Released nodes go on a free list and are reused first; chunks are
// returned only when the pool dies, so a map never allocates once per node.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TObj {

class CNodePool {
public:
    static constexpr std::size_t MaxChunkSize = 0x100000;

    CNodePool(std::size_t nodeSize, std::size_t firstChunkSize) noexcept;
    ~CNodePool();
    CNodePool(const CNodePool&) = delete;
    CNodePool& operator=(const CNodePool&) = delete;

    // An uninitialized node of the pool's node size, aligned to 8 bytes.
    void* Alloc();
    void Free(void* node) noexcept;
    // Returns every chunk; nodes handed out before are gone.
    void ReleaseAll() noexcept;

    std::size_t GetNodeSize() const noexcept { return nodeSize_; }
    int32_t CountChunks() const noexcept;
    // Debug aid for tests: the free list holds distinct carved nodes of this pool.
    bool CheckInvariants() const noexcept;

private:
    struct Chunk {
        Chunk* previous;
        std::size_t size;
    };
    struct FreeNode {
        FreeNode* next;
    };
    void AddChunk();
    bool IsCarvedNode(const void* node) const noexcept;

    std::size_t nodeSize_;
    std::size_t nextChunkSize_;
    Chunk* chunks_ = nullptr;
    char* carve_ = nullptr;
    char* carveEnd_ = nullptr;
    FreeNode* freeList_ = nullptr;
};

} // namespace TObj
