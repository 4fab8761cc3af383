/*
 * Hands a scripted failure's text to the host as the thread's error information. HandErrorInfo
 * converts the UTF-8 description to UTF-16, wraps it in an ErrorInfo and passes it to the host's
 * SetErrorInfo. Each ErrorInfo method first logs itself and lets the scenario intercept it, so a
 * test can make the error object fail as well. Text answers are copied out through the host's
 * SysAllocString.
 */
#include "error_info.h"

#include <string>

#include "host_ole.h"
#include "objects.h"

namespace fakemapi {
namespace {

// Picks the sequence length from the lead byte: below 0x80 one byte, below 0xE0 two, below 0xF0
// three, else four. For example, C3 BC gives ((0xC3 & 0x1F) << 6) | 0x3C = 0xFC. A sequence cut
// off by the end takes only the bytes present, and stepping past the end stops the loop.
std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length && i + k < text.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // A code point from 0x10000 up is split into a high and a low surrogate, 10 bits each,
        // taken from c - 0x10000.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += length;
    }
    return out;
}

class ErrorInfo final : public Unknown<IErrorInfo> {
public:
    // The name "errorinfo" is what appears, numbered, as the object in its log lines, for example
    // object=errorinfo1.
    explicit ErrorInfo(std::u16string description)
        : Unknown("errorinfo"), description_(std::move(description)) {}

    HRESULT GetGUID(GUID* guid) override {
        Call call("IErrorInfo::GetGUID");
        call.Object(this);
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (guid == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        *guid = GUID{};
        return call.Return(S_OK);
    }
    HRESULT GetSource(BSTR* source) override {
        return Text("IErrorInfo::GetSource", source, u"libmapi32");
    }
    HRESULT GetDescription(BSTR* description) override {
        return Text("IErrorInfo::GetDescription", description, description_);
    }
    HRESULT GetHelpFile(BSTR* helpFile) override {
        return Text("IErrorInfo::GetHelpFile", helpFile, u"");
    }
    HRESULT GetHelpContext(DWORD* helpContext) override {
        Call call("IErrorInfo::GetHelpContext");
        call.Object(this);
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (helpContext == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        *helpContext = 0;
        return call.Return(S_OK);
    }

private:
    // Shared by the three string getters. An intercepted call returns before any string is
    // allocated or any text is logged, so a scripted failure leaves *out untouched. A null BSTR
    // from the host becomes E_OUTOFMEMORY.
    HRESULT Text(std::string_view name, BSTR* out, const std::u16string& text) {
        Call call(name);
        call.Object(this);
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (out == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        *out = GetHostOle().sysAllocString(text.c_str());
        return call.Return(*out == nullptr ? E_OUTOFMEMORY : S_OK, Quote(text));
    }

    std::u16string description_;
};

} // namespace

bool CanHandErrorInfo() {
    const HostOle& host = GetHostOle();
    return host.setErrorInfo != nullptr && host.sysAllocString != nullptr;
}

// Without both host functions nothing is created. The final Release gives up this function's own
// reference once the object has been handed to the host.
void HandErrorInfo(std::string_view description) {
    if (!CanHandErrorInfo()) {
        return;
    }
    auto* info = new ErrorInfo(FromUtf8(description));
    GetHostOle().setErrorInfo(0, info);
    info->Release();
}

} // namespace fakemapi
