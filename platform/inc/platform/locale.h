// Languages and locales.
//
// A language identifier (LANGID) is a primary language in the low ten bits and a
// sublanguage above. An LCID here is a LANGID in the low word and the sort order in
// bits 16 to 19; only the default sort order (0) exists.
//
// The identifiers known to this layer are those of its table of languages, each with the
// POSIX locale name that stands for it (locale.cpp holds the table); whether a locale is
// installed is asked of the C library at the time of the call.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

inline constexpr DWORD LCID_INSTALLED = 0x00000001;
inline constexpr DWORD LCID_SUPPORTED = 0x00000002;

inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD LANG_ENGLISH = 0x09;
inline constexpr WORD LANG_RUSSIAN = 0x19;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;

inline constexpr LANGID LANGID_ENGLISH_US = 0x0409;
inline constexpr LANGID LANGID_RUSSIAN = 0x0419;

inline constexpr LANGID LANGIDFROMLCID(LCID lcid) {
    return static_cast<LANGID>(lcid & 0xFFFF);
}
inline constexpr LCID MAKELCID(LANGID language, WORD sortOrder) {
    return (static_cast<DWORD>(sortOrder) << 16) | language;
}

extern "C" {

// The language of the locale in effect for messages: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG, read at the time of the call. "ll_TT" (with any ".codeset" or
// "@modifier") gives the identifier of that language and territory; a known language
// in an unknown territory gives the language's first identifier in the table (de_AT
// gives German 0x0407); "C", "POSIX", an unset or unknown locale give English (US) 0x0409.
LANGID GetSystemDefaultLangID();

// Whether the locale is usable. LCID_SUPPORTED: the identifier is in the table.
// LCID_INSTALLED: in the table and this machine can create its POSIX locale (in UTF-8 or
// its default codeset; asked through the system-call seam's newlocale, so tests can have
// a locale missing); English (US) is always installed, since the "C" locale that every
// system has speaks it. Any other flag, or a sort order other than 0, gives FALSE.
BOOL IsValidLocale(LCID locale, DWORD flags);

} // extern "C"

#pragma GCC visibility pop
