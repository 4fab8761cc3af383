// The library's containers against the standard library on the same work: a map of
// 100,000 integer keys (insert, find, remove) and a hash table of 10,000 string keys
// (find) against std::unordered_map; sorting 100,000 strings against std::sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "hashtable.h"
#include "map.h"
#include "sort.h"
#include "unicodestring.h"

namespace {

constexpr int32_t KeyCount = 100000;

// Distinct keys spread over a range seven times the count, in random order.
const std::vector<int32_t>& Keys() {
    static const std::vector<int32_t> keys = [] {
        std::vector<int32_t> all(KeyCount * 7);
        std::iota(all.begin(), all.end(), 0);
        std::shuffle(all.begin(), all.end(), std::mt19937(3));
        all.resize(KeyCount);
        return all;
    }();
    return keys;
}

using LibraryMap = TObj::CMap<int32_t, int32_t>;
using StandardMap = std::unordered_map<int32_t, int32_t>;

void Fill(LibraryMap& map) {
    for (int32_t key : Keys()) {
        map.Insert(key, key);
    }
}

void Fill(StandardMap& map) {
    for (int32_t key : Keys()) {
        map.emplace(key, key);
    }
}

int32_t* Lookup(LibraryMap& map, int32_t key) {
    return map.Lookup(key);
}

int32_t* Lookup(StandardMap& map, int32_t key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

bool Remove(LibraryMap& map, int32_t key) {
    return map.Remove(key);
}

bool Remove(StandardMap& map, int32_t key) {
    return map.erase(key) == 1;
}

template <class Map>
void MapInsert(benchmark::State& state) {
    for (auto _ : state) {
        Map map;
        Fill(map);
        benchmark::DoNotOptimize(&map);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}

template <class Map>
void MapFind(benchmark::State& state) {
    Map map;
    Fill(map);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t key : Keys()) {
            sum += *Lookup(map, key);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}

template <class Map>
void MapRemove(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<Map>();
        Fill(*map);
        state.ResumeTiming();
        int32_t removed = 0;
        for (int32_t key : Keys()) {
            removed += Remove(*map, key) ? 1 : 0;
        }
        benchmark::DoNotOptimize(removed);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}

// Names of 6 to 29 characters over upper-case letters, digits and '_', like message names.
std::vector<std::u16string> RandomNames(int32_t count, unsigned seed) {
    static constexpr char16_t Alphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";
    std::mt19937 random(seed);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < count; ++i) {
        std::u16string name = u"ERR_";
        const auto length = 2 + random() % 24;
        for (unsigned c = 0; c < length; ++c) {
            name += Alphabet[random() % (std::size(Alphabet) - 1)];
        }
        names.push_back(name);
    }
    return names;
}

TObj::CUnicodeString ToLibrary(const std::u16string& text) {
    return TObj::CUnicodeString(text.c_str(), static_cast<int32_t>(text.size()));
}

constexpr int32_t StringKeyCount = 10000;

void HashTableFindLibrary(benchmark::State& state) {
    const std::vector<std::u16string> names = RandomNames(StringKeyCount, 4);
    TObj::CHashTable<int32_t> table;
    std::vector<TObj::CUnicodeString> keys;
    for (const auto& name : names) {
        keys.push_back(ToLibrary(name));
        table.Set(keys.back(), static_cast<int32_t>(keys.size()));
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& key : keys) {
            sum += *table.Lookup(key);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * StringKeyCount);
}

void HashTableFindStandard(benchmark::State& state) {
    const std::vector<std::u16string> keys = RandomNames(StringKeyCount, 4);
    std::unordered_map<std::u16string, int32_t> table;
    for (const auto& key : keys) {
        table[key] = static_cast<int32_t>(table.size());
    }
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& key : keys) {
            sum += table.find(key)->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * StringKeyCount);
}

constexpr int32_t SortCount = 100000;

// Both sides sort the same strings with the same ordinal comparison; each iteration
// starts from the same shuffled copy.
template <bool Library>
void SortStrings(benchmark::State& state) {
    std::vector<TObj::CUnicodeString> unsorted;
    for (const auto& name : RandomNames(SortCount, 5)) {
        unsorted.push_back(ToLibrary(name));
    }
    auto less = [](const TObj::CUnicodeString& a, const TObj::CUnicodeString& b) {
        return a.Compare(b) < 0;
    };
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<TObj::CUnicodeString> items = unsorted;
        state.ResumeTiming();
        if constexpr (Library) {
            TObj::Sort(items.data(), SortCount, less);
        } else {
            std::sort(items.begin(), items.end(), less);
        }
        benchmark::DoNotOptimize(items.data());
        state.PauseTiming();
        items.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * SortCount);
}

BENCHMARK(HashTableFindLibrary)->Name("hashtable_find_10000_strings/tobj");
BENCHMARK(HashTableFindStandard)->Name("hashtable_find_10000_strings/std");
BENCHMARK(SortStrings<true>)->Name("sort_100000_strings/tobj");
BENCHMARK(SortStrings<false>)->Name("sort_100000_strings/std");
BENCHMARK(MapInsert<LibraryMap>)->Name("map_insert_100000_int/tobj");
BENCHMARK(MapInsert<StandardMap>)->Name("map_insert_100000_int/std");
BENCHMARK(MapFind<LibraryMap>)->Name("map_find_100000_int/tobj");
BENCHMARK(MapFind<StandardMap>)->Name("map_find_100000_int/std");
BENCHMARK(MapRemove<LibraryMap>)->Name("map_remove_100000_int/tobj");
BENCHMARK(MapRemove<StandardMap>)->Name("map_remove_100000_int/std");

} // namespace
