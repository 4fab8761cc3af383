#include "libraryflags.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace TObj {
namespace {

constinit std::atomic<uint32_t> g_libraryFlags{DefaultLibraryFlags};

// Standard error takes bytes; the texts shown this early are built by the library itself,
// so a plain UTF-16 to UTF-8 encoding is all that is needed (a lone surrogate becomes '?').
std::string EncodeUtf8(const char16_t* text) {
    std::string bytes;
    for (const char16_t* p = text; *p != 0; ++p) {
        uint32_t c = *p;
        if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return bytes;
}

int32_t ShowTextOnStandardError(const char16_t* text, uint32_t /*flags*/) {
    std::string bytes = EncodeUtf8(text);
    bytes += '\n';
    std::fputs(bytes.c_str(), stderr);
    std::fflush(stderr);
    return 1;
}

constinit std::atomic<ShowTextFunction> g_showText{&ShowTextOnStandardError};

} // namespace

uint32_t GetLibraryFlags() noexcept {
    return g_libraryFlags.load(std::memory_order_relaxed);
}

void SetLibraryFlags(uint32_t flags) noexcept {
    g_libraryFlags.store(flags, std::memory_order_relaxed);
}

ShowTextFunction SetShowTextFunction(ShowTextFunction function) noexcept {
    return g_showText.exchange(function != nullptr ? function : &ShowTextOnStandardError);
}

int32_t ShowText(const char16_t* text, uint32_t flags) {
    return g_showText.load()(text, flags);
}

} // namespace TObj
