// Value data as the registry tool takes it on its command line and shows it in queries.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

// The type for a name such as "REG_SZ" (any case); nothing for an unknown name.
std::optional<DWORD> ParseTypeName(const std::u16string& name);

// The type's name ("REG_DWORD"), or its number ("0x1234") for a type without one.
std::u16string TypeName(DWORD type);

// The bytes stored for the text given with /d: strings with their terminating NUL (a
// multi-string's parts split at `separator` and closed by one more NUL), numbers in
// decimal or after 0x, binary data as hexadecimal digit pairs. Nothing when the text does
// not fit the type.
std::optional<std::vector<BYTE>> ParseData(DWORD type, const std::u16string& text,
                                           const std::u16string& separator);

// The data as a query shows it: strings up to their first NUL, multi-strings joined by
// "\0", numbers in hexadecimal after 0x, everything else as hexadecimal digits.
std::u16string DisplayData(DWORD type, const std::vector<BYTE>& data);
