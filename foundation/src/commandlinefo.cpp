#include "commandlinefo.h"

#include "charclasses.h"
#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "message.h"

namespace TObj {

namespace {

const CMessage InvalidArgument(u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_ARGUMENT");

// Response files may name each other without forming a loop and still expand without
// bound: N files that each name the next one twice give 2^N arguments. Nesting deeper than
// this, or reading more text than this over one whole command line, is refused.
constexpr int32_t MaxResponseDepth = 16;
constexpr int64_t MaxResponseText = int64_t{1} << 22; // characters

// The response files being expanded (full paths, innermost last) and the text read from
// response files so far.
struct CExpansionChain {
    CArray<CUnicodeString> open;
    int64_t textRead = 0;
};

void Split(CArray<CUnicodeString>& list, const CUnicodeString& text, CExpansionChain& chain);

// Collects one argument starting at position; returns the position after it (at the end
// of the text, or at the white space that ended it).
int32_t CollectArgument(const char16_t* text, int32_t length, int32_t position,
                        CUnicodeString& argument) {
    bool inQuotes = false;
    for (; position < length; ++position) {
        const char16_t character = text[position];
        if (character == u'"') {
            const bool doubled = position + 1 < length && text[position + 1] == u'"';
            if (inQuotes && doubled) {
                argument += u'"';
                ++position;
            } else {
                inQuotes = !inQuotes;
            }
        } else if (!inQuotes && IsWhiteSpace(character)) {
            break;
        } else {
            argument += character;
        }
    }
    return position;
}

bool IsInChain(const CExpansionChain& chain, const CUnicodeString& fullPath) {
    for (const CUnicodeString& open : chain.open) {
        if (open == fullPath) {
            return true;
        }
    }
    return false;
}

// A response file that is already open further up would expand without end, until the
// stack runs out, and one nested too deep or adding too much text would exhaust the
// stack or the memory; each is refused like any other argument that makes no sense.
void ExpandResponseFile(CArray<CUnicodeString>& list, const CUnicodeString& argument,
                        CExpansionChain& chain) {
    const CUnicodeString fileName = argument.Mid(1);
    const CUnicodeString fullPath = GetFullPath(fileName);
    if (chain.open.GetCount() >= MaxResponseDepth || IsInChain(chain, fullPath)) {
        GenerateCheck(InvalidArgument, argument.GetString());
        return;
    }
    const CUnicodeString contents = ReadTextFile(fileName);
    chain.textRead += contents.GetLength();
    if (chain.textRead > MaxResponseText) {
        GenerateCheck(InvalidArgument, argument.GetString());
        return;
    }
    chain.open.Append(fullPath);
    Split(list, contents, chain);
    chain.open.RemoveAt(chain.open.GetCount() - 1);
}

void TakeArgument(CArray<CUnicodeString>& list, const CUnicodeString& argument,
                  CExpansionChain& chain) {
    if (argument.GetLength() < 2 || argument[0] != u'@') {
        list.Append(argument);
    } else if (argument[1] == u'@') {
        list.Append(argument.Mid(1));
    } else {
        ExpandResponseFile(list, argument, chain);
    }
}

void Split(CArray<CUnicodeString>& list, const CUnicodeString& text, CExpansionChain& chain) {
    const char16_t* characters = text.GetString();
    // A NUL ends the text, as it ends a command line.
    int32_t length = 0;
    while (length < text.GetLength() && characters[length] != 0) {
        ++length;
    }
    int32_t position = 0;
    while (true) {
        while (position < length && IsWhiteSpace(characters[position])) {
            ++position;
        }
        if (position >= length) {
            return;
        }
        CUnicodeString argument;
        position = CollectArgument(characters, length, position, argument);
        TakeArgument(list, argument, chain);
    }
}

} // namespace

void SplitCommandLine(CArray<CUnicodeString>& list, const CUnicodeString& text) {
    CExpansionChain chain;
    Split(list, text, chain);
}

void GetCommandLineArguments(CArray<CUnicodeString>& list, const char16_t* commandLine) {
    CArray<CUnicodeString> arguments;
    SplitCommandLine(arguments, CUnicodeString(commandLine));
    for (const CUnicodeString& argument : arguments) {
        list.Append(argument);
    }
}

} // namespace TObj
