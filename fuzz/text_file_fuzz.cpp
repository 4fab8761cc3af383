// ReadTextFile over any bytes, and the WriteTextFile -> ReadTextFile round trip. The first
// input byte picks the mode:
//  - even: the rest is the file. Reading it gives what its leading mark says: UTF-16 in
//    either byte order (an odd length is the damaged-text-file check), UTF-8, or else the
//    ANSI code page; NUL characters read as spaces, so the text never holds one;
//  - odd: the rest is UTF-16 text (low byte first) cut at U+000A into lines. The file
//    written from them is the byte-order mark and the lines joined by CR LF, and reads
//    back as that same text with NUL characters as spaces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "file.h"
#include "fuzz_support.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

using fuzz::Require;
using fuzz::Str;
using fuzz::Text;

fuzz::ScratchFolder* g_folder = nullptr;

void WriteBytes(const TObj::CUnicodeString& path, std::string_view bytes) {
    HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    Require(file != INVALID_HANDLE_VALUE);
    Require(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, nullptr) !=
            FALSE);
    CloseHandle(file);
}

std::string ReadBytes(const TObj::CUnicodeString& path) {
    HANDLE file = CreateFileW(path.GetString(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    Require(file != INVALID_HANDLE_VALUE);
    std::string bytes;
    char block[4096];
    DWORD read = 0;
    while (ReadFile(file, block, sizeof(block), &read, nullptr) != FALSE && read > 0) {
        bytes.append(block, read);
    }
    CloseHandle(file);
    return bytes;
}

std::u16string NulsAsSpaces(std::u16string text) {
    for (char16_t& character : text) {
        character = character == 0 ? u' ' : character;
    }
    return text;
}

std::u16string FromUtf16(std::string_view bytes, bool bigEndian) {
    std::u16string text;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        text += static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    return NulsAsSpaces(text);
}

// Eight-bit text as the library's conversion gives it: the whole text or, when it is
// invalid in a page that refuses invalid input, nothing.
std::u16string FromEightBit(std::string bytes, UINT codePage) {
    for (char& byte : bytes) {
        byte = byte == 0 ? ' ' : byte;
    }
    TObj::CAnsiString ansi;
    ansi.Append(bytes.data(), static_cast<int32_t>(bytes.size()));
    return Str(TObj::CUnicodeString::FromAnsi(ansi, codePage));
}

void ReadAnyBytes(std::string_view bytes) {
    const TObj::CUnicodeString path = g_folder->Path("t");
    WriteBytes(path, bytes);
    TObj::CUnicodeString text;
    const auto failure = fuzz::CatchException([&] { text = TObj::ReadTextFile(path); });
    const bool littleEndian = bytes.starts_with("\xFF\xFE");
    const bool bigEndian = bytes.starts_with("\xFE\xFF");
    if (littleEndian || bigEndian) {
        if (bytes.size() % 2 != 0) {
            Require(fuzz::IsCheck(failure.get(), u"ERR_BAD_TEXT_FILE"));
            return;
        }
        Require(failure == nullptr);
        Require(Str(text) == FromUtf16(bytes.substr(2), bigEndian));
        return;
    }
    Require(failure == nullptr);
    Require(Str(text).find(u'\0') == std::u16string::npos);
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        Require(Str(text) == FromEightBit(std::string(bytes.substr(3)), CP_UTF8));
    } else {
        Require(Str(text) == FromEightBit(std::string(bytes), CP_ACP));
    }
}

void RoundTrip(const std::u16string& text) {
    TObj::CArray<TObj::CUnicodeString> lines;
    std::u16string joined;
    size_t start = 0;
    while (true) {
        const size_t end = text.find(u'\n', start);
        const std::u16string line = text.substr(start, end - start);
        lines.Append(Text(line));
        joined += (start == 0 ? u"" : u"\r\n") + line;
        if (end == std::u16string::npos) {
            break;
        }
        start = end + 1;
    }
    const TObj::CUnicodeString path = g_folder->Path("w");
    TObj::WriteTextFile(path, lines);
    std::string expected = "\xFF\xFE";
    for (const char16_t unit : joined) {
        expected += static_cast<char>(unit & 0xFF);
        expected += static_cast<char>(unit >> 8);
    }
    Require(ReadBytes(path) == expected);
    Require(Str(TObj::ReadTextFile(path)) == NulsAsSpaces(joined));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::AllowLibraryExceptions();
    static fuzz::ScratchFolder folder("text_file");
    g_folder = &folder;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        ReadAnyBytes(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        RoundTrip(fuzz::Units(data + 1, size - 1));
    }
    return 0;
}
