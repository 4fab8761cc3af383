// A key of the current user's settings store, owned for as long as the object lives.
//
// Texts are UTF-8 here and UTF-16 in the store. Every failure is a MailError with a
// complete text: Storage for a store that cannot be read or written (naming the settings
// file when the platform reports it damaged), Invalid for a value that is not text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The platform's key handle, declared rather than included: its headers define names
// (TRUE, FALSE) that clash with GLib's in files that use both.
struct HKEY__;

namespace mailsystem {

class SettingsKey {
public:
    // The key at `path` below HKEY_CURRENT_USER, for reading (and writing when asked);
    // nullopt when it does not exist.
    static std::optional<SettingsKey> Open(const std::string& path, bool writable = false);
    // The key at `path`, created with any missing parents; CreatedNew() tells which.
    static SettingsKey Create(const std::string& path);

    SettingsKey(SettingsKey&& other) noexcept;
    SettingsKey& operator=(SettingsKey&& other) noexcept;
    SettingsKey(const SettingsKey&) = delete;
    SettingsKey& operator=(const SettingsKey&) = delete;
    ~SettingsKey();

    bool CreatedNew() const noexcept { return createdNew_; }

    // A text value (REG_SZ or REG_EXPAND_SZ); nullopt when it is missing.
    std::optional<std::string> ReadText(const std::string& name) const;
    void WriteText(const std::string& name, std::string_view text);
    // False when there was no such value.
    bool DeleteValue(const std::string& name);

    std::vector<std::string> SubkeyNames() const;
    // Removes a subkey that has no subkeys of its own; false when there was none.
    bool DeleteSubkey(const std::string& name);

private:
    SettingsKey(HKEY__* handle, std::string path, bool createdNew)
        : handle_(handle), path_(std::move(path)), createdNew_(createdNew) {}

    HKEY__* handle_;
    std::string path_; // below HKEY_CURRENT_USER, for messages
    bool createdNew_;
};

} // namespace mailsystem
