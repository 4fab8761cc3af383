// Helpers shared by the memory-manager tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc.h"
#include "libraryflags.h"

// A manager that counts its calls and hands out malloc blocks.
class CCountingManager final : public TObj::IMemoryManager {
public:
    void* Alloc(int32_t size) override {
        ++allocs;
        lastSize = size;
        return std::malloc(static_cast<std::size_t>(size));
    }
    void Free(void* block) override {
        ++frees;
        lastFreed = block;
        std::free(block);
    }
    int allocs = 0;
    int frees = 0;
    int32_t lastSize = -1;
    void* lastFreed = nullptr;
};

// Captures what the library shows while in scope, answering with a fixed button, and sets
// the library flags for the scope.
class CShownTexts {
public:
    explicit CShownTexts(uint32_t flags) : previousFlags_(TObj::GetLibraryFlags()) {
        TObj::SetLibraryFlags(flags);
        previousShow_ = TObj::SetShowTextFunction(&Record);
        texts.clear();
        styles.clear();
    }
    ~CShownTexts() {
        TObj::SetShowTextFunction(previousShow_);
        TObj::SetLibraryFlags(previousFlags_);
    }
    CShownTexts(const CShownTexts&) = delete;
    CShownTexts& operator=(const CShownTexts&) = delete;

    static inline std::vector<std::u16string> texts;
    static inline std::vector<uint32_t> styles;

private:
    static int32_t Record(const char16_t* text, uint32_t flags) {
        texts.emplace_back(text);
        styles.push_back(flags);
        return 1;
    }
    uint32_t previousFlags_;
    TObj::ShowTextFunction previousShow_;
};
