// The host's OLE as the test executable offers it to the library: a per-thread
// initialisation count, the thread's error information and BSTRs.
#include "host_ole_double.h"

#include <cstring>

namespace {

thread_local int oleCount = 0;
thread_local IErrorInfo* errorInfo = nullptr;

} // namespace

extern "C" {

HRESULT OleInitialize(LPVOID reserved) {
    if (reserved != nullptr) {
        return E_INVALIDARG;
    }
    return ++oleCount == 1 ? S_OK : S_FALSE;
}

void OleUninitialize() {
    --oleCount;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info) {
    if (info != nullptr) {
        info->AddRef();
    }
    if (errorInfo != nullptr) {
        errorInfo->Release();
    }
    errorInfo = info;
    return S_OK;
}

BSTR SysAllocString(const OLECHAR* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::char_traits<char16_t>::length(text);
    auto* copy = new OLECHAR[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(OLECHAR));
    return copy;
}

} // extern "C"

std::u16string TakeErrorDescription() {
    if (errorInfo == nullptr) {
        return u"(none)";
    }
    BSTR text = nullptr;
    std::u16string description = SUCCEEDED(errorInfo->GetDescription(&text)) ? text : u"(failed)";
    delete[] text;
    errorInfo->Release();
    errorInfo = nullptr;
    return description;
}
