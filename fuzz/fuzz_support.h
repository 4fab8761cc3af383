// What the foundation's fuzz targets share: the property check that stops the run, UTF-16
// text from input bytes, the exceptions the library throws as pointers, and one scratch
// folder per process so that no input pays for creating and removing a folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "errors.h"
#include "message.h"
#include "ownedexception.h"
#include "platform/process.h"
#include "unicodestring.h"

namespace fuzz {

inline void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Input bytes as UTF-16 units, two bytes (low first) per unit; an odd last byte is dropped.
inline std::u16string Units(const uint8_t* data, size_t size) {
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return units;
}

inline std::u16string Str(const TObj::CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// The library's string of text, NUL characters included.
inline TObj::CUnicodeString Text(const std::u16string& text) {
    TObj::CUnicodeString result;
    result.Append(text.data(), static_cast<int32_t>(text.size()));
    return result;
}

// Runs callable and takes ownership of the library exception it throws, or gives null.
template <class Callable>
TObj::OwnedException CatchException(Callable&& callable) {
    try {
        callable();
    } catch (TObj::CException* caught) {
        return TObj::TakeOwnership(caught);
    }
    return nullptr;
}

// Whether exception is the check exception of the named message.
inline bool IsCheck(const TObj::CException* exception, const std::u16string& messageName) {
    const auto* check = dynamic_cast<const TObj::CCheckException*>(exception);
    return check != nullptr && std::u16string(check->message->GetName()) == messageName;
}

// A folder of the process's own under the temporary folder, removed with its content when
// the process ends normally.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& target) {
        path_ = std::filesystem::temp_directory_path() /
                (target + "-fuzz-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directory(path_);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    // The full path of name inside the folder, as the library takes paths.
    TObj::CUnicodeString Path(const std::string& name) const {
        return Text((path_ / name).u16string());
    }

    const std::filesystem::path& Native() const { return path_; }

    // Moves the settings store into the folder, so that what the library reads there (its
    // message log switch, for one) is the empty store, not the user's.
    void HoldSettingsStore() const { setenv("POSTLANE_REGISTRY", path_.c_str(), 1); }

private:
    std::filesystem::path path_;
};

// The library throws its failures instead of showing them only where a caller is ready
// to catch; every target is.
inline void AllowLibraryExceptions() {
    TObj::GetCatchState().noCatcher = false;
}

} // namespace fuzz
