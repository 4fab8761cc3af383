// CArray: the library's growable array.
//
// Layout: a signed 32-bit count, the element block, a signed 32-bit capacity; the variant
// with inline storage (InlineCount > 0) adds room for its first InlineCount elements inside
// the object.
//
// Growth: when an operation needs n elements and n exceeds the capacity c, the new capacity
// is c + max(max(c / 2, MinGrowth), n - c), MinGrowth being 8 (or InlineCount for the
// inline variant). So appending one by one to an empty array gives 8, 16, 24, 36, 54, 81.
// The capacity never shrinks except through SetCapacity and RemoveAll.
//
// Blocks: a plain array takes its block from the thread's current memory manager through
// AllocateMemory, so the block records its manager and is freed correctly wherever the
// array dies. The inline variant serves the library's static tables and takes its block
// from the process heap.
//
// Elements move bitwise (memcpy) when the block grows or a range shifts, so T must not hold
// pointers into itself; the library's strings and plain values qualify.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "alloc.h"
#include "errors.h"
#include "sort.h"

namespace TObj {

template <class T, int32_t InlineCount = 0>
class CArray {
public:
    static constexpr int32_t MinGrowth = InlineCount > 0 ? InlineCount : 8;

    CArray() noexcept = default;
    CArray(const CArray& other) : CArray() { Append(other.data_, other.count_); }
    CArray(CArray&& other) noexcept : CArray() { TakeFrom(other); }
    CArray& operator=(const CArray& other) {
        if (this != &other) {
            CArray copy(other);
            RemoveAll();
            TakeFrom(copy);
        }
        return *this;
    }
    CArray& operator=(CArray&& other) noexcept {
        if (this != &other) {
            RemoveAll();
            TakeFrom(other);
        }
        return *this;
    }
    ~CArray() { RemoveAll(); }

    int32_t GetCount() const noexcept { return count_; }
    int32_t GetCapacity() const noexcept { return capacity_; }
    bool IsEmpty() const noexcept { return count_ == 0; }
    T* GetData() noexcept { return data_; }
    const T* GetData() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + count_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + count_; }

    // Index checked: an index outside the elements is an internal error.
    T& operator[](int32_t index) {
        CheckIndex(index, count_, __LINE__);
        return data_[index];
    }
    const T& operator[](int32_t index) const {
        CheckIndex(index, count_, __LINE__);
        return data_[index];
    }

    // value may be an element of this array.
    void Append(const T& value) { Insert(count_, value); }
    // items may lie inside this array.
    void Append(const T* items, int32_t count);
    // Inserts before index (count_ appends); value may be an element of this array.
    void Insert(int32_t index, const T& value);
    // Removes count elements from index; the following ones move down, capacity stays.
    void RemoveAt(int32_t index, int32_t count = 1);
    // Removes every element and releases the block.
    void RemoveAll() noexcept;
    // New elements are value-initialized (zero for plain types).
    void SetSize(int32_t count);
    // Exactly this capacity; it must hold the current elements.
    void SetCapacity(int32_t capacity);

    template <class Less>
    void Sort(Less less) {
        TObj::Sort(data_, count_, less);
    }
    void Sort() { TObj::Sort(data_, count_); }

    // Debug aid for tests: count, capacity and block agree.
    bool CheckInvariants() const noexcept;

private:
    static constexpr char16_t SourceName[] = u"pointerarray";

    struct NoInlineStorage {};
    struct InlineStorage {
        alignas(T) unsigned char bytes[sizeof(T) * static_cast<std::size_t>(InlineCount)];
    };
    using Storage = std::conditional_t<(InlineCount > 0), InlineStorage, NoInlineStorage>;

    // When nobody is ready to catch, the internal error is shown and returns; the bad
    // access still must not happen, so the out-of-memory error ends the operation.
    static void CheckIndex(int32_t index, int32_t limit, int32_t line) {
        if (index < 0 || index >= limit) {
            TOBJ_ASSERT_AT(false, line);
            GenerateMemoryError();
        }
    }

    T* InlineData() noexcept {
        if constexpr (InlineCount > 0) {
            return reinterpret_cast<T*>(storage_.bytes);
        } else {
            return nullptr;
        }
    }
    bool IsInline() noexcept { return data_ == InlineData(); }

    int32_t GrownCapacity(int64_t needed) const;
    static T* AllocateBlock(int32_t capacity);
    static void FreeBlock(T* block) noexcept;
    void ReleaseBlock() noexcept;
    // Moves the elements into a fresh block of the capacity, leaving a gap of gapCount
    // elements at gapIndex, and returns the new block (not yet adopted).
    T* Relocate(T* block, int32_t gapIndex, int32_t gapCount) noexcept;
    void Adopt(T* block, int32_t capacity) noexcept;
    void TakeFrom(CArray& other) noexcept;

    static void MoveBits(T* to, const T* from, int32_t count) noexcept {
        if (count > 0) {
            std::memmove(static_cast<void*>(to), static_cast<const void*>(from),
                         sizeof(T) * static_cast<std::size_t>(count));
        }
    }

    int32_t count_ = 0;
    T* data_ = InlineData();
    int32_t capacity_ = InlineCount;
    [[no_unique_address]] Storage storage_;
};

// Growing is split in three steps: compute the capacity, construct the new elements in a
// new block while the old one (which may hold the source) is intact, then move the old
// elements bitwise and free the old block.

template <class T, int32_t InlineCount>
int32_t CArray<T, InlineCount>::GrownCapacity(int64_t needed) const {
    const int64_t c = capacity_;
    const int64_t grown = c + std::max(std::max<int64_t>(c / 2, MinGrowth), needed - c);
    const int64_t limit = INT32_MAX / static_cast<int64_t>(sizeof(T));
    if (needed > limit) {
        GenerateMemoryError();
    }
    return static_cast<int32_t>(std::min(grown, limit));
}

template <class T, int32_t InlineCount>
T* CArray<T, InlineCount>::AllocateBlock(int32_t capacity) {
    const auto bytes = static_cast<int32_t>(sizeof(T)) * capacity;
    if constexpr (InlineCount > 0) {
        return static_cast<T*>(AllocateProcessHeap(static_cast<std::size_t>(bytes)));
    } else {
        return static_cast<T*>(AllocateMemory(bytes));
    }
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::FreeBlock(T* block) noexcept {
    if constexpr (InlineCount > 0) {
        FreeProcessHeap(block);
    } else {
        FreeMemory(block);
    }
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::ReleaseBlock() noexcept {
    if (!IsInline()) {
        FreeBlock(data_);
    }
}

template <class T, int32_t InlineCount>
T* CArray<T, InlineCount>::Relocate(T* block, int32_t gapIndex, int32_t gapCount) noexcept {
    MoveBits(block, data_, gapIndex);
    MoveBits(block + gapIndex + gapCount, data_ + gapIndex, count_ - gapIndex);
    return block;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::Adopt(T* block, int32_t capacity) noexcept {
    ReleaseBlock();
    data_ = block;
    capacity_ = capacity;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::TakeFrom(CArray& other) noexcept {
    if (other.IsInline()) {
        MoveBits(data_, other.data_, other.count_);
    } else {
        data_ = other.data_;
        capacity_ = other.capacity_;
    }
    count_ = other.count_;
    other.data_ = other.InlineData();
    other.capacity_ = InlineCount;
    other.count_ = 0;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::Insert(int32_t index, const T& value) {
    CheckIndex(index, count_ + 1, __LINE__);
    if (count_ < capacity_) {
        // Copy first: value may be one of the elements about to shift.
        alignas(T) unsigned char copy[sizeof(T)];
        new (copy) T(value);
        MoveBits(data_ + index + 1, data_ + index, count_ - index);
        MoveBits(data_ + index, reinterpret_cast<T*>(copy), 1);
    } else {
        const int32_t capacity = GrownCapacity(static_cast<int64_t>(count_) + 1);
        T* block = AllocateBlock(capacity);
        try {
            new (block + index) T(value);
        } catch (...) {
            FreeBlock(block);
            throw;
        }
        Adopt(Relocate(block, index, 1), capacity);
    }
    ++count_;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::Append(const T* items, int32_t count) {
    CheckIndex(count, INT32_MAX, __LINE__);
    if (count == 0) {
        return;
    }
    const int64_t needed = static_cast<int64_t>(count_) + count;
    T* target = data_;
    int32_t capacity = capacity_;
    if (needed > capacity_) {
        capacity = GrownCapacity(needed);
        target = AllocateBlock(capacity);
    }
    int32_t built = 0;
    try {
        for (; built < count; ++built) {
            new (target + count_ + built) T(items[built]);
        }
    } catch (...) {
        std::destroy(target + count_, target + count_ + built);
        if (target != data_) {
            FreeBlock(target);
        }
        throw;
    }
    if (target != data_) {
        Adopt(Relocate(target, count_, 0), capacity);
    }
    count_ += count;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::RemoveAt(int32_t index, int32_t count) {
    CheckIndex(index, count_ + 1, __LINE__);
    CheckIndex(count, count_ - index + 1, __LINE__);
    std::destroy(data_ + index, data_ + index + count);
    MoveBits(data_ + index, data_ + index + count, count_ - index - count);
    count_ -= count;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::RemoveAll() noexcept {
    std::destroy(data_, data_ + count_);
    ReleaseBlock();
    count_ = 0;
    data_ = InlineData();
    capacity_ = InlineCount;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::SetSize(int32_t count) {
    CheckIndex(count, INT32_MAX, __LINE__);
    if (count <= count_) {
        RemoveAt(count, count_ - count);
        return;
    }
    if (count > capacity_) {
        SetCapacity(GrownCapacity(count));
    }
    std::uninitialized_value_construct(data_ + count_, data_ + count);
    count_ = count;
}

template <class T, int32_t InlineCount>
void CArray<T, InlineCount>::SetCapacity(int32_t capacity) {
    CheckIndex(capacity, INT32_MAX, __LINE__);
    CheckIndex(count_, capacity + 1, __LINE__);
    if (capacity == capacity_ || (capacity <= InlineCount && IsInline())) {
        return;
    }
    if (capacity > INT32_MAX / static_cast<int32_t>(sizeof(T))) {
        GenerateMemoryError();
    }
    T* block = capacity <= InlineCount ? InlineData() : AllocateBlock(capacity);
    MoveBits(block, data_, count_);
    ReleaseBlock();
    data_ = block;
    capacity_ = block == InlineData() ? InlineCount : capacity;
}

template <class T, int32_t InlineCount>
bool CArray<T, InlineCount>::CheckInvariants() const noexcept {
    if (count_ < 0 || count_ > capacity_) {
        return false;
    }
    // A block outside the object is always larger than the inline room (none for a plain
    // array), and the inline room is used exactly when there is no block.
    const bool isInline = data_ == const_cast<CArray*>(this)->InlineData();
    return isInline ? capacity_ == InlineCount : capacity_ > InlineCount;
}

} // namespace TObj
