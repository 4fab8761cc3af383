/*
 * Tests for the string allocator, which rounds requests up to pooled size classes of 32, 64 and
 * 128 bytes and serves anything larger as an exact heap block, and for the character-table and
 * virtual-memory helpers. The tests check the reserved size the caller must pass back to Free, the
 * allocator's live-byte and live-block counters, and CheckInvariants, also under random workloads,
 * two threads and static initialization.
 */
#include "privateallocators.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "memory_test_support.h"
#include "row_name.h"

using namespace TObj;

namespace {

// Allocated while this file's static objects are constructed: the allocator must already
// be there, whatever order the linker gave the files.
int32_t g_earlyReserved = 0;
// Runs during static initialization of this file; 40 bytes round up to the 64-byte class, and the
// test below frees the block.
void* g_earlyBlock = AllocString(40, g_earlyReserved);

TEST(StringAllocator, ServesStaticConstructionOfOtherFiles) {
    EXPECT_EQ(g_earlyReserved, 64);
    FreeString(g_earlyBlock, g_earlyReserved);
    EXPECT_TRUE(GetStringAllocator().CheckInvariants());
}

struct SizeRow {
    const char* name;
    int32_t size;
    int32_t reserved;
    bool fromHeap;
};

class StringAllocatorSizes : public testing::TestWithParam<SizeRow> {};

// A fresh allocator per row: the whole reserved size is filled to prove it writable, pooled
// requests show in live bytes and heap ones in live blocks, and freeing returns both counters to
// 0.
TEST_P(StringAllocatorSizes, ReservesByClassAndFreesToTheSameManager) {
    const SizeRow& row = GetParam();
    CStringAllocator allocator;
    int32_t reserved = -1;
    void* block = allocator.Alloc(row.size, reserved);
    EXPECT_EQ(reserved, row.reserved);
    std::memset(block, 0x33, static_cast<std::size_t>(reserved));
    EXPECT_EQ(allocator.GetHeapLiveBlocks(), row.fromHeap ? 1 : 0);
    EXPECT_EQ(allocator.GetPooledLiveBytes(), row.fromHeap ? 0u : static_cast<uint32_t>(reserved));
    allocator.Free(block, reserved);
    EXPECT_EQ(allocator.GetHeapLiveBlocks(), 0);
    EXPECT_EQ(allocator.GetPooledLiveBytes(), 0u);
    EXPECT_TRUE(allocator.CheckInvariants());
}

// Sizes up to 128 reserve the next class, with 0 still taking 32; from 129 on the block is exact
// and comes from the heap.
INSTANTIATE_TEST_SUITE_P(Classes, StringAllocatorSizes,
                         testing::Values(SizeRow{"empty", 0, 32, false},
                                         SizeRow{"32", 32, 32, false},
                                         SizeRow{"33-reserves-64", 33, 64, false},
                                         SizeRow{"64", 64, 64, false},
                                         SizeRow{"65-reserves-128", 65, 128, false},
                                         SizeRow{"128-stays-pooled", 128, 128, false},
                                         SizeRow{"129-exact-from-heap", 129, 129, true},
                                         SizeRow{"large-exact-from-heap", 100000, 100000, true}),
                         RowName());

TEST(StringAllocator, GlobalRoutinesUseTheProcessAllocator) {
    int32_t reserved = 0;
    void* block = AllocString(24, reserved);
    EXPECT_EQ(reserved, 32);
    FreeString(block, reserved);
    EXPECT_TRUE(GetStringAllocator().CheckInvariants());
}

// A long string still alive when the allocator goes is reported once; pooled buffers are
// forgotten silently, since their pages are released wholesale.
TEST(StringAllocator, ShutdownReportsALiveHeapStringOnce) {
    struct Row {
        const char* name;
        int32_t size;
        uint32_t flags;
        size_t reports;
    };
    // 64 * 2 + 14 + 2 = 144 is past the 128-byte class, so the first row is a heap string; 200 is
    // too, but its flags lack ShowHeapMemoryLeaks; 100 is pooled and never reported.
    for (Row row : {Row{"long-string-flag-set", 64 * 2 + 14 + 2, ShowHeapMemoryLeaks, 1},
                    Row{"long-string-flag-clear", 200, DefaultLibraryFlags, 0},
                    Row{"pooled-string-flag-set", 100, ShowHeapMemoryLeaks, 0}}) {
        CShownTexts shown(row.flags);
        {
            CStringAllocator allocator;
            int32_t reserved = 0;
            // The block is left allocated on purpose, so the allocator's destructor finds it live.
            allocator.Alloc(row.size, reserved);
        }
        ASSERT_EQ(CShownTexts::texts.size(), row.reports) << row.name;
        if (row.reports != 0) {
            EXPECT_EQ(CShownTexts::texts[0].rfind(u"Internal error: memory leak.", 0), 0u);
        }
    }
}

// The allocator against malloc: every live buffer holds a pattern of its own, so a block
// handed out twice or to the wrong class shows as corrupted contents.
TEST(StringAllocator, RandomizedAgainstMalloc) {
    CStringAllocator allocator;
    std::mt19937 random(11);
    struct Live {
        int32_t reserved;
        std::vector<unsigned char> expected;
    };
    std::map<unsigned char*, Live> live;
    for (int step = 0; step < 20000; ++step) {
        // Allocation takes 60% of steps in the first half and 40% in the second, so the live set
        // grows then shrinks; an empty set forces an allocation.
        if (live.empty() || random() % 100 < (step < 10000 ? 60u : 40u)) {
            // One request in four is below 600, the rest below 140, so every pooled class and heap
            // blocks are exercised.
            const int32_t size = static_cast<int32_t>(random() % (random() % 4 == 0 ? 600 : 140));
            int32_t reserved = 0;
            auto* block = static_cast<unsigned char*>(allocator.Alloc(size, reserved));
            ASSERT_GE(reserved, size);
            // A block already in the live map would mean the allocator handed it out twice.
            ASSERT_EQ(live.count(block), 0u);
            Live entry{reserved, std::vector<unsigned char>(static_cast<std::size_t>(size))};
            for (auto& byte : entry.expected) {
                byte = static_cast<unsigned char>(random());
            }
            std::copy(entry.expected.begin(), entry.expected.end(), block);
            live.emplace(block, std::move(entry));
        } else {
            auto it = std::next(live.begin(), static_cast<long>(random() % live.size()));
            // Contents are checked just before the free, so an overlap with any later block shows
            // here.
            ASSERT_TRUE(
                std::equal(it->second.expected.begin(), it->second.expected.end(), it->first));
            allocator.Free(it->first, it->second.reserved);
            live.erase(it);
        }
        ASSERT_TRUE(allocator.CheckInvariants()) << "step " << step;
    }
    for (auto& [block, entry] : live) {
        allocator.Free(block, entry.reserved);
    }
    EXPECT_EQ(allocator.GetPooledLiveBytes(), 0u);
    EXPECT_EQ(allocator.GetHeapLiveBlocks(), 0);
}

TEST(StringAllocator, CallsFromSeveralThreadsAreSerialized) {
    CStringAllocator allocator;
    auto work = [&allocator](unsigned seed) {
        std::mt19937 random(seed);
        std::vector<std::pair<void*, int32_t>> mine;
        for (int i = 0; i < 20000; ++i) {
            // Each thread holds at most 50 blocks and frees in reverse order; sizes below 200
            // cross both the pooled and heap paths.
            if (mine.size() < 50 && random() % 2 == 0) {
                int32_t reserved = 0;
                mine.emplace_back(allocator.Alloc(static_cast<int32_t>(random() % 200), reserved),
                                  reserved);
            } else if (!mine.empty()) {
                allocator.Free(mine.back().first, mine.back().second);
                mine.pop_back();
            }
        }
        for (auto& [block, reserved] : mine) {
            allocator.Free(block, reserved);
        }
    };
    std::thread first(work, 1u);
    std::thread second(work, 2u);
    first.join();
    second.join();
    EXPECT_TRUE(allocator.CheckInvariants());
    EXPECT_EQ(allocator.GetPooledLiveBytes(), 0u);
    EXPECT_EQ(allocator.GetHeapLiveBlocks(), 0);
}

TEST(CharacterTableBlocks, AreWholeDistinct128ByteBlocks) {
    auto* first = static_cast<unsigned char*>(AllocCharacterTableBlock());
    auto* second = static_cast<unsigned char*>(AllocCharacterTableBlock());
    std::memset(first, 0, 128);
    std::memset(second, 0xFF, 128);
    EXPECT_EQ(first[127], 0);
    // The blocks start at least 128 bytes apart and first[127] survives the 0xFF fill of second,
    // so they do not overlap.
    EXPECT_GE(static_cast<std::size_t>(second > first ? second - first : first - second), 128u);
    FreeCharacterTableBlock(first);
    FreeCharacterTableBlock(second);
}

TEST(VirtualMemoryManager, RegionsAreCommittedAndReleased) {
    IMemoryManager& virtualMemory = GetVirtualMemoryManager();
    // 0x10000 bytes is 65536, so offsets 0 and 0xFFFF are the first and last byte of the region;
    // freeing null is accepted.
    auto* region = static_cast<unsigned char*>(virtualMemory.Alloc(0x10000));
    region[0] = 1;
    region[0xFFFF] = 2;
    EXPECT_EQ(region[0xFFFF], 2);
    virtualMemory.Free(region);
    virtualMemory.Free(nullptr);
}

} // namespace
