/*
 * Turns Windows-style names into absolute, lexically normalised '/' paths, and reports the current
 * folder. Both results go through Deliver, which returns the length needed when the buffer is
 * missing or too small. Apart from reading the current folder, nothing is looked up on disk.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "native_text.h"
#include "platform/errors.h"
#include "platform/paths.h"

namespace {

bool CurrentDirectory(std::u16string& directory) {
    std::vector<char> buffer(256);
    // getcwd fails with ERANGE when the buffer is too short. The buffer doubles from 256 bytes
    // until the path fits, and any other error is passed on through the last error.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            SetLastErrorFromErrno(errno);
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
    directory = FromNativeText(buffer.data());
    return true;
}

// Lexical normalisation of an absolute path written with '/'.
std::u16string Normalised(const std::u16string& path) {
    std::vector<std::u16string> components;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(u'/', start);
        if (end == std::u16string::npos) {
            end = path.size();
        }
        const std::u16string component = path.substr(start, end - start);
        // ".." at the root is dropped, so "/.." becomes "/". Example: "/a/./b/../c/" gives
        // "/a/c/".
        if (component == u"..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!component.empty() && component != u".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    std::u16string result;
    for (const std::u16string& component : components) {
        result += u'/';
        result += component;
    }
    // An input that ends in '/' keeps one trailing separator, and a path with no components
    // becomes "/".
    const bool trailing = path.size() > 1 && path.back() == u'/';
    if (result.empty() || trailing) {
        result += u'/';
    }
    return result;
}

DWORD Deliver(const std::u16string& result, DWORD size, LPWSTR buffer) {
    // Example: "/a/c" needs a size of 5. A size of 4 or a null buffer returns 5 and writes
    // nothing; a size of 5 copies the path and returns 4.
    if (buffer == nullptr || size <= result.size()) {
        return static_cast<DWORD>(result.size() + 1);
    }
    std::memcpy(buffer, result.c_str(), (result.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(result.size());
}

} // namespace

extern "C" {

DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
    if (name == nullptr || name[0] == u'\0') {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    std::u16string path(name);
    for (char16_t& c : path) {
        if (c == u'\\') {
            c = u'/';
        }
    }
    // Only a leading '/' counts as absolute; any other name is joined to the current folder.
    if (path[0] != u'/') {
        std::u16string directory;
        if (!CurrentDirectory(directory)) {
            return 0;
        }
        path = directory + u'/' + path;
    }
    const std::u16string result = Normalised(path);
    const DWORD written = Deliver(result, size, buffer);
    // The file part is set only after a successful copy. It points into the caller's buffer just
    // after the last '/', or is null when the result ends in '/'.
    if (written == result.size() && filePart != nullptr) {
        const size_t last = result.rfind(u'/') + 1;
        *filePart = last == result.size() ? nullptr : buffer + last;
    }
    return written;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    std::u16string directory;
    if (!CurrentDirectory(directory)) {
        return 0;
    }
    return Deliver(directory, size, buffer);
}

} // extern "C"
