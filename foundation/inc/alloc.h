// The library's memory managers and the allocation routines every other facility uses.
#pragma once

#include <cstdint>

namespace TObj {

// Every allocation of the library goes through a manager; a block remembers its manager,
// so it is freed correctly whichever manager is current when it dies.
class IMemoryManager {
public:
    virtual ~IMemoryManager() = default;
    // At least size bytes; never null (a failure raises the out-of-memory error).
    virtual void* Alloc(int32_t size) = 0;
    virtual void Free(void* block) = 0;
};

// A tagged block from the thread's current manager; FreeMemory(null) does nothing.
void* AllocateMemory(int32_t size);
void FreeMemory(void* block);

// The thread's current manager; null stands for the runtime heap manager.
IMemoryManager* GetCurrentMemoryManager();
void SetCurrentMemoryManager(IMemoryManager* manager);
IMemoryManager& GetRuntimeHeapManager();

// String buffers: a block of at least size bytes; reservedSize receives what was reserved
// (32, 64 or 128 for pooled sizes, size itself above 128), which FreeString is given back.
void* AllocString(int32_t size, int32_t& reservedSize);
void FreeString(void* block, int32_t reservedSize);

} // namespace TObj
