/*
 * Tests the Win32 memory calls on this platform: VirtualAlloc, VirtualFree and VirtualQuery over
 * page-sized regions, and the HeapCreate family over private heaps and the process heap. The
 * virtual-memory tests allocate, write, query through Query and release, and check the state,
 * protection, region bounds and allocation base after each step. Table rows and single tests pin
 * the last error that each refused call leaves. VirtualQuery is also checked on addresses it never
 * handed out: code in this binary and in the C library, the heap, the stack and a page that was
 * unmapped. The heap tests check sizes, zeroing, foreign blocks, dead handles and a heap with a
 * fixed maximum.
 */
#include "platform/memory.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "row_name.h"

namespace {

// Read once from the system, and every size and offset below is a multiple of it.
const SIZE_T pageSize = static_cast<SIZE_T>(sysconf(_SC_PAGESIZE));

// If VirtualQuery does not fill the whole structure, the current test is marked failed but keeps
// running, and the zero-initialised fields come back.
MEMORY_BASIC_INFORMATION Query(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    EXPECT_EQ(VirtualQuery(address, &info, sizeof info), sizeof info);
    return info;
}

TEST(VirtualMemory, CommitsZeroedPagesAndReleasesThem) {
    // Three pages plus one byte reaches into a fourth page, so the region spans four whole pages.
    // With 4096-byte pages, 12289 bytes become a region of 16384.
    auto* block =
        static_cast<BYTE*>(VirtualAlloc(nullptr, 3 * pageSize + 1, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[4 * pageSize - 1], 0) << "the size is rounded up to whole pages";
    // The byte is written before the query, so the page is touched and the query of block + 10
    // must still report the region from the block's start.
    block[10] = 42;
    const MEMORY_BASIC_INFORMATION info = Query(block + 10);
    EXPECT_EQ(info.BaseAddress, block);
    EXPECT_EQ(info.AllocationBase, block);
    EXPECT_EQ(info.RegionSize, 4 * pageSize);
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Protect, PAGE_READWRITE);
    EXPECT_EQ(info.Type, MEM_PRIVATE);
    // A release names the base with size 0, and afterwards the same address queries as MEM_FREE.
    EXPECT_EQ(VirtualFree(block, 0, MEM_RELEASE), TRUE);
    EXPECT_EQ(Query(block).State, MEM_FREE);
}

TEST(VirtualMemory, CommitsInsideAReservationAndDecommitsAgain) {
    // Four pages are reserved with no access and nothing committed, so the query reports
    // MEM_RESERVE.
    auto* base =
        static_cast<BYTE*>(VirtualAlloc(nullptr, 4 * pageSize, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(Query(base).State, MEM_RESERVE);

    BYTE* second = base + pageSize;
    // The address second + 5 lies in page 1, and pageSize bytes from there end in page 2. The
    // commit therefore covers pages 1 and 2 and returns the start of page 1, which is why the
    // region below is two pages long.
    ASSERT_EQ(VirtualAlloc(second + 5, pageSize, MEM_COMMIT, PAGE_READWRITE), second)
        << "a commit starts at the page of its address";
    second[0] = 7;
    MEMORY_BASIC_INFORMATION info = Query(second + 100);
    EXPECT_EQ(info.BaseAddress, second);
    EXPECT_EQ(info.AllocationBase, base);
    EXPECT_EQ(info.RegionSize, 2 * pageSize) << "the commit touched two pages";
    EXPECT_EQ(info.State, MEM_COMMIT);
    // Page 3 was never committed, so it forms a reserved region of its own, one page long.
    info = Query(base + 3 * pageSize);
    EXPECT_EQ(info.State, MEM_RESERVE);
    EXPECT_EQ(info.RegionSize, pageSize);

    // Decommitting puts the page back to reserved. Committing it again must give zeros, so the 7
    // written earlier is gone.
    ASSERT_EQ(VirtualFree(second, pageSize, MEM_DECOMMIT), TRUE);
    EXPECT_EQ(Query(second).State, MEM_RESERVE);
    ASSERT_NE(VirtualAlloc(second, pageSize, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(second[0], 0) << "a decommitted page comes back zeroed";
    EXPECT_EQ(VirtualFree(base, 0, MEM_RELEASE), TRUE);
}

// type is the allocation type, protect is the protection, size is the number of bytes asked for,
// and expected is the last error the refused call must leave.
struct VirtualErrorRow {
    const char* name;
    DWORD type;
    DWORD protect;
    SIZE_T size;
    DWORD expected;
};

class VirtualAllocErrors : public testing::TestWithParam<VirtualErrorRow> {};

TEST_P(VirtualAllocErrors, SetTheWin32Error) {
    const VirtualErrorRow& row = GetParam();
    EXPECT_EQ(VirtualAlloc(nullptr, row.size, row.type, row.protect), nullptr);
    EXPECT_EQ(GetLastError(), row.expected);
}

// Zero size, missing type bits, MEM_RELEASE used as an allocation type, and a protection the layer
// rejects all give ERROR_INVALID_PARAMETER. Half the address space is well-formed but cannot be
// met, so it gives ERROR_NOT_ENOUGH_MEMORY.
INSTANTIATE_TEST_SUITE_P(
    Table, VirtualAllocErrors,
    testing::Values(
        VirtualErrorRow{"size-zero", MEM_COMMIT, PAGE_READWRITE, 0, ERROR_INVALID_PARAMETER},
        VirtualErrorRow{"no-type", 0, PAGE_READWRITE, 1, ERROR_INVALID_PARAMETER},
        VirtualErrorRow{"release-as-type", MEM_RELEASE, PAGE_READWRITE, 1, ERROR_INVALID_PARAMETER},
        VirtualErrorRow{"bad-protection", MEM_COMMIT, 0x3, 1, ERROR_INVALID_PARAMETER},
        VirtualErrorRow{"too-large", MEM_COMMIT, PAGE_READWRITE, SIZE_MAX / 2,
                        ERROR_NOT_ENOUGH_MEMORY}),
    RowName());

// Far more than the machine has, but well inside the address space.
constexpr SIZE_T beyondMemory = SIZE_T{1} << 42;

// Committing memory that the system cannot back is refused with the layer's error, both
// at once and inside a reservation; reserving it is not. (A system set to overcommit
// always backs everything, so there is nothing to see there.)
TEST(VirtualMemory, CommitBeyondTheSystemsMemoryIsRefused) {
    // If the setting cannot be read, overcommit stays 0 and the test runs.
    std::ifstream setting("/proc/sys/vm/overcommit_memory");
    int overcommit = 0;
    setting >> overcommit;
    if (overcommit == 1) {
        GTEST_SKIP() << "the system overcommits without limit";
    }
    EXPECT_EQ(VirtualAlloc(nullptr, beyondMemory, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);

    // Reserving the same 4 TiB succeeds because a reservation needs no backing, but committing all
    // of it inside the reservation fails just as the direct commit did.
    void* reserved = VirtualAlloc(nullptr, beyondMemory, MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(VirtualAlloc(reserved, beyondMemory, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(VirtualFree(reserved, 0, MEM_RELEASE), TRUE);
}

TEST(VirtualMemory, RefusesForeignAddressesAndPartialReleases) {
    int local = 0;
    // A stack variable was never handed out by VirtualAlloc, so releasing it and committing at it
    // both give ERROR_INVALID_ADDRESS.
    EXPECT_EQ(VirtualFree(&local, 0, MEM_RELEASE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(VirtualAlloc(&local, 1, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

    auto* base =
        static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * pageSize, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    // A release must name the reservation's base with size 0. An interior address or a nonzero
    // size is refused with ERROR_INVALID_PARAMETER and leaves the reservation whole, so the final
    // release still succeeds.
    EXPECT_EQ(VirtualFree(base + pageSize, 0, MEM_RELEASE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VirtualFree(base, pageSize, MEM_RELEASE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // Starting at page 1, two pages would reach page 2, but the reservation holds only pages 0 and
    // 1.
    EXPECT_EQ(VirtualAlloc(base + pageSize, 2 * pageSize, MEM_COMMIT, PAGE_READWRITE), nullptr)
        << "the commit would leave the reservation";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(VirtualFree(base, 0, MEM_RELEASE), TRUE);
}

TEST(VirtualQuery, NamesTheModuleOfCode) {
    Dl_info self{};
    // dladdr gives the load base of the object holding VirtualQuery, and the layer must report
    // that same base as AllocationBase for code marked MEM_IMAGE.
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&VirtualQuery), &self), 0);
    const MEMORY_BASIC_INFORMATION info = Query(reinterpret_cast<const void*>(&VirtualQuery));
    EXPECT_EQ(info.State, MEM_COMMIT);
    EXPECT_EQ(info.Type, MEM_IMAGE);
    EXPECT_EQ(info.AllocationBase, self.dli_fbase);

    Dl_info library{};
    ASSERT_NE(dladdr(reinterpret_cast<const void*>(&std::strlen), &library), 0);
    // The two bases must differ. Otherwise the last check could pass by always answering with the
    // test binary's base.
    ASSERT_NE(library.dli_fbase, self.dli_fbase);
    EXPECT_EQ(Query(reinterpret_cast<const void*>(&std::strlen)).AllocationBase, library.dli_fbase);
}

TEST(VirtualQuery, DescribesHeapStackAndUnmappedAddresses) {
    const auto heapBlock = std::make_unique<char[]>(64);
    int onStack = 0;
    // Heap and stack regions get only bounds checks: the region must hold the address and begin at
    // or after its allocation base.
    for (const void* address :
         {static_cast<const void*>(heapBlock.get()), static_cast<const void*>(&onStack)}) {
        const MEMORY_BASIC_INFORMATION info = Query(address);
        EXPECT_EQ(info.State, MEM_COMMIT);
        EXPECT_EQ(info.Protect, PAGE_READWRITE);
        EXPECT_NE(info.AllocationBase, nullptr);
        EXPECT_LE(info.AllocationBase, info.BaseAddress);
        EXPECT_LE(static_cast<const BYTE*>(info.BaseAddress), static_cast<const BYTE*>(address));
        EXPECT_GT(static_cast<const BYTE*>(info.BaseAddress) + info.RegionSize,
                  static_cast<const BYTE*>(address));
    }

    // A page that was mapped and given back is certainly unmapped now.
    void* page = mmap(nullptr, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // Once munmap returns, the page is free, so the query must report MEM_FREE, no allocation
    // base, and the page itself as the base address.
    munmap(page, pageSize);
    const MEMORY_BASIC_INFORMATION info = Query(page);
    EXPECT_EQ(info.State, MEM_FREE);
    EXPECT_EQ(info.AllocationBase, nullptr);
    EXPECT_EQ(info.BaseAddress, page);
}

TEST(VirtualQuery, RefusesAShortBuffer) {
    MEMORY_BASIC_INFORMATION info{};
    // One byte too few gives 0 and ERROR_BAD_LENGTH. The queried address is simply the buffer's
    // own.
    EXPECT_EQ(VirtualQuery(&info, &info, sizeof info - 1), 0U);
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
}

TEST(Heap, KeepsSizesAndZeroesOnRequest) {
    // The heap starts with 0x20000 bytes and has no maximum, since 0 is passed as the last
    // argument.
    HANDLE heap = HeapCreate(0, 0x20000, 0);
    ASSERT_NE(heap, nullptr);
    auto* zeroed = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(zeroed) % 16, 0U);
    EXPECT_EQ(std::vector<BYTE>(zeroed, zeroed + 100), std::vector<BYTE>(100, 0));
    // HeapSize returns the requested size, not a rounded one, and a zero-byte request still gives
    // a non-null block of size 0.
    EXPECT_EQ(HeapSize(heap, 0, zeroed), 100U);
    void* empty = HeapAlloc(heap, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(HeapSize(heap, 0, empty), 0U);

    // The block is filled with 0x5A so that growing it shows the old bytes kept and only the new
    // ones zeroed: byte 99 stays 0x5A and byte 100 is 0.
    std::memset(zeroed, 0x5A, 100);
    auto* grown = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, zeroed, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown[99], 0x5A);
    EXPECT_EQ(grown[100], 0);
    EXPECT_EQ(HeapSize(heap, 0, grown), 5000U);

    EXPECT_EQ(HeapFree(heap, 0, empty), TRUE);
    // Freeing a null block counts as success.
    EXPECT_EQ(HeapFree(heap, 0, nullptr), TRUE);
    // The grown block is never freed, so the destroy must release it.
    EXPECT_EQ(HeapDestroy(heap), TRUE) << "destroying frees the block still live (LeakSanitizer)";
}

TEST(Heap, RefusesBlocksOfOtherHeapsAndDeadHandles) {
    HANDLE first = HeapCreate(0, 0, 0);
    HANDLE second = HeapCreate(0, 0, 0);
    void* block = HeapAlloc(first, 0, 8);
    ASSERT_NE(block, nullptr);
    // The block belongs to first, so second refuses it with ERROR_INVALID_PARAMETER and HeapSize
    // gives its failure value, (SIZE_T)-1.
    EXPECT_EQ(HeapFree(second, 0, block), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(HeapSize(second, 0, block), static_cast<SIZE_T>(-1));
    EXPECT_EQ(HeapSize(first, 0, block), 8U);
    EXPECT_EQ(HeapDestroy(first), TRUE);
    EXPECT_EQ(HeapDestroy(second), TRUE);

    // Once destroyed, the handle is dead: both allocating from it and destroying it again fail
    // with ERROR_INVALID_HANDLE.
    EXPECT_EQ(HeapAlloc(first, 0, 8), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HeapDestroy(first), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Heap, AFixedHeapRefusesToGrowBeyondItsMaximum) {
    // The maximum is 1000 bytes, and only requested bytes count against it. So 600 + 401 = 1001 is
    // refused, while 600 + 400 = 1000 fits exactly.
    HANDLE heap = HeapCreate(0, 0, 1000);
    void* block = HeapAlloc(heap, 0, 600);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapAlloc(heap, 0, 401), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    // Growing the block to 1001 bytes would pass the maximum by itself, and the failure leaves the
    // 600-byte block in place.
    EXPECT_EQ(HeapReAlloc(heap, 0, block, 1001), nullptr);
    EXPECT_EQ(HeapSize(heap, 0, block), 600U) << "a failed resize keeps the block";
    void* rest = HeapAlloc(heap, 0, 400);
    EXPECT_NE(rest, nullptr);
    HeapFree(heap, 0, block);
    // With the 600 freed, only the 400-byte block is live, so 400 + 600 = 1000 fits again.
    EXPECT_NE(HeapAlloc(heap, 0, 600), nullptr) << "freed bytes count again";
    HeapDestroy(heap);
}

TEST(Heap, TheProcessHeapStaysAndTakesTheLowFragmentationSetting) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    // Every call returns the same handle.
    EXPECT_EQ(GetProcessHeap(), heap);
    void* block = HeapAlloc(heap, 0, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(HeapFree(heap, 0, block), TRUE);
    // The process heap cannot be destroyed, and the refusal leaves ERROR_INVALID_PARAMETER.
    EXPECT_EQ(HeapDestroy(heap), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Only the value 2 is accepted for HeapCompatibilityInformation. The value 1 is refused with
    // ERROR_INVALID_PARAMETER.
    ULONG lowFragmentation = 2;
    EXPECT_EQ(HeapSetInformation(heap, HeapCompatibilityInformation, &lowFragmentation,
                                 sizeof lowFragmentation),
              TRUE);
    ULONG other = 1;
    EXPECT_EQ(HeapSetInformation(heap, HeapCompatibilityInformation, &other, sizeof other), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
