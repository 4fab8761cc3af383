// The library's containers against the standard library on the same work: a map of
// 100,000 integer keys (insert, find, remove) against std::unordered_map.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <unordered_map>
#include <vector>

#include "map.h"

namespace {

constexpr int32_t KeyCount = 100000;

// Distinct keys spread over a range seven times the count, in random order.
const std::vector<int32_t>& Keys() {
    // The keys are built once, on the first call, and shared by every benchmark. The fixed seed 3
    // gives the same keys on every run and to both maps. The values 0 to 699,999 are distinct, so
    // the first 100,000 after the shuffle are distinct too.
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

// The Fill, Lookup and Remove overloads give both maps one interface, so each template body serves
// both.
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
    // Every key MapFind looks up was inserted by Fill, so it never dereferences this null.
    return found == map.end() ? nullptr : &found->second;
}

bool Remove(LibraryMap& map, int32_t key) {
    return map.Remove(key);
}

bool Remove(StandardMap& map, int32_t key) {
    // erase returns the number of elements removed, so 1 means the key was there.
    return map.erase(key) == 1;
}

template <class Map>
void MapInsert(benchmark::State& state) {
    // A fresh map is built and destroyed in each timed iteration, so growth and teardown count as
    // insert cost.
    for (auto _ : state) {
        Map map;
        Fill(map);
        benchmark::DoNotOptimize(&map);
    }
    state.SetItemsProcessed(state.iterations() * KeyCount);
}

template <class Map>
void MapFind(benchmark::State& state) {
    // The map is filled once, outside the timed loop, so only lookups are measured.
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
        // Filling is left out of the timing. The map is held through unique_ptr so that its
        // destruction can also happen while timing is paused.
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
    // Each iteration removes all 100,000 keys, and that count is what items per second is based
    // on.
    state.SetItemsProcessed(state.iterations() * KeyCount);
}

BENCHMARK(MapInsert<LibraryMap>)->Name("map_insert_100000_int/tobj");
BENCHMARK(MapInsert<StandardMap>)->Name("map_insert_100000_int/std");
BENCHMARK(MapFind<LibraryMap>)->Name("map_find_100000_int/tobj");
BENCHMARK(MapFind<StandardMap>)->Name("map_find_100000_int/std");
BENCHMARK(MapRemove<LibraryMap>)->Name("map_remove_100000_int/tobj");
BENCHMARK(MapRemove<StandardMap>)->Name("map_remove_100000_int/std");

} // namespace
