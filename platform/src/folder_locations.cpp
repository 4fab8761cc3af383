/*
 * Answers the shell's folder queries for per-user data, per-user configuration and shared
 * application data with POSIX paths. It takes the XDG variables first, then HOME, then the
 * password database. SHGetFolderPathW resolves the path, trims it, checks its length and can
 * create the folder. SHGetSpecialFolderLocation copies that path text into a CoTaskMemAlloc block
 * that serves as the item list, and SHGetPathFromIDListW copies the text back out, so only lists
 * made by SHGetSpecialFolderLocation can be read.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "native_text.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/syscall_seam.h"

namespace {

bool HomeFolder(std::string& home) {
    const char* variable = std::getenv("HOME");
    // Only an absolute HOME is used; an empty or relative value falls back to the password entry
    // of the real user id.
    if (variable != nullptr && variable[0] == '/') {
        home = variable;
        return true;
    }
    std::vector<char> buffer(4096);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return false;
    }
    home = found->pw_dir;
    return true;
}

// The folder of an XDG variable, or the home folder joined with its default.
bool XdgFolder(const char* variable, const char* defaultBelowHome, std::string& folder) {
    const char* value = std::getenv(variable);
    // A relative XDG value is ignored rather than resolved. Example: with XDG_DATA_HOME unset and
    // HOME set to "/home/u", the result is "/home/u/.local/share".
    if (value != nullptr && value[0] == '/') {
        folder = value;
        return true;
    }
    std::string home;
    if (!HomeFolder(home)) {
        return false;
    }
    folder = home + "/" + defaultBelowHome;
    return true;
}

// mkdir -p; 0 or the errno of the failure.
int CreateFolders(const std::string& folder) {
    // The search starts after the first character so the leading '/' is not cut into an empty
    // prefix. Example: "/a/b" makes "/a" and then "/a/b"; the last pass takes the whole string
    // because substr stops at npos.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        // Components that already exist are passed over, and the errno of the first failing mkdir
        // is returned at once.
        if (platform::SystemCalls().mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

void TrimTrailingSeparators(std::string& folder) {
    // The size check keeps the root "/" intact.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
}

} // namespace

extern "C" {

HRESULT SHGetFolderPathW(HWND /*owner*/, int folder, HANDLE /*token*/, DWORD /*flags*/,
                         LPWSTR path) {
    if (path == nullptr) {
        return E_INVALIDARG;
    }
    // The buffer starts empty, so every early failure leaves an empty string.
    path[0] = u'\0';
    std::string native;
    // The low byte selects the folder; flag bits above it, such as CSIDL_FLAG_CREATE, are tested
    // separately below.
    switch (folder & 0xFF) {
    case CSIDL_LOCAL_APPDATA:
        if (!XdgFolder("XDG_DATA_HOME", ".local/share", native)) {
            return E_FAIL;
        }
        break;
    case CSIDL_APPDATA:
        if (!XdgFolder("XDG_CONFIG_HOME", ".config", native)) {
            return E_FAIL;
        }
        break;
    case CSIDL_COMMON_APPDATA:
        native = "/var/lib";
        break;
    default:
        return E_INVALIDARG;
    }
    TrimTrailingSeparators(native);
    const std::u16string wide = FromNativeText(native.c_str());
    // The limit counts the terminator, so at most MAX_PATH - 1 characters come back. The check
    // runs before any folder is created, so nothing is made for a path that cannot be delivered.
    if (wide.size() >= MAX_PATH) {
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    if ((folder & CSIDL_FLAG_CREATE) != 0) {
        const int error = CreateFolders(native);
        if (error != 0) {
            return HRESULT_FROM_WIN32(Win32ErrorFromErrno(error));
        }
    }
    std::memcpy(path, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list) {
    if (list == nullptr) {
        return E_INVALIDARG;
    }
    *list = nullptr;
    char16_t path[MAX_PATH];
    const HRESULT result = SHGetFolderPathW(owner, folder, nullptr, SHGFP_TYPE_CURRENT, path);
    if (FAILED(result)) {
        return result;
    }
    // The copy includes the terminator, which SHGetPathFromIDListW relies on to find the end of
    // the text.
    const size_t bytes = (std::char_traits<char16_t>::length(path) + 1) * sizeof(char16_t);
    void* copy = CoTaskMemAlloc(bytes);
    if (copy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, path, bytes);
    *list = static_cast<LPITEMIDLIST>(copy);
    return S_OK;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path) {
    if (list == nullptr || path == nullptr) {
        return FALSE;
    }
    // The list is read as the terminated path text that SHGetSpecialFolderLocation wrote.
    const auto* held = reinterpret_cast<const char16_t*>(list);
    std::memcpy(path, held, (std::char_traits<char16_t>::length(held) + 1) * sizeof(char16_t));
    return TRUE;
}

} // extern "C"
