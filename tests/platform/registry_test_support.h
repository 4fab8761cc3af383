// A registry moved into a fresh temporary folder for the length of one test, and small
// helpers around the calls.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "whole_file.h"

// Sets (or, with nothing, unsets) an environment variable and puts it back afterwards.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        Set(value);
    }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
    ~EnvironmentOverride() { Set(old_); }

private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

    const char* name_;
    std::optional<std::string> old_;
};

class TemporaryRegistry : public testing::Test {
protected:
    TemporaryRegistry()
        : folder_(MakeFolder()), variable_(POSTLANE_REGISTRY_VARIABLE, folder_.string()) {}
    ~TemporaryRegistry() override { std::filesystem::remove_all(folder_); }

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path UserHive() const { return folder_ / "HKEY_CURRENT_USER.hive"; }
    // Whether a temporary file of an update (a name ending in ".tmp") is left in the folder.
    bool TemporaryFileLeft() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().string().ends_with(".tmp")) {
                return true;
            }
        }
        return false;
    }

    static void WriteFile(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // A key created for reading and writing under the current user; closed by the test.
    static HKEY CreateUserKey(const char16_t* path) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return key;
    }

    static void CloseKeyOnly(HKEY key) { EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS); }

private:
    static std::filesystem::path MakeFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "registry-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
        }
        return pattern;
    }

    std::filesystem::path folder_;
    EnvironmentOverride variable_;
};

inline std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
    std::vector<BYTE> bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<BYTE>(unit & 0xFF));
        bytes.push_back(static_cast<BYTE>(unit >> 8));
    }
    return bytes;
}
