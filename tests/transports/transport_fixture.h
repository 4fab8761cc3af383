// The transports in this process against the scripted mail system: the system is found
// where LD_LIBRARY_PATH points (the test program lives in a folder of its own), its calls
// are read back from its log, and whatever the transports report goes to a recording
// message handler.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "MailMessage.h"
#include "errors.h"
#include "fake_mapi_fixture.h"
#include "messagehandlers.h"

namespace transport_tests {

// Keeps every text shown to the user; answers as the default button would.
class CRecordingHandler : public TObj::CMessageHandler {
public:
    int32_t ShowMessage(HWND, const char16_t* text, const char16_t*, uint32_t style) override {
        texts.emplace_back(text);
        return TObj::DefaultAnswer(style);
    }

    std::vector<std::u16string> texts;
};

inline std::u16string Text(const TObj::CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

inline Mapi::CMailEntry Entry(const char16_t* name, const std::string& value) {
    return Mapi::CMailEntry{TObj::CUnicodeString(name),
                            TObj::CUnicodeString::FromAnsi(value.c_str(), 65001)};
}

// Whether OLE is still initialised on this thread (a balanced probe).
inline bool OleStillInitialized() {
    const HRESULT result = OleInitialize(nullptr);
    OleUninitialize();
    return result == S_FALSE;
}

class TransportTest : public FakeMapiTest {
protected:
    void SetUp() override {
        FakeMapiTest::SetUp();
        const char* path = getenv("LD_LIBRARY_PATH");
        hadPath_ = path != nullptr;
        savedPath_ = hadPath_ ? path : "";
        MailSystemIn(FAKEMAPI_LIBRARY);
        switcher_ = std::make_unique<TObj::CMessageHandlerSwitcher>(&handler_, true);
    }

    void TearDown() override {
        switcher_.reset();
        if (hadPath_) {
            setenv("LD_LIBRARY_PATH", savedPath_.c_str(), 1);
        } else {
            unsetenv("LD_LIBRARY_PATH");
        }
        FakeMapiTest::TearDown();
    }

    // Makes the module search find the mail system built as `library`.
    static void MailSystemIn(const char* library) {
        setenv("LD_LIBRARY_PATH", std::filesystem::path(library).parent_path().c_str(), 1);
    }

    std::string WriteFile(const std::string& name, const std::string& content) const {
        const std::filesystem::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // The only log line of a call; a failure when there is not exactly one.
    std::string OnlyLine(const std::string& call) const {
        const std::vector<std::string> lines = Lines(call);
        EXPECT_EQ(lines.size(), 1u) << call;
        return lines.empty() ? std::string() : lines.front();
    }

    // The log's call names without the reference counting and buffer traffic, which
    // only blur the order of the steps.
    std::vector<std::string> Steps() const {
        std::vector<std::string> steps;
        for (const std::string& call : Calls()) {
            if (call != "IUnknown::AddRef" && call != "IUnknown::Release" &&
                call != "MAPIAllocateBuffer" && call != "MAPIFreeBuffer" &&
                !call.starts_with("IErrorInfo::")) {
                steps.push_back(call);
            }
        }
        return steps;
    }

    CRecordingHandler handler_;

private:
    std::unique_ptr<TObj::CMessageHandlerSwitcher> switcher_;
    std::string savedPath_;
    bool hadPath_ = false;
};

} // namespace transport_tests
