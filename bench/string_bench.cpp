// The string against std::u16string on the same work, in the same run; the shared main
// prints each pair as a ratio.
#include <benchmark/benchmark.h>

#include <string>

#include "unicodestring.h"

namespace {

using TObj::CUnicodeString;

const std::u16string HundredCharacters(100, u'c');

// A copy shares the buffer (one atomic increment); its release is one atomic decrement.
void CopyAndRelease_Library(benchmark::State& state) {
    const CUnicodeString source(HundredCharacters.c_str());
    for (auto _ : state) {
        CUnicodeString copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

void CopyAndRelease_Standard(benchmark::State& state) {
    const std::u16string source = HundredCharacters;
    for (auto _ : state) {
        std::u16string copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

constexpr int Appends = 10000;

void Append10000Characters_Library(benchmark::State& state) {
    for (auto _ : state) {
        CUnicodeString text;
        for (int i = 0; i < Appends; ++i) {
            text += u'a';
        }
        benchmark::DoNotOptimize(text);
    }
}

void Append10000Characters_Standard(benchmark::State& state) {
    for (auto _ : state) {
        std::u16string text;
        for (int i = 0; i < Appends; ++i) {
            text += u'a';
        }
        benchmark::DoNotOptimize(text);
    }
}

} // namespace

BENCHMARK(CopyAndRelease_Library)->Name("copy_and_release_100_characters/tobj");
BENCHMARK(CopyAndRelease_Standard)->Name("copy_and_release_100_characters/std");
BENCHMARK(Append10000Characters_Library)->Name("append_10000_characters_one_by_one/tobj");
BENCHMARK(Append10000Characters_Standard)->Name("append_10000_characters_one_by_one/std");
