// Text as the MAPI calls hand it over (UTF-16, or narrow text in the ANSI code page) and
// as the back end keeps it (UTF-8). Invalid input (a lone surrogate, bytes the code page
// does not define) becomes U+FFFD: a message is never refused for one bad character, and
// nothing invalid reaches a header.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace mailsystem::mapi {

// UTF-16 to UTF-8; null gives the empty string.
std::string FromWide(const char16_t* text);
std::string FromWide(std::u16string_view text);
// UTF-8 to UTF-16.
std::u16string ToWide(std::string_view text);
// Narrow text in the process's ANSI code page to UTF-8; null gives the empty string.
std::string FromAnsi(const char* text);
// A string that a MAPI call hands over: UTF-16 when `unicode`, else ANSI.
std::string FromCallText(const void* text, bool unicode);

} // namespace mailsystem::mapi
