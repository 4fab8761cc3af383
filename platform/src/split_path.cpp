/*
 * Splits a UTF-16 path into drive, directory, file name and extension, and joins such parts back
 * into a path. A part whose buffer is null is not wanted. Both functions build the whole result
 * before writing any of it, so a buffer that is too small leaves the buffers cleared rather than
 * partly filled.
 */
#include <cstring>
#include <string>

#include "platform/paths.h"

namespace {

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

size_t Length(const char16_t* text) {
    size_t length = 0;
    while (text != nullptr && text[length] != u'\0') {
        ++length;
    }
    return length;
}

struct Part {
    char16_t* buffer;
    size_t size;
    std::u16string value;
};

// A buffer without a size, or a size without a buffer, is invalid; null with size 0 just skips
// that part.
bool Mismatched(const char16_t* buffer, size_t size) {
    return (buffer == nullptr) != (size == 0);
}

void Clear(Part* parts, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (parts[i].buffer != nullptr) {
            parts[i].buffer[0] = u'\0';
        }
    }
}

} // namespace

extern "C" {

errno_t _wsplitpath_s(const char16_t* path, char16_t* drive, size_t driveSize, char16_t* dir,
                      size_t dirSize, char16_t* fname, size_t fnameSize, char16_t* ext,
                      size_t extSize) {
    Part parts[] = {
        {drive, driveSize, {}}, {dir, dirSize, {}}, {fname, fnameSize, {}}, {ext, extSize, {}}};
    if (path == nullptr || Mismatched(drive, driveSize) || Mismatched(dir, dirSize) ||
        Mismatched(fname, fnameSize) || Mismatched(ext, extSize)) {
        Clear(parts, 4);
        return EINVAL;
    }
    std::u16string rest(path);
    // A drive is taken only when the second character is a colon.
    if (rest.size() >= 2 && rest[1] == u':') {
        parts[0].value = rest.substr(0, 2);
        rest.erase(0, 2);
    }
    size_t nameStart = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (IsSeparator(rest[i])) {
            nameStart = i + 1;
        }
    }
    parts[1].value = rest.substr(0, nameStart);
    const size_t dot = rest.rfind(u'.');
    // The extension starts at the last dot only if it lies in the name: for "C:\a.b\c" the dot
    // sits in the directory, so the extension is empty.
    const size_t nameEnd = dot == std::u16string::npos || dot < nameStart ? rest.size() : dot;
    parts[2].value = rest.substr(nameStart, nameEnd - nameStart);
    parts[3].value = rest.substr(nameEnd);
    // Every size is checked before anything is copied; a part needs one unit more than its length
    // for the terminator.
    for (const Part& part : parts) {
        if (part.buffer != nullptr && part.value.size() >= part.size) {
            Clear(parts, 4);
            return ERANGE;
        }
    }
    for (const Part& part : parts) {
        if (part.buffer != nullptr) {
            std::memcpy(part.buffer, part.value.c_str(),
                        (part.value.size() + 1) * sizeof(char16_t));
        }
    }
    return 0;
}

errno_t _wmakepath_s(char16_t* path, size_t size, const char16_t* drive, const char16_t* dir,
                     const char16_t* fname, const char16_t* ext) {
    if (path == nullptr || size == 0) {
        return EINVAL;
    }
    std::u16string result;
    // Only the drive's first character is used, followed by a colon.
    if (Length(drive) > 0) {
        result += drive[0];
        result += u':';
    }
    const size_t dirLength = Length(dir);
    if (dirLength > 0) {
        result.append(dir, dirLength);
        // A directory without a trailing separator gets the last separator already in the result,
        // else a backslash: "a/b" becomes "a/b/", "a" becomes "a\".
        if (!IsSeparator(dir[dirLength - 1])) {
            const size_t last = result.find_last_of(u"/\\");
            result += last == std::u16string::npos ? u'\\' : result[last];
        }
    }
    result.append(fname == nullptr ? u"" : fname);
    if (Length(ext) > 0) {
        if (ext[0] != u'.') {
            result += u'.';
        }
        result += ext;
    }
    if (result.size() >= size) {
        path[0] = u'\0';
        return ERANGE;
    }
    std::memcpy(path, result.c_str(), (result.size() + 1) * sizeof(char16_t));
    return 0;
}

} // extern "C"
