// The library's in-place sort: quicksort without recursion.
//
// A range of more than 8 elements is partitioned around its middle element (swapped to
// the front first). The larger part goes on an explicit stack and the smaller one is
// sorted next, so the stack never holds more than log2(count) ranges: 32 entries cover
// every 32-bit count. Ranges of up to 8 elements are finished by selection sort (for each
// position from the end, the largest remaining element is swapped there). Not stable.
#pragma once

#include <cstdint>
#include <utility>

namespace TObj {

namespace SortDetail {

inline constexpr int32_t SelectionSortLimit = 8;

template <class T, class Less>
void SelectionSort(T* items, int32_t first, int32_t last, Less& less) {
    for (int32_t end = last; end > first; --end) {
        int32_t largest = first;
        for (int32_t i = first + 1; i <= end; ++i) {
            if (less(items[largest], items[i])) {
                largest = i;
            }
        }
        if (largest != end) {
            using std::swap;
            swap(items[largest], items[end]);
        }
    }
}

// Partitions [first, last] around the middle element and returns the pivot's final index:
// everything before it is not greater, everything after it not less. Both scans stop on
// elements equal to the pivot, so runs of equal keys split evenly.
template <class T, class Less>
int32_t Partition(T* items, int32_t first, int32_t last, Less& less) {
    using std::swap;
    swap(items[first], items[first + (last - first) / 2]);
    const T& pivot = items[first];
    int32_t i = first;
    int32_t j = last + 1;
    for (;;) {
        do {
            ++i;
        } while (i <= last && less(items[i], pivot));
        do {
            --j;
        } while (less(pivot, items[j]));
        if (i >= j) {
            break;
        }
        swap(items[i], items[j]);
    }
    swap(items[first], items[j]);
    return j;
}

} // namespace SortDetail

// Sorts count items so that less(items[i + 1], items[i]) is false for every i.
template <class T, class Less>
void Sort(T* items, int32_t count, Less less) {
    struct Range {
        int32_t first;
        int32_t last;
    };
    Range pending[32];
    int32_t depth = 0;
    Range range{0, count - 1};
    for (;;) {
        while (range.last - range.first + 1 > SortDetail::SelectionSortLimit) {
            const int32_t pivot = SortDetail::Partition(items, range.first, range.last, less);
            Range lower{range.first, pivot - 1};
            Range upper{pivot + 1, range.last};
            if (lower.last - lower.first > upper.last - upper.first) {
                std::swap(lower, upper);
            }
            pending[depth++] = upper;
            range = lower;
        }
        SortDetail::SelectionSort(items, range.first, range.last, less);
        if (depth == 0) {
            return;
        }
        range = pending[--depth];
    }
}

template <class T>
void Sort(T* items, int32_t count) {
    Sort(items, count, [](const T& a, const T& b) { return a < b; });
}

} // namespace TObj
