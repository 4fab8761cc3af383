// A fresh folder for the file tests (tests/support/temporary_folder.h), and helpers to
// fill and read its files as raw bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "errors.h"
#include "owned_exception.h"
#include "temporary_folder.h"
#include "unicodestring.h"

class ScratchFiles {
    // First, so that it exists before `path` names it.
    TemporaryFolder scratch_;

public:
    std::filesystem::path Native(const std::string& name) const { return path / name; }
    // The path of name as the library takes it.
    TObj::CUnicodeString Path(const std::string& name) const {
        const std::u16string text = Native(name).u16string();
        return TObj::CUnicodeString(text.c_str());
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Native(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream file(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    void MakeReadOnly(const std::string& name) const {
        std::filesystem::permissions(Native(name),
                                     std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                                     std::filesystem::perm_options::remove);
    }

    const std::filesystem::path path = scratch_.Path();
};

inline std::u16string U16(const TObj::CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// The exception of one class thrown by a callable, or null.
template <class Exception, class Callable>
std::unique_ptr<Exception> CatchAs(Callable&& callable) {
    TObj::OwnedException exception = CatchException(callable);
    auto* typed = dynamic_cast<Exception*>(exception.get());
    if (typed == nullptr) {
        return nullptr;
    }
    exception.release();
    return std::unique_ptr<Exception>(typed);
}
