// CMap: the library's hash map with integer keys, and the slot table it shares with the
// string-keyed CHashTable (hashtable.h).
//
// Slot layout. One array of pointer-sized slots; the first H (the hash size) are the
// primary slots, the rest is the overflow area, appended in groups of four:
//
//     0         key % H                H            H+4          H+8
//     | ... | primary | ... |          | group 0 .. | group 1 .. | ...   (at most
//                                                                 H/2 rounded up to 4)
//     slot = 0                 empty
//     slot = node pointer      even (nodes are 8-byte aligned)
//     slot = 2*i + 1           redirect: the chain goes on at overflow slot i
//
// A chain starts at its primary slot (or where that slot redirects) and runs through a
// group slot by slot; it ends at a primary slot or at the last slot of a group, unless the
// next slot to visit is a redirect, which is followed. Redirects therefore sit only on
// primary slots and on the last slots of groups, and each group is the target of one.
//
// Insert walks the chain and takes the first empty slot. A full chain gets a new group at
// the end of the array: the chain's last node moves into the group's first slot, the new
// node takes the second, and the last node's old slot becomes a redirect to the group.
// With H = 31, keys 5, 36, 67: 5 takes slot 5; 36 appends group 31..34, moves 5 to 31,
// takes 32 and slot 5 becomes a redirect to 31; 67 follows the redirect and takes 33.
//
// Growth. When a new group would pass the overflow limit (H / 2 rounded up to a multiple
// of 4: 16 slots, four groups, for H = 31), the table rehashes to the next size of the
// prime list below (each about twice the one before) and inserts every node again in the
// old slot order, taking the next size again if one of those inserts fails. Removal empties
// slots without compacting chains; later inserts reuse them.
//
// Nodes (key and value side by side) come from a CNodePool; released nodes are reused.
// Slots and nodes live on the process heap: these maps hold the library's own tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "alloc.h"
#include "errors.h"
#include "nodepool.h"

namespace TObj {

inline constexpr std::array<int32_t, 27> HashSizes = {
    31,      53,       97,       193,      389,       769,       1543,      3079,      6151,
    12289,   24593,    49157,    98317,    196613,    393241,    786433,    1572869,   3145739,
    6291469, 12582917, 25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741};

template <class Key, class Value, class Traits>
class CSlotTable {
public:
    struct Node {
        Key key;
        Value value;
    };

    explicit CSlotTable(int32_t initialHashSize = 31, std::size_t firstChunkSize = 128) noexcept
        : initialHashSize_(initialHashSize), pool_(sizeof(Node), firstChunkSize) {}
    ~CSlotTable() { RemoveAll(); }
    CSlotTable(const CSlotTable&) = delete;
    CSlotTable& operator=(const CSlotTable&) = delete;

    int32_t GetCount() const noexcept { return count_; }
    int32_t GetHashSize() const noexcept { return hashSize_; }
    int32_t GetSlotCount() const noexcept { return slotCount_; }

    // The slot holding key, or -1.
    int32_t Find(const Key& key) const;
    Value* Lookup(const Key& key) {
        const int32_t slot = Find(key);
        return slot < 0 ? nullptr : &NodeAt(slot)->value;
    }
    const Key& GetKeyAt(int32_t slot) const { return CheckedNode(slot, __LINE__)->key; }
    Value& GetValueAt(int32_t slot) { return CheckedNode(slot, __LINE__)->value; }

    // Adds a node for a key that is not in the table; returns its slot, valid until the
    // next insert.
    int32_t Insert(const Key& key, const Value& value);
    // Replaces the value of key, or inserts it.
    int32_t Set(const Key& key, const Value& value);
    // Removes every node with key; false when there was none.
    bool Remove(const Key& key);
    void RemoveAll() noexcept;

    // Nodes in slot order.
    class Iterator {
    public:
        Iterator(const CSlotTable* table, int32_t slot) noexcept : table_(table), slot_(slot) {}
        Node& operator*() const noexcept { return *table_->NodeAt(slot_); }
        Node* operator->() const noexcept { return table_->NodeAt(slot_); }
        Iterator& operator++() noexcept {
            slot_ = table_->NextNodeSlot(slot_);
            return *this;
        }
        bool operator==(const Iterator& other) const noexcept { return slot_ == other.slot_; }

    private:
        const CSlotTable* table_;
        int32_t slot_;
    };
    Iterator begin() const noexcept { return Iterator(this, NextNodeSlot(-1)); }
    Iterator end() const noexcept { return Iterator(this, -1); }

    // Debug aid for tests: layout, chains, count and pool agree (see the top of map.h).
    bool CheckInvariants() const;

private:
    static constexpr const char16_t* SourceName = Traits::SourceName;

    static bool IsRedirect(uintptr_t slot) noexcept { return (slot & 1) != 0; }
    static int32_t RedirectTarget(uintptr_t slot) noexcept {
        return static_cast<int32_t>(slot >> 1);
    }
    static uintptr_t Redirect(int32_t target) noexcept {
        return static_cast<uintptr_t>(target) * 2 + 1;
    }
    static int32_t OverflowLimit(int32_t hashSize) noexcept { return (hashSize / 2 + 3) & ~3; }

    Node* NodeAt(int32_t slot) const noexcept {
        const uintptr_t value = slots_[slot];
        return IsRedirect(value) ? nullptr : reinterpret_cast<Node*>(value);
    }
    Node* CheckedNode(int32_t slot, int32_t line) const;
    int32_t PrimaryIndex(const Key& key) const noexcept {
        return static_cast<int32_t>(Traits::Hash(key) % static_cast<uint64_t>(hashSize_));
    }
    int32_t ChainStart(int32_t primary) const noexcept {
        return IsRedirect(slots_[primary]) ? RedirectTarget(slots_[primary]) : primary;
    }
    bool IsChainEnd(int32_t slot) const noexcept {
        return slot < hashSize_ || (slot - hashSize_ + 1) % 4 == 0;
    }
    int32_t NextInChain(int32_t slot) const noexcept {
        return IsRedirect(slots_[slot + 1]) ? RedirectTarget(slots_[slot + 1]) : slot + 1;
    }
    int32_t NextNodeSlot(int32_t slot) const noexcept;

    void StartOver(int32_t hashSize);
    // Places a node in its chain; the slot taken, or -1 when the overflow area is full.
    int32_t TryPlace(Node* node) noexcept;
    void Rehash();
    void FreeNode(Node* node) noexcept {
        node->~Node();
        pool_.Free(node);
    }

    uintptr_t* slots_ = nullptr;
    int32_t slotCount_ = 0;
    int32_t hashSize_ = 0;
    int32_t count_ = 0;
    int32_t initialHashSize_;
    CNodePool pool_;
};

template <class Key, class Value, class Traits>
typename CSlotTable<Key, Value, Traits>::Node*
CSlotTable<Key, Value, Traits>::CheckedNode(int32_t slot, int32_t line) const {
    Node* node = slot >= 0 && slot < slotCount_ ? NodeAt(slot) : nullptr;
    if (node == nullptr) {
        TOBJ_ASSERT_AT(false, line);
        GenerateMemoryError();
    }
    return node;
}

template <class Key, class Value, class Traits>
int32_t CSlotTable<Key, Value, Traits>::Find(const Key& key) const {
    if (slotCount_ == 0) {
        return -1;
    }
    for (int32_t slot = ChainStart(PrimaryIndex(key));; slot = NextInChain(slot)) {
        const Node* node = NodeAt(slot);
        if (node != nullptr && Traits::Equal(node->key, key)) {
            return slot;
        }
        if (IsChainEnd(slot)) {
            return -1;
        }
    }
}

template <class Key, class Value, class Traits>
int32_t CSlotTable<Key, Value, Traits>::TryPlace(Node* node) noexcept {
    int32_t slot = ChainStart(PrimaryIndex(node->key));
    for (;; slot = NextInChain(slot)) {
        if (slots_[slot] == 0) {
            slots_[slot] = reinterpret_cast<uintptr_t>(node);
            return slot;
        }
        if (IsChainEnd(slot)) {
            break;
        }
    }
    if (slotCount_ + 4 > hashSize_ + OverflowLimit(hashSize_)) {
        return -1;
    }
    const int32_t group = slotCount_;
    slotCount_ += 4;
    slots_[group] = slots_[slot];
    slots_[group + 1] = reinterpret_cast<uintptr_t>(node);
    slots_[group + 2] = 0;
    slots_[group + 3] = 0;
    slots_[slot] = Redirect(group);
    return group + 1;
}

template <class Key, class Value, class Traits>
void CSlotTable<Key, Value, Traits>::StartOver(int32_t hashSize) {
    const auto capacity =
        static_cast<std::size_t>(hashSize) + static_cast<std::size_t>(OverflowLimit(hashSize));
    auto* slots = static_cast<uintptr_t*>(AllocateProcessHeap(capacity * sizeof(uintptr_t)));
    std::memset(slots, 0, static_cast<std::size_t>(hashSize) * sizeof(uintptr_t));
    slots_ = slots;
    hashSize_ = hashSize;
    slotCount_ = hashSize;
}

template <class Key, class Value, class Traits>
void CSlotTable<Key, Value, Traits>::Rehash() {
    uintptr_t* oldSlots = slots_;
    const int32_t oldSlotCount = slotCount_;
    int32_t size = hashSize_;
    for (;;) {
        int32_t next = INT32_MAX;
        for (int32_t prime : HashSizes) {
            if (prime > size) {
                next = prime;
                break;
            }
        }
        if (size == INT32_MAX) {
            GenerateMemoryError();
        }
        TOBJ_ASSERT(next != INT32_MAX);
        size = next;
        try {
            StartOver(size);
        } catch (...) {
            slots_ = oldSlots;
            slotCount_ = oldSlotCount;
            throw;
        }
        bool placed = true;
        for (int32_t slot = 0; slot < oldSlotCount && placed; ++slot) {
            if (oldSlots[slot] != 0 && !IsRedirect(oldSlots[slot])) {
                placed = TryPlace(reinterpret_cast<Node*>(oldSlots[slot])) >= 0;
            }
        }
        if (placed) {
            break;
        }
        FreeProcessHeap(slots_);
    }
    FreeProcessHeap(oldSlots);
}

template <class Key, class Value, class Traits>
int32_t CSlotTable<Key, Value, Traits>::Insert(const Key& key, const Value& value) {
    if (slotCount_ == 0) {
        StartOver(initialHashSize_);
    }
    void* memory = pool_.Alloc();
    Node* node;
    try {
        node = new (memory) Node{key, value};
    } catch (...) {
        pool_.Free(memory);
        throw;
    }
    int32_t slot;
    try {
        while ((slot = TryPlace(node)) < 0) {
            Rehash();
        }
    } catch (...) {
        FreeNode(node);
        throw;
    }
    ++count_;
    return slot;
}

template <class Key, class Value, class Traits>
int32_t CSlotTable<Key, Value, Traits>::Set(const Key& key, const Value& value) {
    const int32_t slot = Find(key);
    if (slot < 0) {
        return Insert(key, value);
    }
    NodeAt(slot)->value = value;
    return slot;
}

template <class Key, class Value, class Traits>
bool CSlotTable<Key, Value, Traits>::Remove(const Key& key) {
    if (slotCount_ == 0) {
        return false;
    }
    bool removed = false;
    for (int32_t slot = ChainStart(PrimaryIndex(key));; slot = NextInChain(slot)) {
        Node* node = NodeAt(slot);
        if (node != nullptr && Traits::Equal(node->key, key)) {
            slots_[slot] = 0;
            FreeNode(node);
            --count_;
            removed = true;
        }
        if (IsChainEnd(slot)) {
            return removed;
        }
    }
}

template <class Key, class Value, class Traits>
void CSlotTable<Key, Value, Traits>::RemoveAll() noexcept {
    for (int32_t slot = 0; slot < slotCount_; ++slot) {
        if (Node* node = NodeAt(slot)) {
            FreeNode(node);
        }
    }
    FreeProcessHeap(slots_);
    slots_ = nullptr;
    slotCount_ = 0;
    hashSize_ = 0;
    count_ = 0;
}

template <class Key, class Value, class Traits>
int32_t CSlotTable<Key, Value, Traits>::NextNodeSlot(int32_t slot) const noexcept {
    for (++slot; slot < slotCount_; ++slot) {
        if (NodeAt(slot) != nullptr) {
            return slot;
        }
    }
    return -1;
}

template <class Key, class Value, class Traits>
bool CSlotTable<Key, Value, Traits>::CheckInvariants() const {
    if (slotCount_ == 0) {
        return slots_ == nullptr && hashSize_ == 0 && count_ == 0 && pool_.CheckInvariants();
    }
    const int32_t overflow = slotCount_ - hashSize_;
    if (overflow < 0 || overflow % 4 != 0 || overflow > OverflowLimit(hashSize_)) {
        return false;
    }
    int32_t nodes = 0;
    int32_t redirects = 0;
    for (int32_t slot = 0; slot < slotCount_; ++slot) {
        const uintptr_t value = slots_[slot];
        if (IsRedirect(value)) {
            const int32_t target = RedirectTarget(value);
            // Only primary and last-of-group slots redirect, always forward to a group start.
            if (!IsChainEnd(slot) || target <= slot || target < hashSize_ || target >= slotCount_ ||
                (target - hashSize_) % 4 != 0) {
                return false;
            }
            ++redirects;
        } else if (const Node* node = NodeAt(slot)) {
            ++nodes;
            // Every node is reachable from its own primary slot.
            int32_t walk = ChainStart(PrimaryIndex(node->key));
            while (walk != slot && !IsChainEnd(walk)) {
                walk = NextInChain(walk);
            }
            if (walk != slot) {
                return false;
            }
        }
    }
    return nodes == count_ && redirects == overflow / 4 && pool_.CheckInvariants();
}

// Integer keys hash to themselves; the table reduces them modulo the hash size.
template <class Key>
struct CIntegerKeyTraits {
    static_assert(std::is_integral_v<Key>);
    static constexpr const char16_t* SourceName = u"map";
    static uint64_t Hash(Key key) noexcept { return static_cast<std::make_unsigned_t<Key>>(key); }
    static bool Equal(Key a, Key b) noexcept { return a == b; }
};

template <class Key, class Value>
using CMap = CSlotTable<Key, Value, CIntegerKeyTraits<Key>>;

} // namespace TObj
