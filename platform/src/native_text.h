// Conversion between the UTF-16 text of the calling surface and the bytes that POSIX
// takes for paths, arguments and environment values.
//
// Bytes are decoded as UTF-8; a byte that is not part of a valid sequence becomes the
// lone surrogate U+DC80 + (byte - 0x80) (bytes below 0x80 are always valid), and encoding
// turns such a surrogate back into its byte. So any file name, valid UTF-8 or not, makes
// the round trip to UTF-16 and back to the same bytes. Other lone surrogates are encoded
// as their three-byte form, which no valid name contains.
#pragma once

#include <cstddef>
#include <string>

std::string ToNativeText(const char16_t* text, size_t length);
std::string ToNativeText(const char16_t* text);
std::u16string FromNativeText(const char* bytes, size_t length);
std::u16string FromNativeText(const char* bytes);
