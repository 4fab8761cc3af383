/*
 * Maps critical sections onto recursive pthread mutexes built inside the section's opaque storage,
 * and implements thread-local slots with a shared table of generations plus one value array per
 * thread. Slots are handed out under the table's lock, while gets and sets only read the slot's
 * generation atomically and touch the calling thread's own array.
 */
#include "platform/sync.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/errors.h"

namespace {

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::opaque));
static_assert(alignof(pthread_mutex_t) <= alignof(CRITICAL_SECTION));

pthread_mutex_t* MutexOf(LPCRITICAL_SECTION section) {
    // The mutex was created by placement new in byte storage, so the pointer is laundered before
    // use.
    return std::launder(reinterpret_cast<pthread_mutex_t*>(section->opaque));
}

// A slot's generation changes whenever it is allocated; a thread's stored value counts
// only while it carries the slot's current generation. So a freed and reallocated slot
// reads as null everywhere without visiting other threads.
struct SlotTable {
    std::mutex lock;
    std::array<bool, TLS_SLOT_COUNT> used{};
    std::array<std::atomic<uint32_t>, TLS_SLOT_COUNT> generation{};
};

SlotTable& Slots() {
    // Never destroyed: slots are read by destructors of other static objects at exit.
    static SlotTable* table = new SlotTable;
    return *table;
}

struct ThreadValue {
    uint32_t generation;
    void* value;
};

// Zero-initialised: generation 0 is even, so a value never set never matches an allocated slot and
// reads as null.
thread_local std::array<ThreadValue, TLS_SLOT_COUNT> threadValues{};

bool IsAllocated(DWORD index, uint32_t& generation) {
    if (index >= TLS_SLOT_COUNT) {
        return false;
    }
    // The acquire load pairs with the release increments in TlsAlloc and TlsFree, so no lock is
    // needed here.
    generation = Slots().generation[index].load(std::memory_order_acquire);
    // Odd generations mark allocated slots, even ones free slots.
    return (generation & 1U) != 0;
}

} // namespace

extern "C" {

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // Recursive, so a thread that already holds the section can enter it again.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (section->opaque) pthread_mutex_t, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD /*spinCount*/) {
    InitializeCriticalSection(section);
    return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_destroy(MutexOf(section));
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_lock(MutexOf(section));
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return pthread_mutex_trylock(MutexOf(section)) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_unlock(MutexOf(section));
}

DWORD TlsAlloc() {
    SlotTable& table = Slots();
    std::lock_guard guard(table.lock);
    for (DWORD index = 0; index < TLS_SLOT_COUNT; ++index) {
        if (!table.used[index]) {
            table.used[index] = true;
            // Lowest free index first. A slot at generation 2 becomes 3 here; a thread that stored
            // a value under generation 1 no longer matches and reads null.
            table.generation[index].fetch_add(1, std::memory_order_release);
            return index;
        }
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
    SlotTable& table = Slots();
    std::lock_guard guard(table.lock);
    if (index >= TLS_SLOT_COUNT || !table.used[index]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    table.used[index] = false;
    table.generation[index].fetch_add(1, std::memory_order_release);
    return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
    uint32_t generation = 0;
    if (!IsAllocated(index, generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Cleared on success, so a null value can be told apart from a failed call.
    SetLastError(ERROR_SUCCESS);
    const ThreadValue& slot = threadValues[index];
    return slot.generation == generation ? slot.value : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
    uint32_t generation = 0;
    if (!IsAllocated(index, generation)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    threadValues[index] = ThreadValue{generation, value};
    return TRUE;
}

} // extern "C"
