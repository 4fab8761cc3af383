#include "command_line.h"

#include <fstream>
#include <iterator>
#include <mutex>

#include "native_text.h"
#include "platform/process.h"

namespace {

// Every character some runtime may classify as white space, so that no splitter can
// break a quoted argument apart: quoting more than needed costs nothing.
bool IsSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool NeedsQuotes(const std::u16string& argument) {
    if (argument.empty()) {
        return true;
    }
    for (const char16_t c : argument) {
        if (c == u'"' || IsSpace(c)) {
            return true;
        }
    }
    return false;
}

void AppendArgument(std::u16string& line, const std::u16string& argument) {
    if (!NeedsQuotes(argument)) {
        line += argument;
        return;
    }
    line += u'"';
    for (const char16_t c : argument) {
        line += c;
        if (c == u'"') {
            line += u'"';
        }
    }
    line += u'"';
}

std::vector<std::string> ProcessArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        const size_t stop = end == std::string::npos ? all.size() : end;
        arguments.push_back(all.substr(start, stop - start));
        start = stop + 1;
    }
    return arguments;
}

} // namespace

std::u16string CommandLineOf(const std::vector<std::string>& arguments) {
    std::u16string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            line += u' ';
        }
        AppendArgument(line, FromNativeText(arguments[i].data(), arguments[i].size()));
    }
    return line;
}

extern "C" LPCWSTR GetCommandLineW() {
    // Built once and never freed: callers keep the pointer for the life of the process.
    static const std::u16string* line = new std::u16string(CommandLineOf(ProcessArguments()));
    return line->c_str();
}
