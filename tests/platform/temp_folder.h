// A fresh folder for a platform test (tests/support/temporary_folder.h), and helpers to
// name and fill files in it. Every platform test uses this one definition.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "native_text.h"
#include "temporary_folder.h"

class TempFolder {
    // First, so that it exists before `path` names it.
    TemporaryFolder scratch_;

public:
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

    const std::filesystem::path path = scratch_.Path();
};
