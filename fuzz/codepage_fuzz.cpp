// Code-page conversions in both directions over any bytes and any UTF-16. The first input
// byte picks the code page, the direction and the flags; the rest is the text. Every call
// gets heap buffers of exactly the length it is told, so a read or write past them is
// an AddressSanitizer report. Properties checked:
//  - the size query answers the length that the conversion then writes, and one unit less
//    room fails with ERROR_INSUFFICIENT_BUFFER;
//  - with the fail flag a conversion either fails with ERROR_NO_UNICODE_TRANSLATION or
//    converts back to exactly its input; without it, it never fails;
//  - a single-byte page gives one unit per byte, and one byte (or the default character)
//    per character;
//  - a NUL-terminated source converts like its text up to and including the first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace {

constexpr UINT kCodePages[] = {CP_UTF8, 1251, 1252, CP_ACP};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsSingleByte(UINT codePage) {
    return codePage == 1251 || codePage == 1252;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The characters of a UTF-16 text, a surrogate pair counting as one; `lone` counts the
// surrogates without a partner.
size_t CountCharacters(const std::u16string& text, size_t& lone) {
    size_t characters = 0;
    lone = 0;
    for (size_t i = 0; i < text.size(); ++i, ++characters) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            ++lone;
        }
    }
    return characters;
}

int Length(size_t size) {
    return static_cast<int>(size);
}

// Bytes to UTF-16 through exact-size buffers. Returns false when the call failed (with
// the error in `error`), after checking the size query against the conversion.
bool ToWide(UINT codePage, DWORD flags, const std::string& bytes, int sourceLength,
            std::u16string& wide, DWORD& error) {
    const std::vector<char> source(bytes.begin(), bytes.end());
    SetLastError(0);
    const int needed =
        MultiByteToWideChar(codePage, flags, source.data(), sourceLength, nullptr, 0);
    error = GetLastError();
    if (needed == 0) {
        return false;
    }
    std::vector<char16_t> target(static_cast<size_t>(needed));
    Require(MultiByteToWideChar(codePage, flags, source.data(), sourceLength, target.data(),
                                needed) == needed);
    if (needed > 1) {
        std::vector<char16_t> tooSmall(static_cast<size_t>(needed - 1));
        SetLastError(0);
        Require(MultiByteToWideChar(codePage, flags, source.data(), sourceLength, tooSmall.data(),
                                    needed - 1) == 0);
        Require(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    }
    wide.assign(target.begin(), target.end());
    return true;
}

// UTF-16 to bytes, the same way.
bool ToBytes(UINT codePage, DWORD flags, const std::u16string& wide, int sourceLength,
             std::string& bytes, BOOL* usedDefault, DWORD& error) {
    const std::vector<char16_t> source(wide.begin(), wide.end());
    SetLastError(0);
    const int needed = WideCharToMultiByte(codePage, flags, source.data(), sourceLength, nullptr, 0,
                                           nullptr, usedDefault);
    error = GetLastError();
    if (needed == 0) {
        return false;
    }
    std::vector<char> target(static_cast<size_t>(needed));
    Require(WideCharToMultiByte(codePage, flags, source.data(), sourceLength, target.data(), needed,
                                nullptr, usedDefault) == needed);
    if (needed > 1) {
        std::vector<char> tooSmall(static_cast<size_t>(needed - 1));
        SetLastError(0);
        Require(WideCharToMultiByte(codePage, flags, source.data(), sourceLength, tooSmall.data(),
                                    needed - 1, nullptr, usedDefault) == 0);
        Require(GetLastError() == ERROR_INSUFFICIENT_BUFFER);
    }
    bytes.assign(target.begin(), target.end());
    return true;
}

bool IsUtf8(UINT codePage) {
    return codePage == CP_UTF8 || (codePage == CP_ACP && GetACP() == CP_UTF8);
}

void CheckBytesToWide(UINT codePage, bool failFlag, const std::string& bytes) {
    const DWORD flags = failFlag ? MB_ERR_INVALID_CHARS : 0;
    std::u16string wide;
    DWORD error = 0;
    if (bytes.empty()) {
        Require(!ToWide(codePage, flags, bytes, 0, wide, error));
        Require(error == ERROR_INVALID_PARAMETER);
        return;
    }
    if (!ToWide(codePage, flags, bytes, Length(bytes.size()), wide, error)) {
        Require(failFlag && error == ERROR_NO_UNICODE_TRANSLATION);
        return;
    }
    if (IsSingleByte(codePage)) {
        Require(wide.size() == bytes.size());
    }
    size_t lone = 0;
    CountCharacters(wide, lone);
    Require(lone == 0);
    if (failFlag) {
        // Valid input: back to the same bytes, with nothing replaced.
        std::string back;
        BOOL usedDefault = TRUE;
        const DWORD backFlags = IsUtf8(codePage) ? WC_ERR_INVALID_CHARS : 0;
        Require(ToBytes(codePage, backFlags, wide, Length(wide.size()), back,
                        IsUtf8(codePage) ? nullptr : &usedDefault, error));
        Require(back == bytes);
        Require(IsUtf8(codePage) || usedDefault == FALSE);
    } else {
        // Without the flag the result is what the flag would have given, when that works.
        std::u16string strict;
        if (ToWide(codePage, MB_ERR_INVALID_CHARS, bytes, Length(bytes.size()), strict, error)) {
            Require(strict == wide);
        }
    }
    // A NUL-terminated copy converts its text up to and including the first NUL.
    const std::string terminated = bytes + '\0';
    const std::string upToNul = terminated.substr(0, terminated.find('\0') + 1);
    std::u16string fromTerminated;
    std::u16string fromPrefix;
    Require(ToWide(codePage, flags, terminated, -1, fromTerminated, error) ==
            ToWide(codePage, flags, upToNul, Length(upToNul.size()), fromPrefix, error));
    Require(fromTerminated == fromPrefix);
}

// The text read back from a single-byte page matches the original character by
// character, except where the default character '?' stands.
void CheckReplacedOnly(const std::u16string& original, const std::u16string& back) {
    size_t at = 0;
    for (size_t i = 0; i < original.size(); ++i, ++at) {
        Require(at < back.size());
        const bool pair = IsHighSurrogate(original[i]) && i + 1 < original.size() &&
                          IsLowSurrogate(original[i + 1]);
        if (back[at] != original[i]) {
            Require(back[at] == u'?');
        } else {
            Require(!pair);
        }
        i += pair ? 1 : 0;
    }
    Require(at == back.size());
}

void CheckWideToBytes(UINT codePage, bool failFlag, const std::u16string& wide) {
    const bool utf8 = IsUtf8(codePage);
    const DWORD flags = failFlag ? WC_ERR_INVALID_CHARS : 0;
    std::string bytes;
    DWORD error = 0;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultPointer = utf8 ? nullptr : &usedDefault;
    if (wide.empty()) {
        Require(!ToBytes(codePage, flags, wide, 0, bytes, usedDefaultPointer, error));
        Require(error == ERROR_INVALID_PARAMETER);
        return;
    }
    const bool converted =
        ToBytes(codePage, flags, wide, Length(wide.size()), bytes, usedDefaultPointer, error);
    if (failFlag && !utf8) {
        // Only the Unicode encodings take the flag.
        Require(!converted && error == ERROR_INVALID_FLAGS);
        return;
    }
    size_t lone = 0;
    const size_t characters = CountCharacters(wide, lone);
    if (!converted) {
        Require(failFlag && lone > 0 && error == ERROR_NO_UNICODE_TRANSLATION);
        return;
    }
    Require(!(failFlag && lone > 0));
    std::u16string back;
    Require(ToWide(codePage, utf8 ? MB_ERR_INVALID_CHARS : 0, bytes, Length(bytes.size()), back,
                   error));
    if (utf8) {
        // Lone surrogates come back as U+FFFD, everything else exactly.
        std::u16string expected = wide;
        for (size_t i = 0; i < expected.size(); ++i) {
            if (IsHighSurrogate(expected[i]) && i + 1 < expected.size() &&
                IsLowSurrogate(expected[i + 1])) {
                ++i;
            } else if (IsHighSurrogate(expected[i]) || IsLowSurrogate(expected[i])) {
                expected[i] = 0xFFFD;
            }
        }
        Require(back == expected);
        return;
    }
    Require(bytes.size() == characters);
    if (usedDefault == FALSE) {
        Require(back == wide);
    } else {
        Require(back != wide);
        CheckReplacedOnly(wide, back);
    }
}

std::u16string Units(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return units;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t selector = data[0];
    const UINT codePage = kCodePages[selector & 3];
    const bool toBytes = (selector & 4) != 0;
    const bool failFlag = (selector & 8) != 0;
    if (toBytes) {
        CheckWideToBytes(codePage, failFlag, Units(data + 1, size - 1));
    } else {
        CheckBytesToWide(codePage, failFlag,
                         std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    }
    return 0;
}
