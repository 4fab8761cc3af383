// A private folder for one test under the test's temporary directory, removed with
// everything in it when the test ends, also what a test made read-only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::path(testing::TempDir()) / "postlane-test-XXXXXX").string();
        // mkdtemp replaces the six X's in place and creates the folder with owner-only access;
        // when it fails, the test is marked failed and path_ still takes the unchanged pattern.
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder under " << testing::TempDir();
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        // Owner access is added to the root and then to each real folder as the walk reaches it,
        // before its contents are listed, so folders a test locked can be entered and emptied;
        // symlinks are skipped so nothing they point to is changed, and every error is ignored so
        // the destructor cannot throw.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
            }
        }
        fs::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

private:
    std::filesystem::path path_;
};
