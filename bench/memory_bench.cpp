// String buffers from the string allocator against malloc/free: a batch of buffers is
// allocated, written to, and freed in a scattered order, as strings come and go.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "alloc.h"

namespace {

constexpr int32_t Batch = 1000;

// The fixed seed 1 gives the same free order on every run and to both allocators.
std::vector<int32_t> ScatteredOrder() {
    std::vector<int32_t> order(Batch);
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), std::mt19937(1));
    return order;
}

template <int32_t Size>
void StringAllocator(benchmark::State& state) {
    const int32_t size = Size;
    const std::vector<int32_t> order = ScatteredOrder();
    std::vector<void*> blocks(Batch);
    std::vector<int32_t> reserved(Batch);
    for (auto _ : state) {
        for (int32_t i = 0; i < Batch; ++i) {
            // reserved[i] keeps the size the allocator reserved, which FreeString must be given
            // back for the same block.
            blocks[i] = TObj::AllocString(size, reserved[i]);
            // Writing the first 8 bytes touches each block. Both sizes tested are at least 8.
            std::memset(blocks[i], 1, 8);
        }
        benchmark::DoNotOptimize(blocks.data());
        // Blocks are freed in shuffled order rather than in the order they were allocated, so the
        // allocator sees scattered frees.
        for (int32_t i : order) {
            TObj::FreeString(blocks[i], reserved[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * Batch);
}

template <std::size_t Size>
void Malloc(benchmark::State& state) {
    const std::size_t size = Size;
    const std::vector<int32_t> order = ScatteredOrder();
    std::vector<void*> blocks(Batch);
    for (auto _ : state) {
        for (int32_t i = 0; i < Batch; ++i) {
            blocks[i] = std::malloc(size);
            std::memset(blocks[i], 1, 8);
        }
        benchmark::DoNotOptimize(blocks.data());
        for (int32_t i : order) {
            std::free(blocks[i]);
        }
    }
    state.SetItemsProcessed(state.iterations() * Batch);
}

// Both sizes fall in the pooled range of 128 bytes or less. 100 bytes fits only the 128-byte pool,
// while 24 fits any of the three.
BENCHMARK(StringAllocator<24>)->Name("string_alloc_free_24_bytes/tobj");
BENCHMARK(Malloc<24>)->Name("string_alloc_free_24_bytes/std");
BENCHMARK(StringAllocator<100>)->Name("string_alloc_free_100_bytes/tobj");
BENCHMARK(Malloc<100>)->Name("string_alloc_free_100_bytes/std");

} // namespace
