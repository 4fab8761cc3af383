// Virtual memory and heaps.
//
// Virtual memory: VirtualAlloc maps anonymous pages (mmap); reserved pages are mapped
// without access and committed by changing their protection. Committing writable pages
// charges them to the system's commit accounting, so a commit the system refuses to back
// fails with ERROR_NOT_ENOUGH_MEMORY (how strictly depends on the system's overcommit
// setting); reserving charges nothing. The layer keeps a table of
// the regions it handed out so that VirtualFree and VirtualQuery know their allocation
// base and the state of every page.
//
// VirtualQuery also describes memory that it did not hand out: an address inside a loaded
// module reports State MEM_COMMIT, Type MEM_IMAGE and AllocationBase = the module's load
// base, which is the module's handle (so GetModuleFileNameW(AllocationBase) names it); any
// other mapped address (heap, stack, mapped file) reports MEM_COMMIT with its mapping's
// start as allocation base; an address that nothing maps reports MEM_FREE.
//
// Heaps: a heap is a private object that owns its blocks; HeapDestroy frees every block
// still in it. Blocks are 16-byte aligned and remember their requested size (HeapSize).
// Every heap serialises its calls with its own lock; HEAP_NO_SERIALIZE is accepted and
// ignored. The process heap lives until the process ends and cannot be destroyed.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

inline constexpr DWORD MEM_COMMIT = 0x1000;
inline constexpr DWORD MEM_RESERVE = 0x2000;
inline constexpr DWORD MEM_DECOMMIT = 0x4000;
inline constexpr DWORD MEM_RELEASE = 0x8000;
inline constexpr DWORD MEM_FREE = 0x10000;
inline constexpr DWORD MEM_PRIVATE = 0x20000;
inline constexpr DWORD MEM_MAPPED = 0x40000;
inline constexpr DWORD MEM_IMAGE = 0x1000000;

inline constexpr DWORD PAGE_NOACCESS = 0x01;
inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD PAGE_EXECUTE = 0x10;
inline constexpr DWORD PAGE_EXECUTE_READ = 0x20;
inline constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;

inline constexpr DWORD HEAP_NO_SERIALIZE = 0x00000001;
inline constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

enum HEAP_INFORMATION_CLASS {
    HeapCompatibilityInformation = 0,
    HeapEnableTerminationOnCorruption = 1,
};

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    WORD PartitionId;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

extern "C" {

// Reserves and/or commits pages.
// - address null: a new region of `size` bytes rounded up to whole pages; type must hold
//   MEM_RESERVE, MEM_COMMIT or both (MEM_COMMIT alone reserves too).
// - address inside a region of ours, type MEM_COMMIT: commits the pages that
//   [address, address + size) touches and returns the address rounded down to its page.
// Committed pages read as zero until written. protect is one PAGE_ value.
// Returns null with:
//   ERROR_INVALID_PARAMETER  size 0, an unknown type or protection, or a range that
//                            leaves its region;
//   ERROR_INVALID_ADDRESS    a non-null address outside every region of ours;
//   ERROR_NOT_ENOUGH_MEMORY  the system has no room (mmap/mprotect failed).
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect);

// MEM_RELEASE: address must be a region's base and size 0; the whole region is unmapped.
// MEM_DECOMMIT: the pages of [address, address + size) (size 0: to the region's end) lose
// their contents and become reserved. FALSE with ERROR_INVALID_PARAMETER for other
// combinations and ERROR_INVALID_ADDRESS for an address outside our regions.
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType);

// Describes the run of pages with equal attributes that starts at the page holding
// `address` (see the header comment for foreign memory). Returns the number of bytes
// written (sizeof(MEMORY_BASIC_INFORMATION)), or 0 with ERROR_BAD_LENGTH when `length`
// is smaller than that and ERROR_INVALID_PARAMETER for a null buffer.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);

// Creates a private heap. maximumSize 0 means growable; otherwise the heap refuses
// allocations that would bring its live bytes above maximumSize. The initial size is
// accepted and ignored. Null with ERROR_NOT_ENOUGH_MEMORY when the object cannot be made.
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);

// Frees every block still in the heap, then the heap. FALSE with ERROR_INVALID_HANDLE for
// a handle that is no live heap, and ERROR_INVALID_PARAMETER for the process heap.
BOOL HeapDestroy(HANDLE heap);

// The heap that lives as long as the process.
HANDLE GetProcessHeap();

// A block of at least `size` bytes (zeroed with HEAP_ZERO_MEMORY); size 0 gives a valid,
// distinct block. Null with ERROR_NOT_ENOUGH_MEMORY when memory or the heap's maximum is
// exhausted and ERROR_INVALID_HANDLE for a handle that is no heap. HEAP_GENERATE_EXCEPTIONS
// is ignored: failure is always reported by null.
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);

// Resizes a block, keeping its contents up to the smaller size (new bytes zeroed with
// HEAP_ZERO_MEMORY). Null with the errors of HeapAlloc, or ERROR_INVALID_PARAMETER when
// the block does not belong to the heap; the old block then stays valid.
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size);

// Returns a block to its heap; a null block is accepted (TRUE). FALSE with
// ERROR_INVALID_PARAMETER when the block does not belong to the heap and
// ERROR_INVALID_HANDLE for a handle that is no heap.
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// The size that was requested for the block, or (SIZE_T)-1 with ERROR_INVALID_PARAMETER
// (block not of this heap) or ERROR_INVALID_HANDLE (no heap).
SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);

// Heap tuning. HeapCompatibilityInformation with the 4-byte value 2 (low-fragmentation)
// and HeapEnableTerminationOnCorruption are accepted and change nothing here: the heap
// has no modes. FALSE with ERROR_INVALID_HANDLE for a handle that is no heap and
// ERROR_INVALID_PARAMETER for other classes or values.
BOOL HeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS informationClass, PVOID information,
                        SIZE_T length);

} // extern "C"

#pragma GCC visibility pop
