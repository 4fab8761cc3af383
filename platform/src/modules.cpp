/*
 * Implements the module calls on top of the dynamic loader. LoadLibraryExW finds a file through
 * the module search, loads it with dlopen and returns the module's load base as its HMODULE. A
 * process-wide table keeps, for each base, the loader handle and a count of outstanding loads.
 * FreeLibrary undoes one load and, on the last one, forgets the module's resources.
 * GetProcAddress, GetModuleHandleW and GetModuleFileNameW start from the HMODULE and go through
 * DescribeModule or FindLoadedModule rather than the table. SearchPathW reuses the same search for
 * other file names.
 */
#include "platform/modules.h"

#include <dlfcn.h>
#include <link.h>

#include <map>
#include <mutex>

#include "elf_file.h"
#include "loaded_modules.h"
#include "module_search.h"
#include "native_text.h"
#include "platform/errors.h"
#include "resource_section.h"

namespace {

// Modules loaded through LoadLibraryExW: the loader's handle and how many loads are
// outstanding. Each load is one dlopen, each free one dlclose, so the loader's own count
// moves with ours.
struct ModuleRecord {
    // The handle from the most recent dlopen for this base; FreeLibrary passes it to dlclose.
    void* loaderHandle = nullptr;
    // Loads not yet freed; the record is erased when this drops to zero.
    unsigned loadCount = 0;
};

// Guards the module table only. FreeLibrary calls dlclose and ForgetModuleResources after
// releasing it.
std::mutex tableLock;
// Never destroyed: static destructors of other code (a resource base freeing the DLLs it
// owns) may still call FreeLibrary while the process exits.
std::map<HMODULE, ModuleRecord>& ModuleTable() {
    static auto* table = new std::map<HMODULE, ModuleRecord>;
    return *table;
}

// Sets the thread's last error and hands back the failure value, so each failure path is a single
// return.
template <class Result>
Result Fail(DWORD error, Result result) {
    SetLastError(error);
    return result;
}

// The link map's dynamic section lies inside the module, so dladdr on its address yields the
// module's load base. The result is null when either lookup fails.
HMODULE BaseOfLoaderHandle(void* loaderHandle) {
    link_map* map = nullptr;
    Dl_info info;
    if (dlinfo(loaderHandle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        dladdr(map->l_ld, &info) == 0) {
        return nullptr;
    }
    return static_cast<HMODULE>(info.dli_fbase);
}

// CheckElfObject runs before dlopen, so a file it rejects reports that error instead of the
// generic ERROR_MOD_NOT_FOUND.
HMODULE OpenModule(const std::string& path) {
    const DWORD check = CheckElfObject(path);
    if (check != ERROR_SUCCESS) {
        return Fail(check, HMODULE{});
    }
    // RTLD_NOW resolves every symbol at load, so missing imports fail here rather than at the
    // first call. RTLD_LOCAL keeps the module's symbols out of the global scope.
    void* loaderHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaderHandle == nullptr) {
        return Fail(ERROR_MOD_NOT_FOUND, HMODULE{});
    }
    const HMODULE base = BaseOfLoaderHandle(loaderHandle);
    if (base == nullptr) {
        // Undoes the load, so a module that cannot be keyed by its base keeps no reference.
        dlclose(loaderHandle);
        return Fail(ERROR_MOD_NOT_FOUND, HMODULE{});
    }
    std::lock_guard<std::mutex> guard(tableLock);
    // The record is keyed by base, so loading the same object twice reaches the same record and
    // raises its count to 2; it then takes two FreeLibrary calls to unload.
    ModuleRecord& record = ModuleTable()[base];
    record.loaderHandle = loaderHandle;
    ++record.loadCount;
    return base;
}

// A loader handle through which dlsym sees the module's definitions first.
void* LoaderHandleFor(const LoadedModule& module) {
    // dlopen(nullptr) yields the main program's handle. RTLD_NOLOAD returns a handle only for a
    // module that is already loaded and never loads one. Either result holds a reference that the
    // caller must dlclose.
    if (module.handle == ExecutableModule()) {
        return dlopen(nullptr, RTLD_NOW);
    }
    return dlopen(module.path.c_str(), RTLD_NOW | RTLD_NOLOAD);
}

// For the text "abc", size 4 writes "abc" and returns 3. Size 3 writes "ab" plus NUL and returns 3
// with ERROR_INSUFFICIENT_BUFFER. Size 0 writes nothing and returns 0.
DWORD CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
    if (size == 0) {
        return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    }
    if (text.size() >= size) {
        text.copy(buffer, size - 1);
        buffer[size - 1] = u'\0';
        return Fail(ERROR_INSUFFICIENT_BUFFER, size);
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    return static_cast<DWORD>(text.size());
}

// A dot counts only after the last separator: "a.d\\lib" has no extension, "lib.so" has one.
bool HasExtension(const std::u16string& name) {
    const size_t slash = name.find_last_of(u"/\\");
    const size_t dot = name.rfind(u'.');
    return dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
}

// "a;;b\\c;" gives "a" and "b/c": empty entries are skipped. The loop runs while start <= size, so
// a final entry with no trailing ';' is still taken.
std::vector<std::string> FoldersOfList(const std::u16string& list) {
    std::vector<std::string> folders;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(u';', start);
        if (end == std::u16string::npos) {
            end = list.size();
        }
        if (end > start) {
            std::string folder = ToNativeText(list.data() + start, end - start);
            for (char& c : folder) {
                c = c == '\\' ? '/' : c;
            }
            folders.push_back(std::move(folder));
        }
        start = end + 1;
    }
    return folders;
}

} // namespace

extern "C" {

// The only flag accepted is LOAD_WITH_ALTERED_SEARCH_PATH, and no file handle may be passed. A
// null or empty name is ERROR_INVALID_PARAMETER rather than a failed search.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
    if (fileName == nullptr || *fileName == u'\0' || file != nullptr ||
        (flags & ~LOAD_WITH_ALTERED_SEARCH_PATH) != 0) {
        return Fail(ERROR_INVALID_PARAMETER, HMODULE{});
    }
    std::string path;
    if (!FindModuleFile(fileName, path)) {
        return Fail(ERROR_MOD_NOT_FOUND, HMODULE{});
    }
    // Naming the executable's own file returns its handle without dlopen or a table record.
    if (IsRunningExecutable(path)) {
        return ExecutableModule();
    }
    return OpenModule(path);
}

BOOL FreeLibrary(HMODULE module) {
    void* loaderHandle = nullptr;
    bool isLast = false;
    {
        std::lock_guard<std::mutex> guard(tableLock);
        auto record = ModuleTable().find(module);
        if (record == ModuleTable().end()) {
            // The executable's handle is never in the table, yet freeing it succeeds and changes
            // nothing. Null and unknown handles fail.
            return module != nullptr && module == ExecutableModule()
                       ? TRUE
                       : Fail(ERROR_INVALID_HANDLE, FALSE);
        }
        loaderHandle = record->second.loaderHandle;
        isLast = --record->second.loadCount == 0;
        if (isLast) {
            ModuleTable().erase(record);
        }
    }
    // This runs outside tableLock, so destructors run by dlclose can call FreeLibrary themselves
    // without blocking on the non-recursive mutex.
    dlclose(loaderHandle);
    // Only once the module is gone, so that no lookup in between remembers it again; the
    // next module at this address is then located afresh.
    if (isLast) {
        ForgetModuleResources(module);
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (module == nullptr) {
        return Fail(ERROR_INVALID_HANDLE, FARPROC{});
    }
    // Values below 0x10000 are ordinals, not name pointers, and there is no export name to look
    // up, so they fail.
    if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
        return Fail(ERROR_PROC_NOT_FOUND, FARPROC{});
    }
    LoadedModule described;
    if (!DescribeModule(module, described)) {
        return Fail(ERROR_MOD_NOT_FOUND, FARPROC{});
    }
    // A fresh reference is taken for each lookup and dropped right after dlsym, so the module's
    // load count ends where it started.
    void* loaderHandle = LoaderHandleFor(described);
    if (loaderHandle == nullptr) {
        return Fail(ERROR_MOD_NOT_FOUND, FARPROC{});
    }
    void* symbol = dlsym(loaderHandle, procName);
    dlclose(loaderHandle);
    // dlsym also answers from the libraries the module depends on; only the module's
    // own definitions are its exports.
    Dl_info info;
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fbase != module) {
        return Fail(ERROR_PROC_NOT_FOUND, FARPROC{});
    }
    return reinterpret_cast<FARPROC>(symbol);
}

// A null name gives the executable. A bare name is matched by its shared-object file name alone,
// so "MAPI32" matches a loaded libmapi32.so in any folder. A name with a folder must first resolve
// to an existing file and is then matched by full path. Neither branch loads anything or takes a
// reference.
HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName == nullptr) {
        return ExecutableModule();
    }
    const std::u16string name = moduleName;
    LoadedModule module;
    bool found = false;
    if (IsBareModuleName(name)) {
        // An empty bare name is simply not found.
        found = !name.empty() && FindLoadedModule(SharedObjectFileName(name), "", module);
    } else {
        std::string path;
        found = FindModuleFile(name, path) && FindLoadedModule("", path, module);
    }
    return found ? module.handle : Fail(ERROR_MOD_NOT_FOUND, HMODULE{});
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    LoadedModule described;
    if (!DescribeModule(module, described)) {
        return Fail(ERROR_MOD_NOT_FOUND, DWORD{0});
    }
    return CopyOut(FromNativeText(described.path.c_str()), fileName, size);
}

DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength,
                  LPWSTR buffer, LPWSTR* filePart) {
    if (fileName == nullptr || *fileName == u'\0') {
        return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    }
    std::u16string name = fileName;
    // The extension is added only when the name lacks one, so "x.txt" with ".dll" stays "x.txt".
    if (extension != nullptr && !HasExtension(name)) {
        name += extension;
    }
    std::string found;
    bool isFound = false;
    // A name with a folder part, or a call with no path list, goes through the module search.
    // Otherwise only the listed folders are searched, and the hit is made absolute by
    // ResolveSpeltPath.
    if (!IsBareModuleName(name) || path == nullptr) {
        isFound = FindModuleFile(name, found);
    } else {
        isFound = FindInFolders(FoldersOfList(path), ToNativeText(name.c_str()), found) &&
                  ResolveSpeltPath(found, found);
    }
    if (!isFound) {
        return Fail(ERROR_FILE_NOT_FOUND, DWORD{0});
    }
    const std::u16string full = FromNativeText(found.c_str());
    // When the result does not fit, nothing is written and the needed length including the NUL
    // comes back: a 10-character result with bufferLength 10 returns 11. On success the count
    // excludes the NUL.
    if (buffer == nullptr || bufferLength <= full.size()) {
        return static_cast<DWORD>(full.size() + 1);
    }
    full.copy(buffer, full.size());
    buffer[full.size()] = u'\0';
    if (filePart != nullptr) {
        *filePart = buffer + full.find_last_of(u'/') + 1;
    }
    return static_cast<DWORD>(full.size());
}

} // extern "C"
