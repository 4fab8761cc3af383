/*
 * Emulates VirtualAlloc, VirtualFree and VirtualQuery on top of mmap. Every reservation is an
 * anonymous private mapping recorded in a map keyed by its base, with one protection value per
 * page. Committing changes page protection with mprotect, decommitting drops pages with madvise
 * and seals them with PROT_NONE, and releasing unmaps the whole reservation. Every access to that
 * map happens under its mutex. VirtualQuery answers from the map for its own reservations and
 * otherwise from /proc/self/maps and dladdr.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/errors.h"
#include "platform/memory.h"

namespace {

// Top of the user part of the address space on this system (47-bit addresses).
constexpr uintptr_t UserSpaceEnd = uintptr_t{1} << 47;

uintptr_t PageSize() {
    static const auto size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}
// With 4096-byte pages, PageDown(5000) is 4096 and PageUp(5000) is 8192; a page boundary is
// returned unchanged by both.
uintptr_t PageDown(uintptr_t address) {
    return address & ~(PageSize() - 1);
}
uintptr_t PageUp(uintptr_t address) {
    return PageDown(address + PageSize() - 1);
}

// A region handed out by VirtualAlloc. pageProtect holds the PAGE_ value of each
// committed page and 0 for a reserved one.
struct Region {
    // The start returned by mmap, hence page-aligned; also the region's key in RegionTable.
    uintptr_t base;
    // Bytes mapped, rounded up to whole pages.
    size_t size;
    // The protection requested at reservation, reported as AllocationProtect however the pages
    // change later.
    DWORD allocationProtect;
    // One entry per page, at index (page - base) / PageSize().
    std::vector<DWORD> pageProtect;
};

struct RegionTable {
    std::mutex lock;
    std::map<uintptr_t, Region> regions;

    // upper_bound finds the first region whose base is above address, so only the region before it
    // can hold address. Example: regions at 0x1000 (size 0x2000) and 0x8000; address 0x2500 yields
    // the first region, while 0x3000 lies past its end and yields nullptr.
    Region* Find(uintptr_t address) {
        auto next = regions.upper_bound(address);
        if (next == regions.begin()) {
            return nullptr;
        }
        Region& region = std::prev(next)->second;
        return address < region.base + region.size ? &region : nullptr;
    }
};

RegionTable& Regions() {
    // Never destroyed: memory may be released by destructors of other static objects.
    static RegionTable* table = new RegionTable;
    return *table;
}

// Only these six values are accepted; any other, including one combined with extra flags, returns
// false, and VirtualAlloc then reports ERROR_INVALID_PARAMETER.
bool SystemProtection(DWORD protect, int& protection) {
    switch (protect) {
    case PAGE_NOACCESS:
        protection = PROT_NONE;
        return true;
    case PAGE_READONLY:
        protection = PROT_READ;
        return true;
    case PAGE_READWRITE:
        protection = PROT_READ | PROT_WRITE;
        return true;
    case PAGE_EXECUTE:
        protection = PROT_EXEC;
        return true;
    case PAGE_EXECUTE_READ:
        protection = PROT_READ | PROT_EXEC;
        return true;
    case PAGE_EXECUTE_READWRITE:
        protection = PROT_READ | PROT_WRITE | PROT_EXEC;
        return true;
    default:
        return false;
    }
}

// Write implies read here: "-w-" from /proc/self/maps becomes PAGE_READWRITE, since none of the
// six values is write-only.
DWORD PageProtection(bool read, bool write, bool execute) {
    if (execute) {
        return write ? PAGE_EXECUTE_READWRITE : read ? PAGE_EXECUTE_READ : PAGE_EXECUTE;
    }
    return write ? PAGE_READWRITE : read ? PAGE_READONLY : PAGE_NOACCESS;
}

LPVOID Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

// Only reached with a null address, so the system picks the place. Example: 5000 bytes with
// 4096-byte pages map 8192 bytes and record two pages, both set to protect when committing and to
// 0 otherwise.
LPVOID Reserve(SIZE_T size, DWORD type, DWORD protect, int protection) {
    const size_t length = PageUp(size);
    const bool commit = (type & MEM_COMMIT) != 0;
    // Without MAP_NORESERVE the system charges writable pages to its commit limit when
    // they are committed (here or by the mprotect of a later commit), so a commit it cannot
    // back fails now with an error instead of the process being killed when it touches them.
    void* base =
        mmap(nullptr, length, commit ? protection : PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    const auto address = reinterpret_cast<uintptr_t>(base);
    RegionTable& table = Regions();
    std::lock_guard guard(table.lock);
    table.regions[address] = Region{address, length, protect,
                                    std::vector<DWORD>(length / PageSize(), commit ? protect : 0)};
    return base;
}

LPVOID Commit(uintptr_t address, SIZE_T size, DWORD protect, int protection) {
    RegionTable& table = Regions();
    std::lock_guard guard(table.lock);
    Region* region = table.Find(address);
    if (region == nullptr) {
        return Fail(ERROR_INVALID_ADDRESS);
    }
    // The range is widened to whole pages: address base+100 with size 4096 covers base up to
    // base+8192, two pages.
    const uintptr_t first = PageDown(address);
    const uintptr_t end = PageUp(address + size);
    // end below first means address + size wrapped around.
    if (end > region->base + region->size || end < first) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Committing pages that are already committed only changes their protection; their contents
    // stay.
    if (mprotect(reinterpret_cast<void*>(first), end - first, protection) != 0) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    for (uintptr_t page = first; page < end; page += PageSize()) {
        region->pageProtect[(page - region->base) / PageSize()] = protect;
    }
    return reinterpret_cast<LPVOID>(first);
}

BOOL Decommit(Region& region, uintptr_t address, SIZE_T size) {
    const uintptr_t first = PageDown(address);
    // Size 0 decommits from the address's page to the end of the region; the caller holds the
    // table lock.
    const uintptr_t end = size == 0 ? region.base + region.size : PageUp(address + size);
    if (end > region.base + region.size || end < first) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Dropping the pages gives zero-filled pages on the next commit, as a fresh commit must.
    void* start = reinterpret_cast<void*>(first);
    if (madvise(start, end - first, MADV_DONTNEED) != 0 ||
        mprotect(start, end - first, PROT_NONE) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    for (uintptr_t page = first; page < end; page += PageSize()) {
        region.pageProtect[(page - region.base) / PageSize()] = 0;
    }
    return TRUE;
}

// Reports the run of pages sharing the protection of the page holding address, from that page
// onward. Example: pages [RW, RW, 0, RW] and an address in page 1 give base at page 1, one page,
// MEM_COMMIT; an address in page 2 gives one reserved page with Protect 0.
void DescribeOwnRegion(const Region& region, uintptr_t address, MEMORY_BASIC_INFORMATION& info) {
    size_t index = (PageDown(address) - region.base) / PageSize();
    const DWORD protect = region.pageProtect[index];
    const size_t first = index;
    while (index < region.pageProtect.size() && region.pageProtect[index] == protect) {
        ++index;
    }
    info.BaseAddress = reinterpret_cast<PVOID>(region.base + first * PageSize());
    info.AllocationBase = reinterpret_cast<PVOID>(region.base);
    info.AllocationProtect = region.allocationProtect;
    info.RegionSize = (index - first) * PageSize();
    info.State = protect == 0 ? MEM_RESERVE : MEM_COMMIT;
    info.Protect = protect;
    info.Type = MEM_PRIVATE;
}

struct Mapping {
    uintptr_t start = 0;
    uintptr_t end = 0;
    DWORD protect = PAGE_NOACCESS;
    bool fileBacked = false;
};

// Finds the mapping of /proc/self/maps that holds `address`; when none does, `following`
// receives the start of the next mapping above it (UserSpaceEnd when there is none).
bool FindMapping(uintptr_t address, Mapping& found, uintptr_t& following) {
    following = UserSpaceEnd;
    // The "e" in the mode opens the file close-on-exec.
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) {
        return false;
    }
    bool inside = false;
    char line[512];
    // Mappings are listed in ascending address order, so the scan stops at the first one that
    // contains address or lies above it.
    while (!inside && std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] = {};
        unsigned long offset = 0;
        char device[16] = {};
        unsigned long inode = 0;
        if (std::sscanf(line, "%lx-%lx %4s %lx %15s %lu", &start, &end, permissions, &offset,
                        device, &inode) != 6) {
            continue;
        }
        if (address < start) {
            following = start;
            break;
        }
        if (address < end) {
            // A nonzero inode means the mapping comes from a file.
            found = Mapping{
                start, end,
                PageProtection(permissions[0] == 'r', permissions[1] == 'w', permissions[2] == 'x'),
                inode != 0};
            inside = true;
        }
    }
    std::fclose(maps);
    return inside;
}

void DescribeForeign(uintptr_t address, MEMORY_BASIC_INFORMATION& info) {
    Mapping mapping;
    uintptr_t following = 0;
    const uintptr_t page = PageDown(address);
    info.BaseAddress = reinterpret_cast<PVOID>(page);
    // Free memory runs from the address's page to the next mapping. Example: address 0x5123 with
    // the next mapping at 0x9000 gives base 0x5000 and size 0x4000.
    if (!FindMapping(address, mapping, following)) {
        info.AllocationBase = nullptr;
        info.AllocationProtect = 0;
        info.RegionSize = following - page;
        info.State = MEM_FREE;
        info.Protect = PAGE_NOACCESS;
        info.Type = 0;
        return;
    }
    info.AllocationBase = reinterpret_cast<PVOID>(mapping.start);
    info.AllocationProtect = mapping.protect;
    // RegionSize runs from the address's page to the mapping's end, not from the mapping's start;
    // a PROT_NONE mapping counts as reserved.
    info.RegionSize = mapping.end - page;
    info.State = mapping.protect == PAGE_NOACCESS ? MEM_RESERVE : MEM_COMMIT;
    info.Protect = mapping.protect;
    info.Type = mapping.fileBacked ? MEM_MAPPED : MEM_PRIVATE;
    Dl_info module;
    // Inside a loaded module the answer becomes MEM_IMAGE and committed, whatever the mapping's
    // protection.
    if (dladdr(reinterpret_cast<const void*>(address), &module) != 0 &&
        module.dli_fbase != nullptr) {
        // A module's handle is its load base, so that is where its allocation begins.
        info.AllocationBase = module.dli_fbase;
        info.State = MEM_COMMIT;
        info.Type = MEM_IMAGE;
    }
}

} // namespace

extern "C" {

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    int protection = 0;
    // type must be MEM_COMMIT, MEM_RESERVE or both, with no other bits.
    const bool knownType = type != 0 && (type & ~(MEM_COMMIT | MEM_RESERVE)) == 0;
    if (size == 0 || !knownType || !SystemProtection(protect, protection)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // A null address always makes a new reservation, committed as well when MEM_COMMIT is set.
    if (address == nullptr) {
        return Reserve(size, type, protect, protection);
    }
    // With an address given, only a commit inside an existing reservation is done; a reservation
    // at a chosen address is refused.
    if ((type & MEM_RESERVE) != 0) {
        return Fail(ERROR_INVALID_ADDRESS);
    }
    return Commit(reinterpret_cast<uintptr_t>(address), size, protect, protection);
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD freeType) {
    const auto where = reinterpret_cast<uintptr_t>(address);
    RegionTable& table = Regions();
    // The lock is held to the end, so the Region pointer stays valid through Decommit or erase.
    std::lock_guard guard(table.lock);
    Region* region = table.Find(where);
    if (region == nullptr) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    if (freeType == MEM_DECOMMIT) {
        return Decommit(*region, where, size);
    }
    // Release needs the reservation's exact base and size 0, then unmaps all of it.
    if (freeType != MEM_RELEASE || size != 0 || where != region->base) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    munmap(address, region->size);
    table.regions.erase(where);
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length) {
    if (buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (length < sizeof(MEMORY_BASIC_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return 0;
    }
    const auto where = reinterpret_cast<uintptr_t>(address);
    if (where >= UserSpaceEnd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    MEMORY_BASIC_INFORMATION info{};
    {
        RegionTable& table = Regions();
        std::lock_guard guard(table.lock);
        if (const Region* region = table.Find(where)) {
            DescribeOwnRegion(*region, where, info);
            *buffer = info;
            return sizeof info;
        }
    }
    // The lock is already released here; DescribeForeign reads /proc/self/maps and calls dladdr
    // without it.
    DescribeForeign(where, info);
    *buffer = info;
    return sizeof info;
}

} // extern "C"
