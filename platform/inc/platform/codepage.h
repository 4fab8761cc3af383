// Code pages: conversions between UTF-16 and the byte encodings the system knows, and the
// code pages this process runs with.
//
// The ANSI, OEM and console code pages all follow the codeset of the locale that the
// environment names (LC_ALL, else LC_CTYPE, else LANG, as the C library resolves them),
// read once when first asked and unaffected by later setlocale calls. A UTF-8 codeset, the
// C/POSIX locale, a locale that is not installed and a codeset without a Windows code page
// all give 65001. The OEM code page is the same as the ANSI one: the terminal shows bytes
// in the locale's codeset, so that is the only encoding that reads correctly there.
//
// Conversions go through iconv. Known code pages: 65001 (UTF-8), 65000 (UTF-7), the
// Windows single-byte pages 874 and 1250 to 1258, the DOS pages 437, 850 and 866, the
// ISO 8859 pages (28591 to 28599, 28603, 28605), KOI8-R (20866), KOI8-U (21866) and the
// East Asian pages 932, 936, 949, 950, 20932, 51949 and 54936.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

using LPBOOL = BOOL*;

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_SYMBOL = 42;
inline constexpr UINT CP_UTF7 = 65000;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x01;
inline constexpr DWORD MB_COMPOSITE = 0x02;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x04;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

inline constexpr DWORD WC_DISCARDNS = 0x010;
inline constexpr DWORD WC_SEPCHARS = 0x020;
inline constexpr DWORD WC_DEFAULTCHAR = 0x040;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x080;
inline constexpr DWORD WC_COMPOSITECHECK = 0x200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

extern "C" {

// The process's code pages (see above). CP_ACP, CP_THREAD_ACP and CP_MACCP in the
// conversions mean GetACP(), CP_OEMCP means GetOEMCP().
UINT GetACP();
UINT GetOEMCP();
UINT GetConsoleOutputCP();
UINT GetConsoleCP();

// Whether the conversions below know the code page.
BOOL IsValidCodePage(UINT codePage);

// Whether the conversions below refuse every conversion flag for the code page: 42,
// 50220-50229, 52936, 54936, 57002-57011, 65000 and 65001. (54936 and 65001 take
// MB_ERR_INVALID_CHARS and WC_ERR_INVALID_CHARS, which change what counts as a failure,
// not how characters convert.) Callers that choose flags ask here, so the list has one home.
BOOL CodePageTakesNoFlags(UINT codePage);

// Bytes to UTF-16. sourceLength -1 means NUL-terminated, and the NUL is converted and
// counted too. With targetLength 0 nothing is written and the number of UTF-16 units the
// result needs is returned; otherwise the result is written and its length returned.
// Flags: the code pages that take no flags (CodePageTakesNoFlags) take none, except that
// 54936 and 65001 take MB_ERR_INVALID_CHARS. Elsewhere
// MB_PRECOMPOSED, MB_COMPOSITE (not both) and MB_USEGLYPHCHARS are accepted and change
// nothing (no decomposition is done), and MB_ERR_INVALID_CHARS is honoured.
// Invalid input (a byte sequence the code page does not define, overlong or surrogate
// forms of UTF-8) fails with MB_ERR_INVALID_CHARS; without it every offending byte becomes
// U+FFFD. Returns 0 with:
//   ERROR_INVALID_PARAMETER       unknown code page, null source, sourceLength 0 or below
//                                 -1, negative targetLength, null target with a size, or
//                                 source and target the same buffer;
//   ERROR_INVALID_FLAGS           flags the code page does not take;
//   ERROR_NO_UNICODE_TRANSLATION  invalid input with MB_ERR_INVALID_CHARS;
//   ERROR_INSUFFICIENT_BUFFER     the result does not fit into targetLength units (the
//                                 target's contents are then unspecified).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR target,
                        int targetLength);

// UTF-16 to bytes, with the length and size rules of MultiByteToWideChar. A character the
// code page cannot represent becomes the default character (the first byte of defaultChar
// when given, otherwise '?') and sets *usedDefaultChar to TRUE (FALSE otherwise) when that
// pointer is given. A lone surrogate is invalid input: it fails with WC_ERR_INVALID_CHARS
// (taken only by 65001 and 54936); without it, UTF-8 gets U+FFFD and other code pages the
// default character. No best-fit mapping is done, and decomposed input is not recomposed
// (WC_COMPOSITECHECK is accepted and changes nothing). UTF-7 and UTF-8 take no flags other
// than that, and require defaultChar and usedDefaultChar to be null. Returns 0 with the
// errors of MultiByteToWideChar (ERROR_INVALID_PARAMETER also for a default character or
// used-default flag given to UTF-7 or UTF-8).
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR target,
                        int targetLength, LPCSTR defaultChar, LPBOOL usedDefaultChar);

} // extern "C"

#pragma GCC visibility pop
