// Records what the library shows instead of showing it, and answers with a chosen button:
// a message handler of the calling thread for the lifetime of the object. Also puts the
// thread's error marks back as they were, so a test that lets an error be shown leaves no
// trace for the next one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "errors.h"
#include "messagehandlers.h"

struct RecordedText {
    std::u16string text;
    uint32_t flags;
    std::u16string caption;
};

class CRecordedTexts {
public:
    CRecordedTexts() : catchState_(TObj::GetCatchState()), switcher_(&handler_, true) {
        Texts().clear();
        Answer() = 1;
    }
    ~CRecordedTexts() {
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
    class CRecordingHandler final : public TObj::CMessageHandler {
    public:
        int32_t ShowMessage(HWND /*owner*/, const char16_t* text, const char16_t* caption,
                            uint32_t style) override {
            Texts().push_back({text, style, caption});
            return Answer();
        }
    };

    TObj::CCatchState catchState_;
    CRecordingHandler handler_;
    TObj::CMessageHandlerSwitcher switcher_;
};

inline std::u16string Str(const TObj::CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}
