// The command-line splitter over any UTF-16 text, response files included. The first input
// byte picks the mode:
//  - even: the rest is cut at kSeparator into the command line (UTF-16, low byte first)
//    and up to three response files "a", "b", "c" (raw bytes, in any encoding). Splitting
//    either succeeds with arguments free of NUL characters, or fails with one of the
//    failures a user can meet: a file that cannot be read, a damaged text file, or a
//    response file that includes itself;
//  - odd: the rest is cut at U+FFFF into an argument list. The command line built from the
//    list (bit 1 of the first byte: quote every argument, or only those that need it)
//    splits back to the list, directly, as a whole command line, and from a response file
//    written with WriteTextFile between two plain arguments.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "charclasses.h"
#include "commandlinefo.h"
#include "file.h"
#include "fuzz_support.h"
#include "platform/files.h"

namespace {

using fuzz::Require;
using fuzz::Str;
using fuzz::Text;

constexpr std::string_view kSeparator = "\xFF\xFF\xFF\xFF";
const char* const kResponseFiles[] = {"a", "b", "c"};

fuzz::ScratchFolder* g_folder = nullptr;

// Response files are named relative to the current folder, so splitting runs in the
// scratch folder; the fuzzer's own corpus paths are relative to where it started.
class CurrentFolder {
public:
    CurrentFolder() : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(g_folder->Native());
    }
    ~CurrentFolder() { std::filesystem::current_path(previous_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    std::filesystem::path previous_;
};

std::vector<std::string_view> Cut(std::string_view data, std::string_view separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const size_t at = data.find(separator);
        parts.push_back(data.substr(0, at));
        if (at == std::string_view::npos) {
            return parts;
        }
        data.remove_prefix(at + separator.size());
    }
}

std::vector<std::u16string> Cut(const std::u16string& text, char16_t separator) {
    std::vector<std::u16string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::u16string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

std::vector<std::u16string> ToVector(const TObj::CArray<TObj::CUnicodeString>& list) {
    std::vector<std::u16string> result;
    for (const TObj::CUnicodeString& argument : list) {
        result.push_back(Str(argument));
    }
    return result;
}

// Whether an '@' in text starts a name that leaves the scratch folder: the fuzzer must
// read only its own files, never wander into devices or large files elsewhere. The end
// of an argument is white space outside quotes, whatever the quotes in between.
bool NamesAPath(std::u16string_view text) {
    for (size_t at = text.find(u'@'); at != std::u16string_view::npos;
         at = text.find(u'@', at + 1)) {
        bool inQuotes = false;
        for (size_t i = at + 1; i < text.size() && text[i] != 0; ++i) {
            const char16_t character = text[i];
            if (character == u'"') {
                inQuotes = !inQuotes;
            } else if (!inQuotes && TObj::IsWhiteSpace(character)) {
                break;
            } else if (character == u'/' || character == u'\\') {
                return true;
            }
        }
    }
    return false;
}

// Writes the response files given and removes the others; false when one of them reads
// as a text that names a path outside the folder.
bool PrepareResponseFiles(const std::vector<std::string_view>& parts) {
    for (size_t i = 0; i < std::size(kResponseFiles); ++i) {
        const TObj::CUnicodeString path = g_folder->Path(kResponseFiles[i]);
        if (i + 1 >= parts.size()) {
            DeleteFileW(path.GetString());
            continue;
        }
        HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        Require(file != INVALID_HANDLE_VALUE);
        const std::string_view bytes = parts[i + 1];
        Require(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, nullptr) !=
                FALSE);
        CloseHandle(file);
        TObj::CUnicodeString contents;
        const auto failure = fuzz::CatchException([&] { contents = TObj::ReadTextFile(path); });
        if (failure == nullptr && NamesAPath(Str(contents))) {
            return false;
        }
    }
    return true;
}

void SplitAnyText(std::string_view data) {
    const std::vector<std::string_view> parts = Cut(data, kSeparator);
    const std::u16string commandLine =
        fuzz::Units(reinterpret_cast<const uint8_t*>(parts[0].data()), parts[0].size());
    if (NamesAPath(commandLine) || !PrepareResponseFiles(parts)) {
        return;
    }
    TObj::CArray<TObj::CUnicodeString> list;
    const CurrentFolder inScratch;
    const auto failure =
        fuzz::CatchException([&] { TObj::SplitCommandLine(list, Text(commandLine)); });
    if (failure != nullptr) {
        Require(dynamic_cast<const TObj::CFileException*>(failure.get()) != nullptr ||
                fuzz::IsCheck(failure.get(), u"ERR_BAD_TEXT_FILE") ||
                fuzz::IsCheck(failure.get(), u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_ARGUMENT"));
        return;
    }
    for (const std::u16string& argument : ToVector(list)) {
        Require(argument.find(u'\0') == std::u16string::npos);
    }
}

bool NeedsQuotes(const std::u16string& argument) {
    if (argument.empty()) {
        return true;
    }
    for (const char16_t character : argument) {
        if (character == u'"' || TObj::IsWhiteSpace(character)) {
            return true;
        }
    }
    return false;
}

// One argument as the command line writes it: a leading '@' doubled so that it is not
// taken for a response file, quotes around it when asked or needed, quotes inside doubled.
std::u16string Quote(const std::u16string& argument, bool always) {
    const std::u16string escaped = argument.starts_with(u'@') ? u"@" + argument : argument;
    if (!always && !NeedsQuotes(argument)) {
        return escaped;
    }
    std::u16string quoted = u"\"";
    for (const char16_t character : escaped) {
        quoted += character;
        if (character == u'"') {
            quoted += u'"';
        }
    }
    return quoted + u'"';
}

std::vector<std::u16string> Split(const std::u16string& commandLine) {
    TObj::CArray<TObj::CUnicodeString> list;
    TObj::SplitCommandLine(list, Text(commandLine));
    return ToVector(list);
}

void RoundTrip(const std::u16string& text, bool alwaysQuote) {
    std::vector<std::u16string> arguments = Cut(text, u'\uFFFF');
    std::u16string commandLine;
    for (std::u16string& argument : arguments) {
        // A NUL ends a command line, so no argument can hold one.
        for (char16_t& character : argument) {
            character = character == 0 ? u'0' : character;
        }
        commandLine += (commandLine.empty() ? u"" : u" ") + Quote(argument, alwaysQuote);
    }
    Require(Split(commandLine) == arguments);

    TObj::CArray<TObj::CUnicodeString> whole;
    TObj::GetCommandLineArguments(whole, commandLine.c_str());
    Require(ToVector(whole) == arguments);

    TObj::CArray<TObj::CUnicodeString> lines;
    lines.Append(Text(commandLine));
    TObj::WriteTextFile(g_folder->Path("r"), lines);
    std::vector<std::u16string> expected{u"first"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    expected.push_back(u"last");
    const CurrentFolder inScratch;
    Require(Split(u"first @r last") == expected);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::AllowLibraryExceptions();
    static fuzz::ScratchFolder folder("command_line");
    g_folder = &folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if ((data[0] & 1) == 0) {
        SplitAnyText(rest);
    } else {
        RoundTrip(fuzz::Units(data + 1, size - 1), (data[0] & 2) != 0);
    }
    return 0;
}
