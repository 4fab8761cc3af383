#include "mapi/allocation.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_set>

namespace mailsystem::mapi {
namespace {

constexpr std::size_t blockAlignment = 16;

// Precedes every block. A root's header starts the chain of the blocks linked to it; a
// linked block's header points at the next block of the same root.
struct alignas(blockAlignment) Header {
    Header* next = nullptr;
};

// Which pointers are live roots. A pointer is checked here, never by reading the memory
// before it: for a freed or foreign pointer that read would itself be the fault (a
// use-after-free, or a page that is not mapped).
class RootRegistry {
public:
    // Adds `root`; false when memory runs out.
    bool Add(void* root) {
        const std::lock_guard lock(mutex_);
        try {
            roots_.insert(root);
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // Removes `root`; false when it was not a live root.
    bool Remove(void* root) {
        const std::lock_guard lock(mutex_);
        return roots_.erase(root) == 1;
    }

    // Links `block` to `root`; false when `root` is not a live root.
    bool Link(void* root, Header* block);

    std::size_t Count() {
        const std::lock_guard lock(mutex_);
        return roots_.size();
    }

private:
    std::mutex mutex_;
    std::unordered_set<void*> roots_;
};

Header* HeaderOf(void* block) {
    return reinterpret_cast<Header*>(static_cast<std::byte*>(block) - sizeof(Header));
}

void* DataOf(Header* header) {
    return reinterpret_cast<std::byte*>(header) + sizeof(Header);
}

bool RootRegistry::Link(void* root, Header* block) {
    // Under the lock, so that two threads linking to one root do not lose a block and the
    // root cannot be freed meanwhile.
    const std::lock_guard lock(mutex_);
    if (!roots_.contains(root)) {
        return false;
    }
    Header* rootHeader = HeaderOf(root);
    block->next = rootHeader->next;
    rootHeader->next = block;
    return true;
}

// Never destroyed: a buffer may still be freed by a destructor that runs at exit, after
// this translation unit's statics would be gone.
RootRegistry& Registry() {
    static auto* registry = new RootRegistry;
    return *registry;
}

Header* NewBlock(ULONG size) {
    // aligned_alloc wants a multiple of the alignment; a size of 0 still gives a block.
    const std::size_t bytes =
        (sizeof(Header) + std::size_t{size} + blockAlignment - 1) / blockAlignment * blockAlignment;
    void* memory = std::aligned_alloc(blockAlignment, bytes);
    return memory == nullptr ? nullptr : new (memory) Header;
}

void FreeChain(Header* header) {
    while (header != nullptr) {
        Header* next = header->next;
        std::free(header);
        header = next;
    }
}

} // namespace

std::size_t LiveBuffers() {
    return Registry().Count();
}

} // namespace mailsystem::mapi

using namespace mailsystem::mapi;

extern "C" {

SCODE MAPIAllocateBuffer(ULONG size, LPVOID* buffer) {
    if (buffer == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    Header* header = NewBlock(size);
    if (header == nullptr) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    void* root = DataOf(header);
    if (!Registry().Add(root)) {
        std::free(header);
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    *buffer = root;
    return S_OK;
}

SCODE MAPIAllocateMore(ULONG size, LPVOID object, LPVOID* buffer) {
    if (buffer == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *buffer = nullptr;
    Header* header = NewBlock(size);
    if (header == nullptr) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    if (!Registry().Link(object, header)) {
        std::free(header);
        return MAPI_E_INVALID_PARAMETER;
    }
    *buffer = DataOf(header);
    return S_OK;
}

ULONG MAPIFreeBuffer(LPVOID buffer) {
    if (buffer == nullptr) {
        return 0;
    }
    if (!Registry().Remove(buffer)) {
        return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
    }
    FreeChain(HeaderOf(buffer));
    return 0;
}

} // extern "C"
