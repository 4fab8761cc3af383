// A fresh folder under the system's temporary folder, removed with its content at the
// end of the test, and helpers to name and fill files in it. Every platform test uses
// this one definition.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "native_text.h"

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "platform-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        // Read-only files and folders must be writable again to be removed.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The folder's own native path.
    const std::string& Path() const { return path_; }
    // The native path of `name` inside the folder.
    std::string Native(const std::string& name) const { return (path / name).string(); }
    // The same as UTF-16, for the platform calls.
    std::u16string Wide(const std::string& name) const {
        return FromNativeText(Native(name).c_str());
    }

    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Native(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream file(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Native(name)); }

    std::filesystem::path path;
};
