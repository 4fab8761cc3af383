/*
 * Wraps one key below HKEY_CURRENT_USER in the settings store and owns its handle, which is closed
 * on destruction and on move assignment. Open and Create give a key; ReadText, WriteText,
 * DeleteValue, SubkeyNames and DeleteSubkey work on that key. Names and text cross the store's
 * UTF-16 interface through Wide and Narrow. A store failure other than "not found" goes through
 * ThrowStoreError and becomes a Storage MailError that names the key path, or the hive file when
 * the hive is corrupt; text that cannot be converted becomes an Invalid MailError.
 */
#include "core/settings_key.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <utility>

#include "core/mail_error.h"
#include "core/user_account.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace mailsystem {
namespace {

// Used only in messages: a key path is shown as HKEY_CURRENT_USER\<path>, and the hive file is
// named after this root.
constexpr std::string_view rootName = "HKEY_CURRENT_USER";

// The longest key name the store allows, and its NUL.
constexpr DWORD keyNameCapacity = 256;

std::string KeyText(const std::string& path) {
    return std::string(rootName) + "\\" + path;
}

// Where the platform keeps this root's hive, as its contract describes it.
std::string HiveFile() {
    // An empty variable counts as unset. With the variable set to /tmp/reg, the file is
    // /tmp/reg/HKEY_CURRENT_USER.hive; without it, the file is HKEY_CURRENT_USER.hive in the
    // folder "postlane" below ConfigHome().
    const char* moved = std::getenv(POSTLANE_REGISTRY_VARIABLE);
    const std::filesystem::path folder = moved != nullptr && moved[0] != '\0'
                                             ? std::filesystem::path(moved)
                                             : ConfigHome() / "postlane";
    return (folder / (std::string(rootName) + ".hive")).string();
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text. "owner" frees it with
// LocalFree on every return, including the early one below.
std::string SystemText(LSTATUS status) {
    char16_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    const std::unique_ptr<char16_t, decltype(&LocalFree)> owner(buffer, LocalFree);
    // When FormatMessageW fails, buffer stays null and length is 0, so this view is empty and the
    // numeric fallback is used.
    std::u16string_view text(buffer == nullptr ? u"" : buffer, length);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) {
        text.remove_suffix(1);
    }
    if (text.empty()) {
        return "error " + std::to_string(status) + ".";
    }
    // The system's texts are ASCII.
    std::string narrow;
    for (const char16_t unit : text) {
        // Any unit outside ASCII becomes '?', so the result is always one byte per unit.
        narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return narrow;
}

// A corrupt hive gets its own message naming the file, since no key path would help there.
// "action" completes "cannot be …": either "read" or "changed".
[[noreturn]] void ThrowStoreError(LSTATUS status, const std::string& path, const char* action) {
    if (status == ERROR_REGISTRY_CORRUPT) {
        throw MailError(ErrorKind::Storage,
                        "The settings file \"" + HiveFile() +
                            "\" is damaged, so the mail profiles cannot be read or changed; it "
                            "was left as it is: repair it or move it away.");
    }
    throw MailError(ErrorKind::Storage, "The mail settings in \"" + KeyText(path) +
                                            "\" cannot be " + action + ": " + SystemText(status));
}

// Empty text returns early because the converter treats a length of zero as an error, which would
// be reported below as invalid UTF-8.
std::u16string Wide(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    // The converter takes its length as an int, so a longer text could not be passed.
    if (text.size() > INT_MAX) {
        throw MailError(ErrorKind::Invalid, "A setting of the mail system is too long.");
    }
    const auto size = static_cast<int>(text.size());
    // The first call, with no output buffer, only measures. The second call fills the string.
    // MB_ERR_INVALID_CHARS makes malformed UTF-8 fail instead of being replaced.
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length == 0) {
        throw MailError(ErrorKind::Invalid, "A setting of the mail system is not valid UTF-8.");
    }
    std::u16string wide(static_cast<size_t>(length), u'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    return wide;
}

// nullopt when the UTF-16 text holds an unpaired surrogate.
std::optional<std::string> Narrow(std::u16string_view text) {
    // Returns early for the same reason as in Wide. The two calls below measure and then fill, and
    // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail.
    if (text.empty()) {
        return std::string();
    }
    const auto size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size,
                                           nullptr, 0, nullptr, nullptr);
    if (length == 0) {
        return std::nullopt;
    }
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), size, narrow.data(), length,
                        nullptr, nullptr);
    return narrow;
}

} // namespace

// A missing key is nullopt rather than an error. "writable" adds KEY_WRITE. createdNew is false
// because Open never creates a key.
std::optional<SettingsKey> SettingsKey::Open(const std::string& path, bool writable) {
    HKEY handle = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0,
                                         writable ? KEY_READ | KEY_WRITE : KEY_READ, &handle);
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        ThrowStoreError(status, path, "read");
    }
    return SettingsKey(handle, path, false);
}

// Opens the key, or creates it and any missing parents. createdNew is true only when this call
// created the key itself.
SettingsKey SettingsKey::Create(const std::string& path) {
    HKEY handle = nullptr;
    DWORD disposition = 0;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_CURRENT_USER, Wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &handle, &disposition);
    if (status != ERROR_SUCCESS) {
        ThrowStoreError(status, path, "changed");
    }
    return SettingsKey(handle, path, disposition == REG_CREATED_NEW_KEY);
}

// The moved-from object is left with a null handle, so its destructor closes nothing.
SettingsKey::SettingsKey(SettingsKey&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)),
      createdNew_(other.createdNew_) {}

SettingsKey& SettingsKey::operator=(SettingsKey&& other) noexcept {
    if (this != &other) {
        // The old handle is closed before the other's is taken, so none leaks. The self-move check
        // keeps a handle from being closed and then kept.
        if (handle_ != nullptr) {
            RegCloseKey(handle_);
        }
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        createdNew_ = other.createdNew_;
    }
    return *this;
}

SettingsKey::~SettingsKey() {
    if (handle_ != nullptr) {
        RegCloseKey(handle_);
    }
}

// Sizes are in bytes. The first pass offers one unit; the query then answers ERROR_MORE_DATA with
// the size it needs. For "abc" stored with its NUL, that is 8 bytes, so the next pass offers 5
// units (10 bytes) and succeeds with a size of 8.
std::optional<std::string> SettingsKey::ReadText(const std::string& name) const {
    const std::u16string wideName = Wide(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    std::u16string data;
    LSTATUS status = ERROR_MORE_DATA;
    // Retried, since another process may lengthen the value between two calls.
    while (status == ERROR_MORE_DATA) {
        data.assign(size / 2 + 1, u'\0');
        size = static_cast<DWORD>(data.size() * sizeof(char16_t));
        status = RegQueryValueExW(handle_, wideName.c_str(), nullptr, &type,
                                  reinterpret_cast<LPBYTE>(data.data()), &size);
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        ThrowStoreError(status, path_, "read");
    }
    const std::string notText = "The setting \"" + name + "\" in \"" + KeyText(path_) + "\" ";
    // An odd byte count cannot be UTF-16. REG_EXPAND_SZ is accepted, but its text is used as it
    // is, without expansion.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size % 2 != 0) {
        throw MailError(ErrorKind::Invalid, notText + "is not a text (REG_SZ) value.");
    }
    // Only one terminating NUL is dropped, so a value stored without one reads the same way. Any
    // other NUL left in the text is refused below.
    data.resize(size / 2);
    if (!data.empty() && data.back() == u'\0') {
        data.pop_back();
    }
    std::optional<std::string> text;
    if (data.find(u'\0') == std::u16string::npos) {
        text = Narrow(data);
    }
    if (!text) {
        throw MailError(ErrorKind::Invalid,
                        notText + "holds a NUL or an unpaired surrogate, which no setting may.");
    }
    return text;
}

void SettingsKey::WriteText(const std::string& name, std::string_view text) {
    // The terminating NUL is written and counted in the size, as REG_SZ values hold it; ReadText
    // removes it again.
    std::u16string data = Wide(text);
    data.push_back(u'\0');
    const LSTATUS status = RegSetValueExW(handle_, Wide(name).c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.data()),
                                          static_cast<DWORD>(data.size() * sizeof(char16_t)));
    if (status != ERROR_SUCCESS) {
        ThrowStoreError(status, path_, "changed");
    }
}

// Returns false when the value did not exist, true when it was removed.
bool SettingsKey::DeleteValue(const std::string& name) {
    const LSTATUS status = RegDeleteValueW(handle_, Wide(name).c_str());
    if (status == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (status != ERROR_SUCCESS) {
        ThrowStoreError(status, path_, "changed");
    }
    return true;
}

std::vector<std::string> SettingsKey::SubkeyNames() const {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[keyNameCapacity];
        // The length goes in as the capacity in characters and comes back as the name's length
        // without its NUL.
        DWORD length = keyNameCapacity;
        const LSTATUS status =
            RegEnumKeyExW(handle_, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        if (status != ERROR_SUCCESS) {
            ThrowStoreError(status, path_, "read");
        }
        // Key names never hold unpaired surrogates, so the conversion cannot fail.
        names.push_back(Narrow(std::u16string_view(name, length)).value_or(std::string()));
    }
}

// Returns false when the subkey did not exist, true when it was removed; any other failure throws.
bool SettingsKey::DeleteSubkey(const std::string& name) {
    const LSTATUS status = RegDeleteKeyW(handle_, Wide(name).c_str());
    if (status == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (status != ERROR_SUCCESS) {
        ThrowStoreError(status, path_, "changed");
    }
    return true;
}

} // namespace mailsystem
