#include "platform/desktop.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "module_search.h"

namespace {

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// The folder of the platform library itself, where an installation puts the module too
// (none when the loader does not tell it as an absolute path).
void AddOwnFolder(std::vector<std::string>& folders) {
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&OpenDesktop), &self) != 0 &&
        self.dli_fname != nullptr && self.dli_fname[0] == '/') {
        const std::string path = self.dli_fname;
        folders.push_back(path.substr(0, std::max<size_t>(path.rfind('/'), 1)));
    }
}

const DesktopInterface* LoadDesktop() {
    std::vector<std::string> folders;
    AddOwnFolder(folders);
    for (std::string& folder : ModuleSearchFolders()) {
        folders.push_back(std::move(folder));
    }
    std::string path;
    if (!FindInFolders(folders, DESKTOP_MODULE_FILE, path)) {
        return nullptr;
    }
    // Never closed once it answered: the toolkit it brings cannot be unloaded.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return nullptr;
    }
    const auto entry =
        reinterpret_cast<DesktopInterfaceFunction>(dlsym(module, DESKTOP_INTERFACE_FUNCTION));
    const DesktopInterface* desktop = entry != nullptr ? entry(DESKTOP_INTERFACE_VERSION) : nullptr;
    if (desktop == nullptr || desktop->version != DESKTOP_INTERFACE_VERSION) {
        dlclose(module);
        return nullptr;
    }
    return desktop->open() ? desktop : nullptr;
}

} // namespace

extern "C" const DesktopInterface* OpenDesktop() {
    // Scripted runs set POSTLANE_NONINTERACTIVE (to any value) to keep every dialogue away.
    if (std::getenv("POSTLANE_NONINTERACTIVE") != nullptr ||
        (!IsSet("WAYLAND_DISPLAY") && !IsSet("DISPLAY"))) {
        return nullptr;
    }
    static std::once_flag loaded;
    static const DesktopInterface* desktop = nullptr;
    std::call_once(loaded, [] { desktop = LoadDesktop(); });
    return desktop;
}
