// Helpers shared by the memory-manager tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "alloc.h"
#include "libraryflags.h"
#include "messagehandlers.h"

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

// Captures what the library shows while in scope (through a message handler of the
// calling thread), answering with a fixed button, and sets the library flags for the
// scope.
class CShownTexts {
public:
    explicit CShownTexts(uint32_t flags, int32_t answer = 1)
        : previousFlags_(TObj::GetLibraryFlags()), handler_(answer), switcher_(&handler_, true) {
        TObj::SetLibraryFlags(flags);
        texts.clear();
        styles.clear();
    }
    ~CShownTexts() { TObj::SetLibraryFlags(previousFlags_); }
    CShownTexts(const CShownTexts&) = delete;
    CShownTexts& operator=(const CShownTexts&) = delete;

    static inline std::vector<std::u16string> texts;
    static inline std::vector<uint32_t> styles;

private:
    class CRecordingHandler final : public TObj::CMessageHandler {
    public:
        explicit CRecordingHandler(int32_t answer) : answer_(answer) {}
        int32_t ShowMessage(HWND /*owner*/, const char16_t* text, const char16_t* /*caption*/,
                            uint32_t style) override {
            texts.emplace_back(text);
            styles.push_back(style);
            return answer_;
        }

    private:
        int32_t answer_;
    };

    uint32_t previousFlags_;
    CRecordingHandler handler_;
    TObj::CMessageHandlerSwitcher switcher_;
};
