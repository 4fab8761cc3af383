// The call log: one line of UTF-8 text per call, appended to the file named by
// POSTLANE_FAKEMAPI_LOG. The line grammar is written down in README.md.
#pragma once

#include <string>
#include <string_view>

#include "platform/mapi_extended.h"

namespace fakemapi {

// Text in double quotes with \\ \" \n \r \t and \xHH for other control bytes; UTF-16 is
// written as UTF-8 and a lone surrogate as \uXXXX; invalid UTF-8 bytes as \xHH.
// A null pointer is the bare word null.
std::string Quote(const char16_t* text);
std::string Quote(const char* text);
std::string Quote(std::u16string_view text);
std::string Quote(std::string_view text);

std::string Hex32(ULONG value);
// Upper-case hex digits, two per byte; null when the pointer is null and count > 0.
std::string HexBytes(const BYTE* bytes, size_t count);
std::string Number(unsigned long long value);

// A property value as TAG=VALUE, the value after its type (see README.md).
std::string FormatValue(const SPropValue& value);
// {TAG=VALUE TAG=VALUE}; null for a null array.
std::string FormatValues(ULONG count, const SPropValue* values);
// [TAG,TAG]; null for a null array.
std::string FormatTags(const SPropTagArray* tags);
// [{reserved=R TAG=VALUE ...} ...]; null for a null list.
std::string FormatAdrList(const ADRLIST* list);

// Appends one line to the log, when a log is named. Each line is opened, written and
// closed on its own, so a crash or an unload loses nothing.
void AppendToLog(std::string_view line);

} // namespace fakemapi
