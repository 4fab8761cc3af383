/*
 * Checks that Sort puts an array in the same order as std::sort, over a table of input shapes that
 * includes empty, single, sorted, reversed, all-equal, few-distinct, random and rise-then-fall. A
 * further test checks that it follows a given comparison. Each table row's elements are
 * CTrackedElement objects, and the live count must be back at zero after they are destroyed.
 */
#include "sort.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "row_name.h"
#include "tracked_element.h"

using namespace TObj;

namespace {

struct SortRow {
    const char* name;
    std::vector<int32_t> items;
};

// Each value is random() % distinct, so it lies in 0..distinct-1, and the fixed seed gives the
// same row on every run. For example, Shuffled(2000, 3, 1) yields 2000 values drawn from {0, 1,
// 2}, with many duplicates.
std::vector<int32_t> Shuffled(int32_t count, int32_t distinct, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<int32_t> items(static_cast<std::size_t>(count));
    for (auto& item : items) {
        // distinct must be above zero, since it is the divisor here.
        item = static_cast<int32_t>(random() % static_cast<unsigned>(distinct));
    }
    return items;
}

// Ascending(4) gives 0, 1, 2, 3; Descending(4) reverses that to 3, 2, 1, 0.
std::vector<int32_t> Ascending(int32_t count) {
    std::vector<int32_t> items(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        items[static_cast<std::size_t>(i)] = i;
    }
    return items;
}

std::vector<int32_t> Descending(int32_t count) {
    std::vector<int32_t> items = Ascending(count);
    std::reverse(items.begin(), items.end());
    return items;
}

class SortCases : public testing::TestWithParam<SortRow> {};

// Element objects that own memory show a lost or duplicated element through the sanitizers
// and the live count, not just through the order.
TEST_P(SortCases, OrdersLikeTheStandardSort) {
    // The plain integers sorted by std::sort are the reference that the tracked elements must
    // match.
    std::vector<int32_t> expected = GetParam().items;
    std::sort(expected.begin(), expected.end());
    {
        std::vector<CTrackedElement> items;
        for (int32_t value : GetParam().items) {
            items.emplace_back(value);
        }
        Sort(items.data(), static_cast<int32_t>(items.size()));
        std::vector<int32_t> sorted;
        for (const auto& item : items) {
            sorted.push_back(item.Value());
        }
        EXPECT_EQ(sorted, expected);
    }
    EXPECT_EQ(CTrackedElement::live, 0);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SortCases,
                         testing::Values(SortRow{"empty", {}}, SortRow{"one", {4}},
                                         SortRow{"eight-selection-only", {5, 3, 8, 1, 9, 2, 7, 2}},
                                         SortRow{"nine-one-partition", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
                                         SortRow{"ascending", Ascending(1000)},
                                         SortRow{"descending", Descending(1000)},
                                         SortRow{"all-equal", std::vector<int32_t>(500, 3)},
                                         SortRow{"few-distinct", Shuffled(2000, 3, 1)},
                                         SortRow{"random", Shuffled(5000, 1000000, 2)},
                                         SortRow{"organ-pipe",
                                                 [] {
                                                     // 0..299 followed by 299..0 gives 600 values, each
                                                     // one appearing twice.
                                                     std::vector<int32_t> items = Ascending(300);
                                                     std::vector<int32_t> down = Descending(300);
                                                     items.insert(items.end(), down.begin(),
                                                                  down.end());
                                                     return items;
                                                 }()}),
                         RowName());

TEST(Sort, UsesTheGivenOrder) {
    std::vector<int32_t> items = Shuffled(100, 50, 9);
    // With a > b as the order, the result must be descending, which is_sorted checks with
    // std::greater.
    Sort(items.data(), static_cast<int32_t>(items.size()),
         [](int32_t a, int32_t b) { return a > b; });
    EXPECT_TRUE(std::is_sorted(items.begin(), items.end(), std::greater<>()));
}

} // namespace
