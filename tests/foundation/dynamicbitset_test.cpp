/*
 * Tests a growable bit set: how its word storage grows, that reads and clears beyond the stored
 * words change nothing, searches in both directions, and that negative indexes raise internal
 * errors. A randomized run checks each operation against a std::set model and checks the set's
 * invariants after every step.
 */
#include "dynamicbitset.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

#include "owned_exception.h"

using namespace TObj;

namespace {

TEST(DynamicBitSet, WordsGrowOnlyToTheHighestBitWritten) {
    CDynamicBitSet bits;
    EXPECT_EQ(bits.GetWordCapacity(), 1);
    bits.Set(31);
    EXPECT_EQ(bits.GetWordCount(), 1);
    bits.Set(32);
    EXPECT_EQ(bits.GetWordCount(), 2);
    EXPECT_EQ(bits.GetWordCapacity(), 2);
    bits.Set(100); // word 3: capacity 2 + max(1, 4 - 2)
    EXPECT_EQ(bits.GetWordCount(), 4);
    EXPECT_EQ(bits.GetWordCapacity(), 4);
    bits.Set(130); // word 4: 4 + max(2, 1)
    EXPECT_EQ(bits.GetWordCapacity(), 6);
    EXPECT_FALSE(bits.Test(64));
    EXPECT_FALSE(bits.Test(5000)); // beyond the words: reads as zero, grows nothing
    EXPECT_EQ(bits.GetWordCount(), 5);
    bits.Clear(5000);
    EXPECT_EQ(bits.GetWordCount(), 5);
    // The set bits are 31, 32, 100 and 130; clearing bit 5000 removed nothing.
    EXPECT_EQ(bits.CountSetBits(), 4);
}

TEST(DynamicBitSet, SearchesInBothDirections) {
    CDynamicBitSet bits;
    for (int32_t bit : {0, 31, 32, 95, 200}) {
        bits.Set(bit);
    }
    struct Row {
        int32_t from;
        int32_t previous;
        int32_t next;
    };
    // FindPreviousSet gives the highest set bit at or below from, and FindNextSet gives the lowest
    // set bit strictly above it. Both give -1 when there is none. A from of 10000 lies beyond the
    // stored words.
    for (Row row : {Row{0, 0, 31}, Row{30, 0, 31}, Row{31, 31, 32}, Row{33, 32, 95},
                    Row{96, 95, 200}, Row{199, 95, 200}, Row{200, 200, -1}, Row{10000, 200, -1}}) {
        EXPECT_EQ(bits.FindPreviousSet(row.from), row.previous) << row.from;
        EXPECT_EQ(bits.FindNextSet(row.from), row.next) << row.from;
    }
    // -1 is accepted as the start before bit 0, while FindNextSet(-2) below is an internal error.
    EXPECT_EQ(bits.FindNextSet(-1), 0);
    CDynamicBitSet none;
    EXPECT_EQ(none.FindPreviousSet(50), -1);
    EXPECT_EQ(none.FindNextSet(-1), -1);
}

TEST(DynamicBitSet, NegativeIndexIsInternalErrorOfDynamicbitset) {
    CDynamicBitSet bits;
    for (auto misuse :
         {+[](CDynamicBitSet& b) { b.Set(-1); }, +[](CDynamicBitSet& b) { b.Test(-5); },
          +[](CDynamicBitSet& b) { b.FindPreviousSet(-1); },
          +[](CDynamicBitSet& b) { b.FindNextSet(-2); }}) {
        auto error = CatchInternalError([&] { misuse(bits); });
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::u16string(error->file), u"dynamicbitset");
    }
}

TEST(DynamicBitSet, RandomizedAgainstSet) {
    CDynamicBitSet bits;
    std::set<int32_t> model;
    // A fixed seed keeps the run repeatable. The first 2500 steps stay below 300, so bits collide
    // often; later steps spread over more words. Probes reach 3099, so they also read past the
    // highest bit.
    std::mt19937 random(5);
    for (int step = 0; step < 5000; ++step) {
        const auto bit = static_cast<int32_t>(random() % (step < 2500 ? 300 : 3000));
        if (random() % 3 == 0) {
            bits.Clear(bit);
            model.erase(bit);
        } else {
            bits.Set(bit);
            model.insert(bit);
        }
        ASSERT_TRUE(bits.CheckInvariants());
        ASSERT_EQ(bits.CountSetBits(), static_cast<int32_t>(model.size()));
        const auto probe = static_cast<int32_t>(random() % 3100);
        ASSERT_EQ(bits.Test(probe), model.count(probe) == 1);
        // upper_bound gives the first member above probe, which matches FindNextSet's
        // strictly-after rule.
        auto above = model.upper_bound(probe);
        ASSERT_EQ(bits.FindNextSet(probe), above == model.end() ? -1 : *above);
        // The member just before upper_bound is the highest one at or below probe, which is what
        // FindPreviousSet returns.
        auto atOrBelow = model.upper_bound(probe);
        ASSERT_EQ(bits.FindPreviousSet(probe),
                  atOrBelow == model.begin() ? -1 : *std::prev(atOrBelow));
    }
}

} // namespace
