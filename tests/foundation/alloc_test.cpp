/*
 * Tests the allocators: the fixed-size block pool CBlockManager, CHeapManager over OS heaps with
 * its leak reports, tagged allocation through a per-thread current manager, the process-heap
 * helpers, and the internal errors raised when a release fails. Pool tests check CheckInvariants
 * after their changes and call Reset before the pool leaves scope. Leak reports are caught through
 * CShownTexts, whose flags decide whether a report is shown at all. Failures meant to surface as
 * internal errors or exceptions are caught by CatchInternalError and CatchException, which answer
 * null when nothing was raised.
 */
#include "alloc.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "memory_test_support.h"
#include "owned_exception.h"
#include "platform/modules.h"
#include "row_name.h"

using namespace TObj;

namespace {

// 64 KiB, the page size handed to every pool below.
constexpr uint32_t PageSize = 0x10000;

// In every row blocksPerPage is usableBytes / blockSize, e.g. 65504 / 32 = 2047 and 1024 / 16 =
// 64.
struct PoolRow {
    const char* name;
    uint32_t blockSize;
    uint32_t usableBytes;
    int32_t blocksPerPage;
};

class BlockManagerPages : public testing::TestWithParam<PoolRow> {};

// The blocks of one page must come out at blockSize steps from the first, and block number
// blocksPerPage + 1 must lie outside the first page. Live bytes count whole blocks, so Alloc(1)
// counts as blockSize; the 32-byte row ends with (2047 + 1) * 32 = 65536.
TEST_P(BlockManagerPages, FillsOnePageInOrderBeforeTakingTheNext) {
    const PoolRow& row = GetParam();
    CBlockManager pool(row.blockSize, row.usableBytes, PageSize);
    auto* first = static_cast<char*>(pool.Alloc(1));
    for (int32_t i = 1; i < row.blocksPerPage; ++i) {
        // A request of exactly blockSize is accepted; one byte more is an internal error, as
        // RequestAboveBlockSizeIsInternalErrorOfAlloc shows.
        ASSERT_EQ(pool.Alloc(static_cast<int32_t>(row.blockSize)),
                  first + static_cast<std::size_t>(i) * row.blockSize);
    }
    EXPECT_EQ(pool.CountPagesInUse(), 1);
    void* next = pool.Alloc(1);
    EXPECT_EQ(pool.CountPagesInUse(), 2);
    EXPECT_TRUE(next < first || next >= first + PageSize);
    EXPECT_EQ(pool.GetLiveBytes(), (static_cast<uint32_t>(row.blocksPerPage) + 1) * row.blockSize);
    EXPECT_TRUE(pool.CheckInvariants());
    pool.Reset();
}

INSTANTIATE_TEST_SUITE_P(Pools, BlockManagerPages,
                         testing::Values(PoolRow{"32-byte-2047", 32, 65504, 2047},
                                         PoolRow{"64-byte-1023", 64, 65472, 1023},
                                         PoolRow{"128-byte-511", 128, 65408, 511},
                                         PoolRow{"small-page-from-runtime-heap", 16, 1024, 64}),
                         RowName());

// Freed blocks are reused last-freed-first: b then a were freed, so a comes back first, then b.
// Free bytes count the blocks on the free list, 2 * 32 = 64 before reuse.
TEST(BlockManager, FreedBlockIsReusedFirst) {
    CBlockManager pool(32, 65504, PageSize);
    void* a = pool.Alloc(32);
    void* b = pool.Alloc(32);
    pool.Alloc(32);
    pool.Free(b);
    pool.Free(a);
    EXPECT_EQ(pool.GetFreeBytes(), 64u);
    EXPECT_EQ(pool.Alloc(32), a);
    EXPECT_EQ(pool.Alloc(32), b);
    EXPECT_EQ(pool.GetFreeBytes(), 0u);
    EXPECT_TRUE(pool.CheckInvariants());
    pool.Reset();
}

// 2048 + 5 = 2053 blocks at 2047 per page take two pages. Once all are freed, the free bytes are 0
// because the freed blocks leave with their pages for the spare list.
TEST(BlockManager, LastFreeMovesEveryPageToSpareAndCarvingRestartsAtOffsetZero) {
    CBlockManager pool(32, 65504, PageSize);
    std::vector<void*> blocks;
    for (int i = 0; i < 2048 + 5; ++i) {
        blocks.push_back(pool.Alloc(32));
    }
    ASSERT_EQ(pool.CountPagesInUse(), 2);
    for (void* block : blocks) {
        pool.Free(block);
    }
    EXPECT_EQ(pool.CountPagesInUse(), 0);
    EXPECT_EQ(pool.CountSparePages(), 2);
    EXPECT_EQ(pool.GetFreeBytes(), 0u);
    EXPECT_TRUE(pool.CheckInvariants());
    // The pages move one by one from the newest, so the oldest ends on top of the spare list
    // and carving restarts at its offset 0.
    void* reused = pool.Alloc(32);
    EXPECT_EQ(reused, blocks[0]);
    EXPECT_EQ(pool.CountSparePages(), 1);
    EXPECT_EQ(pool.Alloc(32), static_cast<char*>(reused) + 32);
    EXPECT_TRUE(pool.CheckInvariants());
    pool.Reset();
}

// 33 exceeds the 32-byte block size. The error names the file "alloc", has kind Assertion, and
// nothing is counted as live.
TEST(BlockManager, RequestAboveBlockSizeIsInternalErrorOfAlloc) {
    CBlockManager pool(32, 65504, PageSize);
    auto error = CatchInternalError([&] { pool.Alloc(33); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), u"alloc");
    EXPECT_EQ(error->kind, TObj::TInternalErrorKind::Assertion);
    EXPECT_EQ(pool.GetLiveBytes(), 0u);
    EXPECT_TRUE(pool.CheckInvariants());
}

// Runs the pool against a model of the live blocks; each live block is filled with its own
// id, so overlapping or reused-while-live blocks show as corrupted contents.
TEST(BlockManager, RandomizedAgainstModel) {
    // The fixed seed 7 replays the same sequence on every run. Allocation odds of 60% for the
    // first 10000 steps and 35% after fill the pool and then drain it.
    CBlockManager pool(64, 65472, PageSize);
    std::mt19937 random(7);
    std::map<unsigned char*, unsigned char> live;
    unsigned char nextId = 0;
    for (int step = 0; step < 20000; ++step) {
        const bool allocate = live.empty() || random() % 100 < (step < 10000 ? 60u : 35u);
        if (allocate) {
            auto* block = static_cast<unsigned char*>(pool.Alloc(64));
            ASSERT_EQ(live.count(block), 0u) << "block handed out twice";
            std::memset(block, ++nextId, 64);
            live[block] = nextId;
        } else {
            // Picks a live block at random; the map is ordered by address, not by age.
            auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
            ASSERT_TRUE(std::all_of(it->first, it->first + 64,
                                    [&](unsigned char c) { return c == it->second; }));
            pool.Free(it->first);
            live.erase(it);
        }
        // Checked after every step, so a mismatch names the step where it first appears.
        ASSERT_EQ(pool.GetLiveBytes(), live.size() * 64);
        ASSERT_TRUE(pool.CheckInvariants()) << "step " << step;
    }
    pool.Reset();
}

class HeapManagerTest : public testing::Test {
protected:
    // HeapCreate with a maximum size of 0 gives a heap that can grow beyond its initial 0x20000
    // bytes.
    HANDLE NewHeap() {
        HANDLE heap = HeapCreate(0, 0x20000, 0);
        EXPECT_NE(heap, nullptr);
        return heap;
    }
};

TEST_F(HeapManagerTest, CountsLiveBlocksAndBytes) {
    // true lets the manager destroy the heap when it goes; NonEmptyHeapIsKeptWhenNotToBeDestroyed
    // shows the heap surviving with false.
    CHeapManager manager(NewHeap(), true);
    void* a = manager.Alloc(10);
    void* b = manager.Alloc(300);
    EXPECT_EQ(manager.GetLiveBlocks(), 2);
    EXPECT_EQ(manager.GetLiveBytes(), 310);
    manager.Free(a);
    // Freeing null changes no count.
    manager.Free(nullptr);
    EXPECT_EQ(manager.GetLiveBlocks(), 1);
    EXPECT_EQ(manager.GetLiveBytes(), 300);
    manager.Free(b);
    EXPECT_EQ(manager.GetLiveBytes(), 0);
    EXPECT_TRUE(manager.CheckInvariants());
}

TEST_F(HeapManagerTest, LeakReportFollowsTheFlag) {
    struct Row {
        uint32_t flags;
        size_t reports;
    };
    // ShowHeapMemoryLeaks must show exactly one report for the leaked 24 bytes;
    // DefaultLibraryFlags must show none.
    for (Row row : {Row{ShowHeapMemoryLeaks, 1}, Row{DefaultLibraryFlags, 0}}) {
        CShownTexts shown(row.flags);
        {
            CHeapManager manager(NewHeap(), true);
            manager.Alloc(24);
        }
        ASSERT_EQ(CShownTexts::texts.size(), row.reports) << row.flags;
        if (row.reports != 0) {
            const std::u16string& text = CShownTexts::texts[0];
            EXPECT_EQ(text.rfind(u"Internal error: memory leak.\n\nHeap 0x", 0), 0u);
            EXPECT_NE(text.find(u" ( CHeapManager object at 0x"), std::u16string::npos);
            EXPECT_TRUE(text.ends_with(u" ) is not empty."));
            EXPECT_EQ(CShownTexts::styles[0], 0x11u);
        }
    }
}

// The manager's address is described with the module that holds it: a manager in the
// executable's image names the executable, one on the stack names nothing.
TEST_F(HeapManagerTest, LeakReportNamesTheModuleHoldingTheManager) {
    // A static puts the manager in the executable's image, and reset destroys it there, so its
    // report ends with the executable's path in parentheses. The stack manager's report must not
    // have that path.
    static std::optional<CHeapManager> inImage;
    CShownTexts shown(ShowHeapMemoryLeaks);
    inImage.emplace(NewHeap(), true);
    inImage->Alloc(8);
    inImage.reset();
    {
        CHeapManager onStack(NewHeap(), true);
        onStack.Alloc(8);
    }
    ASSERT_EQ(CShownTexts::texts.size(), 2u);
    char16_t executable[MAX_PATH + 1];
    const DWORD length = GetModuleFileNameW(nullptr, executable, MAX_PATH + 1);
    ASSERT_GT(length, 0u);
    const std::u16string named = u" (" + std::u16string(executable, length) + u") ) is not empty.";
    EXPECT_TRUE(CShownTexts::texts[0].ends_with(named));
    EXPECT_FALSE(CShownTexts::texts[1].ends_with(named));
    EXPECT_TRUE(CShownTexts::texts[1].ends_with(u" ) is not empty."));
}

// The shown text is answered with 2, which this test treats as cancel. The report then ends the
// death-test child with SIGTRAP.
TEST_F(HeapManagerTest, CancelOnTheLeakReportBreaks) {
    auto reportAndCancel = [this] {
        CShownTexts cancelled(ShowHeapMemoryLeaks, 2);
        CHeapManager manager(NewHeap(), true);
        manager.Alloc(8);
    };
    EXPECT_EXIT(reportAndCancel(), testing::KilledBySignal(SIGTRAP), "");
}

// A heap that is empty when its manager goes is not reported, even with reports switched on.
TEST_F(HeapManagerTest, EmptyHeapIsNotReported) {
    CShownTexts shown(ShowHeapMemoryLeaks);
    {
        CHeapManager manager(NewHeap(), false);
        manager.Free(manager.Alloc(24));
    }
    EXPECT_TRUE(CShownTexts::texts.empty());
}

TEST_F(HeapManagerTest, NonEmptyHeapIsKeptWhenNotToBeDestroyed) {
    // The test destroys this heap itself, since a manager built with false leaves both the heap
    // and its live block in place.
    HANDLE heap = NewHeap();
    void* leaked = nullptr;
    {
        CHeapManager manager(heap, false);
        leaked = manager.Alloc(40);
        std::memset(leaked, 0x5A, 40);
    }
    // The heap survived its manager: its block is still valid and the heap still usable.
    EXPECT_EQ(static_cast<unsigned char*>(leaked)[39], 0x5A);
    EXPECT_EQ(HeapSize(heap, 0, leaked), 40u);
    EXPECT_TRUE(HeapDestroy(heap));
}

// The heap's maximum size of 4096 cannot hold 8192 bytes. The failure must raise CMemoryException
// and leave both counts at 0.
TEST_F(HeapManagerTest, ExhaustedHeapRaisesTheMemoryErrorAndCountsNothing) {
    HANDLE limited = HeapCreate(0, 0, 4096);
    ASSERT_NE(limited, nullptr);
    CHeapManager manager(limited, true);
    auto error = CatchException([&] { manager.Alloc(8192); });
    EXPECT_NE(dynamic_cast<CMemoryException*>(error.get()), nullptr);
    EXPECT_EQ(manager.GetLiveBlocks(), 0);
    EXPECT_EQ(manager.GetLiveBytes(), 0);
}

// A failed release is the library's own fault (a block or region it does not own), so it
// is an internal error naming the file of the check.
struct FailedReleaseRow {
    const char* name;
    std::function<void()> release;
    const char16_t* file;
};

class FailedRelease : public testing::TestWithParam<FailedReleaseRow> {};

TEST_P(FailedRelease, IsInternalErrorOfItsFile) {
    auto error = CatchInternalError(GetParam().release);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), GetParam().file);
    EXPECT_EQ(error->kind, TObj::TInternalErrorKind::Assertion);
}

// A static array that never came from the virtual memory manager.
int g_notARegion[1024];

INSTANTIATE_TEST_SUITE_P(
    Calls, FailedRelease,
    testing::Values(FailedReleaseRow{"process-heap-free-of-foreign-block",
                                     [] {
                                         // The block comes from a private heap, not the process
                                         // heap. DestroyAfter still destroys that heap when
                                         // FreeProcessHeap throws, because its destructor runs
                                         // during unwinding.
                                         HANDLE heap = HeapCreate(0, 0, 0);
                                         void* block = HeapAlloc(heap, 0, 16);
                                         struct DestroyAfter {
                                             HANDLE heap;
                                             ~DestroyAfter() { HeapDestroy(heap); }
                                         } cleanup{heap};
                                         FreeProcessHeap(block);
                                     },
                                     u"alloc"},
                    FailedReleaseRow{"heap-destroy-refused",
                                     [] {
                                         // A manager over the process heap is asked to destroy it;
                                         // the refusal is the failure under test.
                                         CHeapManager manager(GetProcessHeap(), true);
                                         manager.DestroyHeap();
                                     },
                                     u"alloc"},
                    FailedReleaseRow{"virtual-free-of-foreign-address",
                                     [] { GetVirtualMemoryManager().Free(g_notARegion); },
                                     u"privateallocators"}),
    RowName());

// AllocateMemory(10) asks the current manager for 18 bytes and returns the address 8 bytes past
// the start of that block. FreeMemory runs after the scope has restored a null current manager,
// yet still reaches counting, so the block itself records its manager. FreeMemory(nullptr) reaches
// no manager.
TEST(TaggedAllocation, BlockRemembersItsManagerAcrossSwitches) {
    CCountingManager counting;
    void* block = nullptr;
    {
        CMemoryManagerScope scope(&counting);
        block = AllocateMemory(10);
    }
    EXPECT_EQ(counting.allocs, 1);
    EXPECT_EQ(counting.lastSize, 18);
    ASSERT_EQ(GetCurrentMemoryManager(), nullptr);
    FreeMemory(block);
    EXPECT_EQ(counting.frees, 1);
    EXPECT_EQ(counting.lastFreed, static_cast<char*>(block) - 8);
    FreeMemory(nullptr);
    EXPECT_EQ(counting.frees, 1);
}

// INT32_MAX is refused as well as -1.
TEST(TaggedAllocation, NegativeSizeIsInternalError) {
    EXPECT_NE(CatchInternalError([] { AllocateMemory(-1); }), nullptr);
    EXPECT_NE(CatchInternalError([] { AllocateMemory(INT32_MAX); }), nullptr);
}

// The current manager is per thread: a new thread sees null even while this thread's scope is
// open.
TEST(CurrentManager, IsPerThreadAndStartsNull) {
    CCountingManager counting;
    CMemoryManagerScope scope(&counting);
    IMemoryManager* seenByOtherThread = &counting;
    std::thread([&] { seenByOtherThread = GetCurrentMemoryManager(); }).join();
    EXPECT_EQ(seenByOtherThread, nullptr);
    EXPECT_EQ(GetCurrentMemoryManager(), &counting);
}

// The scope's destructor restores null while the memory exception unwinds through it.
TEST(CurrentManager, ScopeRestoresWhenAnExceptionPasses) {
    CCountingManager counting;
    auto error = CatchException([&] {
        CMemoryManagerScope scope(&counting);
        GenerateMemoryError();
    });
    EXPECT_NE(dynamic_cast<CMemoryException*>(error.get()), nullptr);
    EXPECT_EQ(GetCurrentMemoryManager(), nullptr);
}

// The exception object is made and freed without the current manager, which sees no allocation or
// free.
TEST(CurrentManager, ExceptionsLiveOnTheRuntimeHeapWhateverIsCurrent) {
    CCountingManager counting;
    CMemoryManagerScope scope(&counting);
    auto error = CatchException([] { GenerateMemoryError(); });
    ASSERT_NE(error, nullptr);
    error.reset();
    EXPECT_EQ(counting.allocs, 0);
    EXPECT_EQ(counting.frees, 0);
    EXPECT_EQ(GetCurrentMemoryManager(), &counting);
}

// HeapSize reports exactly the 4096 bytes requested. FreeProcessHeap accepts null.
TEST(ProcessHeap, BlocksAreUsableAndFreedBlocksGoBack) {
    auto* table = static_cast<unsigned char*>(AllocateProcessHeap(4096));
    std::memset(table, 0xA5, 4096);
    EXPECT_EQ(HeapSize(GetProcessHeap(), 0, table), 4096u);
    FreeProcessHeap(table);
    FreeProcessHeap(nullptr);
}

// A manager holding no heap makes EnableLowFragmentationHeap raise an internal error naming
// "alloc".
TEST(LowFragmentationHeap, NullHeapIsInternalErrorOfAlloc) {
    const CHeapManager noHeap(nullptr, false);
    auto error = CatchInternalError([&] { EnableLowFragmentationHeap(noHeap); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), u"alloc");
}

} // namespace
