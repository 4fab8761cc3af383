// The environment of a program a test runs as a user would: the test's own, without what
// the run sets itself, with HOME, the XDG folders, the settings store and the language
// moved into the run's folder. And the NUL-ended pointer arrays posix_spawn takes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

// The test's environment without the moved variables, then the moved ones for `folder`:
// HOME=<folder>/home, XDG_CONFIG_HOME and XDG_DATA_HOME below it, LANG=C.UTF-8 and
// POSTLANE_REGISTRY=<folder>/registry, then `extra` ("NAME=value" each).
inline std::vector<std::string> MovedEnvironment(const std::filesystem::path& folder,
                                                 const std::vector<std::string>& extra = {}) {
    const auto isMoved = [](const std::string& text) {
        for (const char* moved :
             {"LD_LIBRARY_PATH=", "POSTLANE_", "XDG_", "HOME=", "LANG=", "LC_"}) {
            if (text.starts_with(moved)) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!isMoved(*entry)) {
            environment.emplace_back(*entry);
        }
    }
    const std::filesystem::path home = folder / "home";
    environment.push_back("HOME=" + home.string());
    environment.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    environment.push_back("XDG_DATA_HOME=" + (home / "data").string());
    environment.push_back("LANG=C.UTF-8");
    environment.push_back("POSTLANE_REGISTRY=" + (folder / "registry").string());
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// Pointers to each string, then a null pointer; valid while `strings` is unchanged.
inline std::vector<char*> NullEnded(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}
