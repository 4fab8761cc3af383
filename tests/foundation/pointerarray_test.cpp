/*
 * Tests for CArray, with and without inline storage: the capacity growth rule, bulk and
 * self-referencing appends and inserts, removal, resizing, copies and moves, misuse checks and
 * which memory manager supplies the block. CTrackedElement counts live elements, so a test ending
 * with live at 0 shows that constructions and destructions balanced. The randomized test mirrors
 * every operation on a std::vector and compares contents and live counts after each step.
 */
#include "pointerarray.h"

#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "memory_test_support.h"
#include "owned_exception.h"
#include "row_name.h"
#include "tracked_element.h"

using namespace TObj;

namespace {

// Collects the Value of each element in iteration order, for comparison with an expected
// std::vector; any array type whose elements have Value works.
template <class Array>
std::vector<int32_t> Values(const Array& array) {
    std::vector<int32_t> values;
    for (const auto& element : array) {
        values.push_back(element.Value());
    }
    return values;
}

struct GrowthRow {
    const char* name;
    int32_t appends;
    int32_t capacity;
};

class ArrayGrowth : public testing::TestWithParam<GrowthRow> {};

TEST_P(ArrayGrowth, AppendOneByOne) {
    CArray<int32_t> array;
    for (int32_t i = 0; i < GetParam().appends; ++i) {
        array.Append(i);
    }
    EXPECT_EQ(array.GetCapacity(), GetParam().capacity);
    EXPECT_TRUE(array.CheckInvariants());
}

// The rows fit growing by the larger of 8 and half the capacity: 0 to 8, 8+8=16, 16+8=24,
// 24+12=36, 36+18=54.
INSTANTIATE_TEST_SUITE_P(Rule, ArrayGrowth,
                         testing::Values(GrowthRow{"empty", 0, 0}, GrowthRow{"first-gives-8", 1, 8},
                                         GrowthRow{"8-fits", 8, 8},
                                         GrowthRow{"9th-gives-16", 9, 16},
                                         GrowthRow{"17th-gives-24", 17, 24},
                                         GrowthRow{"25th-gives-36", 25, 36},
                                         GrowthRow{"37th-gives-54", 37, 54}),
                         RowName());

class InlineArrayGrowth : public testing::TestWithParam<GrowthRow> {};

TEST_P(InlineArrayGrowth, AppendOneByOne) {
    CArray<int32_t, 20> array;
    for (int32_t i = 0; i < GetParam().appends; ++i) {
        array.Append(i);
    }
    EXPECT_EQ(array.GetCapacity(), GetParam().capacity);
    EXPECT_TRUE(array.CheckInvariants());
    for (int32_t i = 0; i < GetParam().appends; ++i) {
        ASSERT_EQ(array[i], i);
    }
}

// With 20 inline slots the array starts at capacity 20, and each overflow in these rows adds 20:
// 20 to 40, then 40 to 60.
INSTANTIATE_TEST_SUITE_P(Rule, InlineArrayGrowth,
                         testing::Values(GrowthRow{"empty-is-inline-20", 0, 20},
                                         GrowthRow{"20-stay-inline", 20, 20},
                                         GrowthRow{"21st-gives-40", 21, 40},
                                         GrowthRow{"41st-gives-60", 41, 60}),
                         RowName());

// One element gives capacity 8; appending 30 more needs 31, more than the 16 one growth step would
// give, so capacity becomes exactly 31, written as 8 + 23.
TEST(Array, BulkAppendTakesWhatIsNeededWhenMoreThanTheRule) {
    std::vector<int32_t> items(30, 7);
    CArray<int32_t> array;
    array.Append(1);
    array.Append(items.data(), 30);
    EXPECT_EQ(array.GetCapacity(), 8 + 23);
    EXPECT_EQ(array.GetCount(), 31);
}

// The source of an append or insert may be an element of the array itself, also when the
// block moves: the copy must be made before the old block goes.
TEST(Array, AppendAndInsertOfOwnElementSurviveTheMove) {
    {
        CArray<CTrackedElement> array;
        for (int32_t i = 0; i < 8; ++i) {
            array.Append(CTrackedElement(i));
        }
        // Capacity equals count, so the next append must move the block while its argument still
        // refers into it.
        ASSERT_EQ(array.GetCapacity(), array.GetCount());
        array.Append(array[0]);
        // Trace: the append gives 0..7,0; array[8] is 0, so inserting it in front gives
        // 0,0,1,...,7,0; array[5] is then 4, inserted at 3; the bulk append copies all 11 elements
        // onto the end, giving 22.
        array.Insert(0, array[8]);
        array.Insert(3, array[5]);
        array.Append(array.GetData(), array.GetCount());
        EXPECT_EQ(Values(array), (std::vector<int32_t>{0, 0, 1, 4, 2, 3, 4, 5, 6, 7, 0,
                                                       0, 0, 1, 4, 2, 3, 4, 5, 6, 7, 0}));
        EXPECT_TRUE(array.CheckInvariants());
    }
    EXPECT_EQ(CTrackedElement::live, 0);
}

TEST(Array, RemoveRangeMovesTheRestDownAndKeepsCapacity) {
    {
        CArray<CTrackedElement> array;
        for (int32_t i = 0; i < 10; ++i) {
            array.Append(CTrackedElement(i));
        }
        const int32_t capacity = array.GetCapacity();
        // Removes indices 2, 3 and 4, destroying three elements while capacity stays put.
        array.RemoveAt(2, 3);
        EXPECT_EQ(Values(array), (std::vector<int32_t>{0, 1, 5, 6, 7, 8, 9}));
        EXPECT_EQ(array.GetCapacity(), capacity);
        EXPECT_EQ(CTrackedElement::live, 7);
        array.RemoveAt(6, 1);
        array.RemoveAt(0, 0);
        EXPECT_EQ(Values(array), (std::vector<int32_t>{0, 1, 5, 6, 7, 8}));
        array.RemoveAll();
        EXPECT_EQ(array.GetCapacity(), 0);
        EXPECT_EQ(CTrackedElement::live, 0);
    }
}

TEST(Array, SetSizeZeroesNewElementsAndDestroysDroppedOnes) {
    CArray<int32_t> numbers;
    numbers.Append(5);
    // Growing from 1 element (capacity 8) to 12 takes one growth step, 8 + 8 = 16; slots 1 to 11
    // must read as zero.
    numbers.SetSize(12);
    EXPECT_EQ(numbers.GetCapacity(), 16);
    for (int32_t i = 1; i < 12; ++i) {
        EXPECT_EQ(numbers[i], 0);
    }
    {
        CArray<CTrackedElement> elements;
        elements.SetSize(4);
        elements.SetSize(1);
        EXPECT_EQ(CTrackedElement::live, 1);
    }
    EXPECT_EQ(CTrackedElement::live, 0);
}

TEST(Array, SetCapacityKeepsElementsAndRefusesToDropThem) {
    CArray<int32_t, 4> array;
    for (int32_t i = 0; i < 3; ++i) {
        array.Append(i);
    }
    array.SetCapacity(100);
    EXPECT_EQ(array.GetCapacity(), 100);
    // A request below the inline room of 4 goes no lower: the elements move back into inline
    // storage with capacity 4.
    array.SetCapacity(3);
    EXPECT_EQ(array.GetCapacity(), 4); // back into the inline room
    EXPECT_EQ(array[2], 2);
    // Capacity 2 is below the count of 3, so the call raises an internal error instead of dropping
    // elements, and the array stays valid.
    EXPECT_NE(CatchInternalError([&] { array.SetCapacity(2); }), nullptr);
    EXPECT_TRUE(array.CheckInvariants());
}

TEST(Array, BadIndexIsInternalErrorOfPointerarray) {
    CArray<int32_t> array;
    array.Append(1);
    // With one element: indices 1 and -1 are out of range, insert position 2 is past the end,
    // removing 2 from 0 runs past the end, and negative starts or sizes are refused; none may
    // change the count.
    const std::function<void()> misuses[] = {
        [&] { array[1]; },
        [&] { array[-1]; },
        [&] { array.Insert(2, 0); },
        [&] { array.RemoveAt(0, 2); },
        [&] { array.RemoveAt(-1, 1); },
        [&] { array.SetSize(-1); },
    };
    for (const auto& misuse : misuses) {
        auto error = CatchInternalError(misuse);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::u16string(error->file), u"pointerarray");
    }
    EXPECT_EQ(array.GetCount(), 1);
}

// Only the first append runs under the counting manager; when later growth replaces that block, it
// is freed to the same manager although its scope has ended, while the final block comes from
// elsewhere, so counting sees one alloc and one free.
TEST(Array, BlockGoesBackToTheManagerItCameFrom) {
    CCountingManager counting;
    {
        CArray<int32_t> array;
        {
            CMemoryManagerScope scope(&counting);
            array.Append(1);
        }
        array.Append(2);
        EXPECT_EQ(counting.allocs, 1);
        for (int32_t i = 0; i < 20; ++i) {
            array.Append(i); // grows under the runtime heap now
        }
    }
    EXPECT_EQ(counting.frees, 1);
}

TEST(Array, InlineVariantTakesItsBlockFromTheProcessHeap) {
    CCountingManager counting;
    CMemoryManagerScope scope(&counting);
    CArray<int32_t, 2> array;
    for (int32_t i = 0; i < 50; ++i) {
        array.Append(i);
    }
    // The array grew well past its 2 inline slots without taking anything from the scoped manager.
    EXPECT_EQ(counting.allocs, 0);
    EXPECT_NE(array.GetData(), nullptr);
}

TEST(Array, CopiesAreDeepAndMovesEmptyTheSource) {
    {
        CArray<CTrackedElement, 3> small;
        small.Append(CTrackedElement(1));
        CArray<CTrackedElement, 3> large;
        for (int32_t i = 0; i < 5; ++i) {
            large.Append(CTrackedElement(i));
        }
        // Copying a heap-backed array (5 elements, inline room 3) duplicates the elements:
        // changing copy[0] leaves large[0] at 0.
        CArray<CTrackedElement, 3> copy(large);
        copy[0] = CTrackedElement(42);
        EXPECT_EQ(large[0].Value(), 0);
        CArray<CTrackedElement, 3> movedSmall(std::move(small));
        CArray<CTrackedElement, 3> movedLarge(std::move(large));
        EXPECT_EQ(Values(movedSmall), (std::vector<int32_t>{1}));
        EXPECT_EQ(Values(movedLarge), (std::vector<int32_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(small.GetCount(), 0);
        EXPECT_EQ(large.GetCount(), 0);
        // Assigns a one-element array over a five-element one, destroying the surplus; the final
        // live count of 0 checks this.
        copy = movedSmall;
        EXPECT_EQ(Values(copy), (std::vector<int32_t>{1}));
        EXPECT_TRUE(small.CheckInvariants() && large.CheckInvariants() && copy.CheckInvariants());
    }
    EXPECT_EQ(CTrackedElement::live, 0);
}

// Drives an array and a std::vector model with the same random operations, checking invariants,
// contents and the live element count after every step, and that all elements are gone once the
// array is destroyed.
template <class Array>
void RunAgainstVector(unsigned seed) {
    std::mt19937 random(seed);
    {
        Array array;
        std::vector<int32_t> model;
        for (int step = 0; step < 5000; ++step) {
            const auto value = static_cast<int32_t>(random() % 1000);
            const auto size = static_cast<int32_t>(model.size());
            // Append weighs 2 of 6; insert, range removal and self-append 1 each; halving the size
            // 1 in 120. Insert positions span 0 to size and removal counts 0 to size - at, so end
            // cases occur.
            switch (random() % 6) {
            case 0:
            case 1:
                array.Append(CTrackedElement(value));
                model.push_back(value);
                break;
            case 2: {
                const auto at = static_cast<int32_t>(random() % static_cast<unsigned>(size + 1));
                array.Insert(at, CTrackedElement(value));
                model.insert(model.begin() + at, value);
                break;
            }
            case 3:
                if (size > 0) {
                    const auto at = static_cast<int32_t>(random() % static_cast<unsigned>(size));
                    const auto count =
                        static_cast<int32_t>(random() % static_cast<unsigned>(size - at + 1));
                    array.RemoveAt(at, count);
                    model.erase(model.begin() + at, model.begin() + at + count);
                }
                break;
            case 4:
                if (size > 0) {
                    const auto at = static_cast<int32_t>(random() % static_cast<unsigned>(size));
                    array.Append(array[at]);
                    model.push_back(model[static_cast<std::size_t>(at)]);
                }
                break;
            default:
                if (random() % 20 == 0) {
                    array.SetSize(size / 2);
                    model.resize(model.size() / 2);
                }
                break;
            }
            ASSERT_TRUE(array.CheckInvariants()) << "step " << step;
            ASSERT_EQ(Values(array), model) << "step " << step;
            ASSERT_EQ(CTrackedElement::live, static_cast<int64_t>(model.size()));
        }
    }
    EXPECT_EQ(CTrackedElement::live, 0);
}

TEST(Array, RandomizedAgainstVector) {
    // Fixed seeds make failures repeatable; one run uses heap-only storage, the other 20 inline
    // slots.
    RunAgainstVector<CArray<CTrackedElement>>(3);
    RunAgainstVector<CArray<CTrackedElement, 20>>(4);
}

} // namespace
