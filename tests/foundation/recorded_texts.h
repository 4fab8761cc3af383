// Records what the library shows instead of showing it, and answers with a chosen button.
// Also puts the calling thread's error marks back as they were, so a test that lets an
// error be shown leaves no trace for the next one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "libraryflags.h"

struct RecordedText {
    std::u16string text;
    uint32_t flags;
};

class CRecordedTexts {
public:
    CRecordedTexts()
        : previous_(TObj::SetShowTextFunction(&Record)), catchState_(TObj::GetCatchState()) {
        Texts().clear();
        Answer() = 1;
    }
    ~CRecordedTexts() {
        TObj::SetShowTextFunction(previous_);
        TObj::GetCatchState() = catchState_;
        Texts().clear();
    }
    CRecordedTexts(const CRecordedTexts&) = delete;
    CRecordedTexts& operator=(const CRecordedTexts&) = delete;

    static std::vector<RecordedText>& Texts() {
        static std::vector<RecordedText> texts;
        return texts;
    }
    static int32_t& Answer() {
        static int32_t answer = 1;
        return answer;
    }

private:
    static int32_t Record(const char16_t* text, uint32_t flags) {
        Texts().push_back({text, flags});
        return Answer();
    }
    TObj::ShowTextFunction previous_;
    TObj::CCatchState catchState_;
};

inline std::u16string Str(const TObj::CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}
