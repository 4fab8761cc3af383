// Synchronisation: critical sections, interlocked operations and thread-local slots.
//
// A critical section is a recursive mutex: the owning thread may enter it again and must
// leave it as often as it entered. The storage is opaque here so that no system header
// leaks upward; the layer checks at build time that the mutex fits.
//
// Interlocked operations are sequentially consistent atomic operations on an aligned
// 32-bit (or pointer-sized) value; they are inline because reference counts of strings
// and objects use them on every copy.
//
// Thread-local slots: TlsAlloc hands out one of TLS_SLOT_COUNT indices. Every thread sees
// 0 in a freshly allocated slot, also when the index was used and freed before.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

struct CRITICAL_SECTION {
    alignas(8) unsigned char opaque[48];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFF;
// Twice the 64 slots a program may count on; the values live in static thread storage, so
// the number is kept small.
inline constexpr DWORD TLS_SLOT_COUNT = 128;

extern "C" {

// Makes the section usable; it starts unowned. Never fails here (the system's mutex
// initialisation with default attributes cannot fail for lack of resources on Linux).
void InitializeCriticalSection(LPCRITICAL_SECTION section);
// As InitializeCriticalSection; the spin count is accepted and ignored. Returns TRUE.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
// Releases the section's resources; it must not be owned by any thread.
void DeleteCriticalSection(LPCRITICAL_SECTION section);
// Waits until the section is free or owned by the caller, then takes it once more.
void EnterCriticalSection(LPCRITICAL_SECTION section);
// Takes the section without waiting; FALSE when another thread owns it.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
// Gives up one level of ownership; the caller must own the section.
void LeaveCriticalSection(LPCRITICAL_SECTION section);

// Allocates a slot whose value is null on every thread. Returns TLS_OUT_OF_INDEXES with
// ERROR_NOT_ENOUGH_MEMORY when all slots are in use.
DWORD TlsAlloc();
// Frees a slot. FALSE with ERROR_INVALID_PARAMETER when the index is not allocated.
BOOL TlsFree(DWORD index);
// The calling thread's value of the slot. On success the last error is set to
// ERROR_SUCCESS, so that a null value can be told from a failure; an index that is not
// allocated gives null with ERROR_INVALID_PARAMETER.
LPVOID TlsGetValue(DWORD index);
// Stores the calling thread's value. FALSE with ERROR_INVALID_PARAMETER when the index
// is not allocated.
BOOL TlsSetValue(DWORD index, LPVOID value);

} // extern "C"

// Each returns the value after the operation, except the exchanges, which return the
// previous value.
inline LONG InterlockedIncrement(volatile LONG* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Stores `exchange` when the target holds `comparand`; returns the value found.
inline LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange,
                                               PVOID comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

#pragma GCC visibility pop
