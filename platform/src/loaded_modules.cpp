/*
 * Walks the dynamic loader's list of loaded objects with dl_iterate_phdr and turns each one into a
 * LoadedModule, whose handle is the page-aligned start of its first PT_LOAD segment. VisitModules
 * passes these records to a visitor and stops at the first one it accepts. ExecutableModule,
 * DescribeModule and FindLoadedModule are visitors over that walk, matching by handle, by file
 * name or by file identity. The first entry takes its path from ExecutablePath, not from the
 * loader's name for it. IsSameFile and IsRunningExecutable compare files by device and inode.
 */
#include "loaded_modules.h"

#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "module_search.h"

namespace {

using ModuleVisitor = std::function<bool(const LoadedModule&)>;

// Carries the visitor and the walk's state through dl_iterate_phdr's void* argument. found keeps
// the visitor's last verdict, because the return value of dl_iterate_phdr is not read.
struct Walk {
    const ModuleVisitor* visitor;
    bool isFirst;
    bool found;
};

// Rounds the first PT_LOAD address down to a page boundary and adds the load bias. With 4096-byte
// pages, p_vaddr 0x1234 and dlpi_addr 0x7f0000000000 give 0x7f0000001000. An object with no
// PT_LOAD header gives 0, which the walk treats as no module.
uintptr_t MapStart(const dl_phdr_info& info) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
        if (info.dlpi_phdr[i].p_type == PT_LOAD) {
            return info.dlpi_addr + (info.dlpi_phdr[i].p_vaddr & ~(page - 1));
        }
    }
    return 0;
}

// Visits the modules in the loader's order (the executable first) until the visitor
// says it has found what it wanted.
bool VisitModules(const ModuleVisitor& visitor) {
    Walk walk{&visitor, true, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* state = static_cast<Walk*>(data);
            LoadedModule module;
            module.handle = reinterpret_cast<HMODULE>(MapStart(*info));
            module.bias = info->dlpi_addr;
            const bool isExecutable = state->isFirst;
            state->isFirst = false;
            module.path = isExecutable ? ExecutablePath()
                                       : std::string(info->dlpi_name ? info->dlpi_name : "");
            // isFirst is already cleared at this point, so only the very first entry can get
            // ExecutablePath. A skipped entry is never shown to the visitor, and the walk goes on.
            if (module.handle == nullptr || module.path.empty()) {
                return 0;
            }
            state->found = (*state->visitor)(module);
            // A nonzero return stops dl_iterate_phdr, so the walk ends at the first module the
            // visitor accepts.
            return state->found ? 1 : 0;
        },
        &walk);
    return walk.found;
}

} // namespace

HMODULE ExecutableModule() {
    // The executable is mapped once, before any code of ours runs, and never moves.
    static const HMODULE executable = [] {
        HMODULE first = nullptr;
        // Accepting whatever comes first makes the first module that passes VisitModules' checks
        // the result. If none passes, null is cached for the process's life.
        VisitModules([&](const LoadedModule& module) {
            first = module.handle;
            return true;
        });
        return first;
    }();
    return executable;
}

bool DescribeModule(HMODULE handle, LoadedModule& module) {
    if (handle == nullptr) {
        handle = ExecutableModule();
    }
    // Handles are compared by value with each module's map start, so an address inside a module
    // does not match it.
    return VisitModules([&](const LoadedModule& candidate) {
        if (candidate.handle != handle) {
            return false;
        }
        module = candidate;
        return true;
    });
}

bool IsSameFile(const std::string& first, const std::string& second) {
    struct stat a;
    struct stat b;
    // If either stat fails the answer is false, even when both strings are the same path.
    return stat(first.c_str(), &a) == 0 && stat(second.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

bool IsRunningExecutable(const std::string& path) {
    // The link resolves to the file that was executed even when its name now leads
    // elsewhere.
    static const struct stat executable = [] {
        struct stat status {};
        if (stat("/proc/self/exe", &status) != 0) {
            // Inode 0 marks the failure. The test below then answers false for every path, and
            // since the result is static, it stays that way.
            status.st_ino = 0;
        }
        return status;
    }();
    struct stat candidate;
    return executable.st_ino != 0 && stat(path.c_str(), &candidate) == 0 &&
           candidate.st_dev == executable.st_dev && candidate.st_ino == executable.st_ino;
}

bool FindLoadedModule(const std::string& fileName, const std::string& path, LoadedModule& module) {
    return VisitModules([&](const LoadedModule& candidate) {
        // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is
        // taken as the name.
        const size_t slash = candidate.path.rfind('/');
        const std::string candidateName = candidate.path.substr(slash + 1);
        // An empty fileName switches to matching by file identity with path. Otherwise only the
        // last path component is compared, ignoring ASCII case, and path is not used.
        const bool matches = fileName.empty()
                                 ? IsSameFile(candidate.path, path)
                                 : strcasecmp(candidateName.c_str(), fileName.c_str()) == 0;
        if (matches) {
            module = candidate;
        }
        return matches;
    });
}
