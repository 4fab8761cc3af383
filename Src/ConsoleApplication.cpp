#include "ConsoleApplication.h"

#include "errors.h"

namespace Console {

using TObj::CUnicodeString;

namespace {
constexpr char16_t SourceName[] = u"ConsoleApplication";

bool IsOptionPrefix(char16_t character) {
    return character == u'-' || character == u'/';
}
} // namespace

CCommandLineArgument::CCommandLineArgument(const CUnicodeString& argument) : text(argument) {
    const int32_t length = argument.GetLength();
    if (length < 2 || !IsOptionPrefix(argument[0])) {
        value = argument;
        return;
    }
    // The search starts after the name's first character, so "-:x" names the option ":x".
    for (int32_t index = 2; index < length; ++index) {
        if (argument[index] == u':') {
            name = argument.Mid(1, index - 1);
            value = argument.Mid(index + 1);
            return;
        }
    }
    name = argument.Mid(1);
}

bool IsOptionName(const CUnicodeString& name, const CUnicodeString& longName,
                  const CUnicodeString& shortName) {
    if (shortName.IsEmpty()) {
        TOBJ_ASSERT(!longName.IsEmpty());
        return name.CompareNoCase(longName) == 0;
    }
    const int32_t shortLength = shortName.GetLength();
    const int32_t longLength = longName.GetLength();
    TOBJ_ASSERT(longLength >= shortLength);
    if (longLength < shortLength) {
        return false;
    }
    TOBJ_ASSERT(longName.Mid(0, shortLength).CompareNoCase(shortName) == 0);

    const int32_t nameLength = name.GetLength();
    return nameLength >= shortLength && nameLength <= longLength &&
           longName.Mid(0, nameLength).CompareNoCase(name) == 0;
}

} // namespace Console
