/*
 * Converts between UTF-16, the process's ANSI code page and UTF-8, each time in two calls. The
 * first call has no output buffer and only measures the result. The second converts into a string
 * of exactly that size. ANSI text reaches UTF-8 by way of UTF-16.
 */
#include "mapi/text.h"

#include <vector>

#include "platform/codepage.h"

namespace mailsystem::mapi {
namespace {

// UTF-8 to UTF-16 and back through the platform's conversions, which replace what is
// invalid instead of failing (no WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS).
std::u16string Widen(UINT codePage, std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // The length is passed explicitly, so the input need not end in a null and the result gets no
    // terminator.
    const int length = static_cast<int>(text.size());
    const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    // A failed measuring call (0) leaves an empty string instead of a negative size.
    std::u16string wide(static_cast<size_t>(needed > 0 ? needed : 0), u'\0');
    if (needed > 0) {
        MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
    }
    return wide;
}

} // namespace

std::string FromWide(std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    // As in Widen, a result of 0 or below gives the empty string.
    std::string narrow(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, narrow.data(), needed, nullptr,
                            nullptr);
    }
    return narrow;
}

std::string FromWide(const char16_t* text) {
    return text == nullptr ? std::string() : FromWide(std::u16string_view(text));
}

std::u16string ToWide(std::string_view text) {
    return Widen(CP_UTF8, text);
}

std::string FromAnsi(const char* text) {
    // First into UTF-16 with CP_ACP, then into UTF-8.
    return text == nullptr ? std::string() : FromWide(Widen(CP_ACP, text));
}

// The flag alone decides whether `text` is read as char16_t or char.
std::string FromCallText(const void* text, bool unicode) {
    return unicode ? FromWide(static_cast<const char16_t*>(text))
                   : FromAnsi(static_cast<const char*>(text));
}

} // namespace mailsystem::mapi
