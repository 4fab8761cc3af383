/*
 * Publishes the calling thread's error information through CreateErrorInfoObject and SetErrorInfo,
 * and maps a MailError's kind to a MAPI result code before publishing its text; none of these
 * functions throws.
 */
#include "mapi/error_info.h"

#include <string>

#include "mapi/text.h"

namespace mailsystem::mapi {
namespace {

constexpr char16_t source[] = u"Postlane Mail";

} // namespace

HRESULT Fail(HRESULT code, std::string_view description) noexcept {
    IErrorInfo* info = nullptr;
    try {
        const std::u16string wide = ToWide(description);
        CreateErrorInfoObject(source, wide.c_str(), &info);
    } catch (const std::bad_alloc&) {
        // A failed conversion leaves info null, so SetErrorInfo below clears the thread's
        // information instead of leaving an older one.
        info = nullptr;
    }
    SetErrorInfo(0, info);
    if (info != nullptr) {
        info->Release();
    }
    return code;
}

void ClearErrorInfo() noexcept {
    SetErrorInfo(0, nullptr);
}

HRESULT FailWith(const MailError& error) noexcept {
    // Any kind not listed below keeps MAPI_E_CALL_FAILED.
    HRESULT code = MAPI_E_CALL_FAILED;
    switch (error.Kind()) {
    case ErrorKind::NotFound:
        code = MAPI_E_NOT_FOUND;
        break;
    case ErrorKind::Ambiguous:
        code = MAPI_E_AMBIGUOUS_RECIP;
        break;
    case ErrorKind::Invalid:
        code = MAPI_E_INVALID_PARAMETER;
        break;
    case ErrorKind::Storage:
        code = MAPI_E_DISK_ERROR;
        break;
    }
    return Fail(code, error.what());
}

} // namespace mailsystem::mapi
