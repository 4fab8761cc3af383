/*
 * Tests CMap's slot layout and its rehashing, and CNodePool's chunk growth. A table starts with 31
 * primary slots. Keys that collide in a primary slot are moved into overflow groups of four slots
 * appended after them, so the slot numbers returned by Insert and Find show where each key sits. A
 * randomized run checks CMap against std::unordered_map, and CTrackedElement's live count shows
 * that every stored value is destroyed.
 */
#include "map.h"

#include <random>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "nodepool.h"
#include "owned_exception.h"
#include "tracked_element.h"

using namespace TObj;

namespace {

// Iterating the map visits its nodes in slot order, so this shows where keys ended up rather than
// the order they were inserted in.
template <class Map>
std::vector<int32_t> KeysInSlotOrder(const Map& map) {
    std::vector<int32_t> keys;
    for (const auto& node : map) {
        keys.push_back(node.key);
    }
    return keys;
}

// 5 takes primary slot 5 (5 mod 31). 36 and 67 also reduce to 5, so a four-slot group is appended:
// slots 31 to 34, 35 slots in all. 5, 36 and 67 then sit at 31, 32 and 33.
TEST(Map, KeysSharingAPrimarySlotChainThroughAnOverflowGroup) {
    CMap<int32_t, int32_t> map;
    EXPECT_EQ(map.Insert(5, 50), 5);
    EXPECT_EQ(map.GetHashSize(), 31);
    EXPECT_EQ(map.Insert(36, 360), 32);
    EXPECT_EQ(map.GetSlotCount(), 35);
    EXPECT_EQ(map.Find(5), 31); // moved into the group; slot 5 now redirects
    EXPECT_EQ(map.Insert(67, 670), 33);
    EXPECT_EQ(map.Find(36), 32);
    EXPECT_EQ(map.Find(67), 33);
    EXPECT_EQ(map.Find(98), -1);
    EXPECT_EQ(KeysInSlotOrder(map), (std::vector<int32_t>{5, 36, 67}));
    EXPECT_EQ(*map.Lookup(67), 670);
    EXPECT_TRUE(map.CheckInvariants());
}

// One chain can use all four groups the overflow limit allows for H = 31 (1 + 4 * 3 keys);
// the next key rehashes to 53 and every key stays findable.
TEST(Map, FifthOverflowGroupRehashesToTheNextPrime) {
    // Every key 5 + 31k reduces to slot 5, so all thirteen share one chain.
    CMap<int32_t, int32_t> map;
    for (int32_t k = 0; k < 13; ++k) {
        map.Insert(5 + 31 * k, k);
        ASSERT_EQ(map.GetHashSize(), 31) << k;
        ASSERT_TRUE(map.CheckInvariants());
    }
    // 47 is the 31 primary slots plus four groups of four.
    EXPECT_EQ(map.GetSlotCount(), 31 + 16);
    map.Insert(5 + 31 * 13, 13);
    EXPECT_EQ(map.GetHashSize(), 53);
    EXPECT_EQ(map.GetCount(), 14);
    for (int32_t k = 0; k < 14; ++k) {
        ASSERT_GE(map.Find(5 + 31 * k), 0) << k;
        EXPECT_EQ(*map.Lookup(5 + 31 * k), k);
    }
    EXPECT_TRUE(map.CheckInvariants());
}

// Removing 36 frees slot 32 but leaves 98 at 34. The next colliding key, 129 (5 + 4 * 31), fills
// the hole, so the slot count stays at 35.
TEST(Map, RemoveLeavesHolesThatLaterInsertsReuse) {
    CMap<int32_t, int32_t> map;
    for (int32_t key : {5, 36, 67, 98}) {
        map.Insert(key, key);
    }
    EXPECT_TRUE(map.Remove(36));
    EXPECT_FALSE(map.Remove(36));
    EXPECT_FALSE(map.Remove(7));
    EXPECT_EQ(map.Find(98), 34); // the chain is not compacted
    EXPECT_EQ(map.Insert(129, 1), 32);
    EXPECT_EQ(map.GetSlotCount(), 35);
    EXPECT_EQ(map.GetCount(), 4);
    EXPECT_TRUE(map.CheckInvariants());
}

// Set on an existing key replaces its value. RemoveAll drops every slot (count 0), and the next
// Insert builds a fresh table of 31.
TEST(Map, SetReplacesAndRemoveAllStartsOver) {
    CMap<int32_t, int32_t> map;
    map.Set(-7, 1);
    map.Set(-7, 2);
    EXPECT_EQ(map.GetCount(), 1);
    EXPECT_EQ(*map.Lookup(-7), 2);
    map.RemoveAll();
    EXPECT_EQ(map.GetSlotCount(), 0);
    EXPECT_EQ(map.Find(-7), -1);
    map.Insert(1, 1);
    EXPECT_EQ(map.GetHashSize(), 31);
    EXPECT_TRUE(map.CheckInvariants());
}

// With only key 1 stored, slot 0 holds no node and 31 lies past the 31 slots; -1 is below the
// range. Each of them raises an internal error that names "map".
TEST(Map, SlotOutsideTheNodesIsInternalErrorOfMap) {
    CMap<int32_t, int32_t> map;
    map.Insert(1, 1);
    for (int32_t slot : {-1, 0, 31}) {
        auto error = CatchInternalError([&] { map.GetValueAt(slot); });
        ASSERT_NE(error, nullptr) << slot;
        EXPECT_EQ(std::u16string(error->file), u"map");
    }
}

// The map lives in an inner scope so that its destruction comes before the final check that no
// CTrackedElement is left alive.
TEST(Map, RandomizedAgainstUnorderedMap) {
    {
        CMap<int32_t, CTrackedElement> map;
        std::unordered_map<int32_t, int32_t> model;
        std::mt19937 random(13);
        for (int step = 0; step < 30000; ++step) {
            // Few distinct keys early (long chains), many later (several rehashes).
            const int32_t range = step < 10000 ? 200 : 5000;
            // Keys are shifted by range / 4 so that negatives occur: a range of 200 gives keys
            // from -50 to 149.
            const auto key =
                static_cast<int32_t>(random() % static_cast<unsigned>(range)) - range / 4;
            const auto value = static_cast<int32_t>(random());
            switch (random() % 4) {
            case 0:
                ASSERT_EQ(map.Remove(key), model.erase(key) == 1);
                break;
            case 1:
                // Insert is used only for absent keys; Set covers both cases and runs on two of
                // every four steps.
                if (model.count(key) == 0) {
                    map.Insert(key, CTrackedElement(value));
                    model[key] = value;
                }
                break;
            default:
                map.Set(key, CTrackedElement(value));
                model[key] = value;
                break;
            }
            ASSERT_EQ(map.GetCount(), static_cast<int32_t>(model.size()));
            const auto probe =
                static_cast<int32_t>(random() % static_cast<unsigned>(range)) - range / 4;
            const CTrackedElement* found = map.Lookup(probe);
            ASSERT_EQ(found != nullptr, model.count(probe) == 1);
            if (found != nullptr) {
                ASSERT_EQ(found->Value(), model[probe]);
            }
            ASSERT_TRUE(map.CheckInvariants()) << "step " << step;
        }
        EXPECT_GT(map.GetHashSize(), 31);
        EXPECT_EQ(CTrackedElement::live, static_cast<int64_t>(model.size()));
    }
    EXPECT_EQ(CTrackedElement::live, 0);
}

// A chunk starts with 16 header bytes, so the first 128-byte chunk holds 4 nodes of 24 bytes, 72
// bytes apart from first to last. The next chunk doubles to 256 bytes and holds 10. The fifth node
// and the following nine fill it, so the eleventh after the first chunk opens a third chunk. A
// freed node is the next one handed out.
TEST(NodePool, ChunksDoubleAndReleasedNodesComeBackFirst) {
    CNodePool pool(24, 128);
    std::vector<void*> nodes;
    for (int i = 0; i < 4; ++i) { // (128 - 16) / 24 = 4 nodes in the first chunk
        nodes.push_back(pool.Alloc());
    }
    EXPECT_EQ(pool.CountChunks(), 1);
    EXPECT_EQ(static_cast<char*>(nodes[3]) - static_cast<char*>(nodes[0]), 72);
    nodes.push_back(pool.Alloc());
    EXPECT_EQ(pool.CountChunks(), 2);
    for (int i = 0; i < 10; ++i) { // (256 - 16) / 24 = 10 in the second
        nodes.push_back(pool.Alloc());
    }
    EXPECT_EQ(pool.CountChunks(), 3);
    pool.Free(nodes[2]);
    EXPECT_TRUE(pool.CheckInvariants());
    EXPECT_EQ(pool.Alloc(), nodes[2]);
    EXPECT_TRUE(pool.CheckInvariants());
}

TEST(NodePool, ChunkSizeStopsAtTheMaximum) {
    CNodePool pool(0x40000, 128); // a node larger than the first chunk: the chunk grows
    for (int i = 0; i < 8; ++i) {
        pool.Alloc();
    }
    // 0x40010 bytes hold no node after the header, so the first chunk is 0x80000 (one node),
    // then 0x100000 (three) and 0x100000 again (three).
    EXPECT_EQ(pool.CountChunks(), 4);
    EXPECT_TRUE(pool.CheckInvariants());
}

} // namespace
