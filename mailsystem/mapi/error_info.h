// How the mail system tells its caller why a call failed: the thread's error information
// (platform/com.h), whose description the program shows to the user, and the guard that
// turns the back end's exceptions into result codes at every MAPI entry point.
#pragma once

#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "core/mail_error.h"
#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

// Publishes error information for the calling thread, with the source "Postlane Mail" and
// `description` (UTF-8; an invalid sequence becomes U+FFFD in the UTF-16 text), and answers
// `code`. When the object cannot be made, the thread is left without error information
// rather than with an older, unrelated one.
HRESULT Fail(HRESULT code, std::string_view description) noexcept;

// Forgets the calling thread's error information, so that a later failure without its own
// cannot be explained by an earlier one.
void ClearErrorInfo() noexcept;

// Fail with the code of the error's kind (NotFound: MAPI_E_NOT_FOUND, Ambiguous:
// MAPI_E_AMBIGUOUS_RECIP, Invalid: MAPI_E_INVALID_PARAMETER, Storage: MAPI_E_DISK_ERROR)
// and its text.
HRESULT FailWith(const MailError& error) noexcept;

// Runs `body` (which answers an HRESULT) at a MAPI entry point and turns what it throws
// into a result with error information: MailError through FailWith, std::bad_alloc into
// MAPI_E_NOT_ENOUGH_MEMORY, any other std::exception into MAPI_E_CALL_FAILED with its
// text. Nothing else is caught, and the guard is not noexcept, on purpose: the one other
// thing that can travel through here is a processor fault that the platform turned into
// an exception for the caller's structured-exception guard, and it must reach that guard
// as it would on a system where the fault is not a C++ exception at all.
template <class F>
HRESULT Guarded(F&& body) {
    try {
        return std::forward<F>(body)();
    } catch (const MailError& error) {
        return FailWith(error);
    } catch (const std::bad_alloc&) {
        return Fail(MAPI_E_NOT_ENOUGH_MEMORY,
                    "There is not enough memory for the mail system to complete the request.");
    } catch (const std::exception& error) {
        return Fail(MAPI_E_CALL_FAILED, error.what());
    }
}

} // namespace mailsystem::mapi
