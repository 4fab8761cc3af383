#include "module_search.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "native_text.h"

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

void AddAbsoluteFolders(const char* list, std::vector<std::string>& folders) {
    if (list == nullptr) {
        return;
    }
    const std::string text = list;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(":;", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        // An empty or relative element would mean the current directory (or a folder
        // below it) to the dynamic loader; modules are never taken from there.
        if (end > start && text[start] == '/') {
            folders.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

// The dynamic loader's own search list for the executable: its run path and the
// system's library folders (this also repeats LD_LIBRARY_PATH as it was at start-up).
void AddLoaderFolders(std::vector<std::string>& folders) {
    void* self = dlopen(nullptr, RTLD_NOW);
    if (self == nullptr) {
        return;
    }
    Dl_serinfo sizes;
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &sizes) == 0) {
        std::unique_ptr<char[]> storage(new char[sizes.dls_size]);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.get());
        info->dls_size = sizes.dls_size;
        info->dls_cnt = sizes.dls_cnt;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                AddAbsoluteFolders(info->dls_serpath[i].dls_name, folders);
            }
        }
    }
    dlclose(self);
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) != nullptr ? std::string(buffer) : std::string("/");
}

// The one entry of `folder` whose name equals `name` ignoring ASCII case.
bool FindEntryIgnoringCase(const std::string& folder, const std::string& name, std::string& match) {
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return false;
    }
    int matches = 0;
    while (const dirent* entry = readdir(directory)) {
        if (strcasecmp(entry->d_name, name.c_str()) == 0) {
            match = entry->d_name;
            ++matches;
        }
    }
    closedir(directory);
    return matches == 1;
}

} // namespace

bool IsBareModuleName(const std::u16string& name) {
    return name.find_first_of(u"/\\") == std::u16string::npos;
}

std::string SharedObjectFileName(const std::u16string& bareName) {
    std::string name = ToNativeText(bareName.c_str(), bareName.size());
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && strcasecmp(name.c_str() + dot, ".dll") != 0) {
        return name;
    }
    std::string stem = name.substr(0, dot);
    for (char& c : stem) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "lib" + stem + ".so";
}

const std::string& ExecutablePath() {
    // Read once: the path the program was started from is what the system reports for
    // the process module, also after its file was replaced or removed (the link would
    // then name the new file, or carry " (deleted)"). Never destroyed: static destructors
    // that run after this file's (leak reports among them) still name the program.
    static const std::string* const path = [] {
        char buffer[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        return new std::string(length > 0 ? std::string(buffer, static_cast<size_t>(length))
                                          : std::string());
    }();
    return *path;
}

std::vector<std::string> ModuleSearchFolders() {
    std::vector<std::string> folders;
    const std::string executable = ExecutablePath();
    if (!executable.empty()) {
        const std::string folder = ParentFolder(executable);
        folders.push_back(folder);
        // Lexically, as the path the caller sees (GetModuleFileNameW) should not carry
        // the "..".
        folders.push_back(std::filesystem::path(folder + "/../lib").lexically_normal().string());
    }
    AddAbsoluteFolders(std::getenv("LD_LIBRARY_PATH"), folders);
    AddLoaderFolders(folders);
    return folders;
}

bool FindInFolders(const std::vector<std::string>& folders, const std::string& fileName,
                   std::string& path) {
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/" + fileName;
        if (IsRegularFile(candidate)) {
            path = std::move(candidate);
            return true;
        }
    }
    return false;
}

bool ResolveSpeltPath(const std::string& path, std::string& resolved) {
    if (path.empty()) {
        return false;
    }
    std::string absolute = path[0] == '/' ? path : CurrentFolder() + "/" + path;
    if (IsRegularFile(absolute)) {
        resolved = std::move(absolute);
        return true;
    }
    std::string built;
    size_t start = 1;
    while (start <= absolute.size()) {
        size_t end = absolute.find('/', start);
        if (end == std::string::npos) {
            end = absolute.size();
        }
        const std::string component = absolute.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == "." || component == "..") {
            built += component.empty() ? "" : "/" + component;
            continue;
        }
        struct stat status;
        std::string next = built + "/" + component;
        std::string match;
        if (lstat(next.c_str(), &status) != 0) {
            if (!FindEntryIgnoringCase(built.empty() ? "/" : built, component, match)) {
                return false;
            }
            next = built + "/" + match;
        }
        built = std::move(next);
    }
    if (!IsRegularFile(built)) {
        return false;
    }
    resolved = std::move(built);
    return true;
}

bool FindModuleFile(const std::u16string& name, std::string& path) {
    if (!IsBareModuleName(name)) {
        std::string native = ToNativeText(name.c_str(), name.size());
        for (char& c : native) {
            c = c == '\\' ? '/' : c;
        }
        return ResolveSpeltPath(native, path);
    }
    return FindInFolders(ModuleSearchFolders(), SharedObjectFileName(name), path);
}
