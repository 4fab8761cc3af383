// CRegistryKey: a key of the settings store opened for reading or for writing.
#include "registrykey.h"

#include "errors.h"
#include "message.h"

namespace TObj {

namespace {

constexpr char16_t SourceName[] = u"registrykey";

const CMessage ERR_CANT_WRITE_TO_REGISTRY(u"ERR_CANT_WRITE_TO_REGISTRY");
// The failures of settings kept in an initialization file instead of the registry. This
// program keeps none there, but the library registers them so that the message dumps list
// every name it may ask the resource modules for.
const CMessage ERR_CANT_WRITE_TO_SETUP(u"ERR_CANT_WRITE_TO_SETUP");
const CMessage ERR_BAD_INI_FILE(u"ERR_BAD_INI_FILE");

// Every key is opened in the 64-bit view.
constexpr REGSAM ReadAccess = KEY_READ | KEY_WOW64_64KEY;              // 0x20119
constexpr REGSAM WriteAccess = KEY_READ | KEY_WRITE | KEY_WOW64_64KEY; // 0x2011F

struct CRootName {
    HKEY root;
    const char16_t* name;
};

// The name a key's messages show for its root; empty for a handle that is no root.
const char16_t* RootName(HKEY root) {
    static const CRootName rootNames[] = {
        {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT"},
        {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER"},
        {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE"},
        {HKEY_USERS, u"HKEY_USERS"},
        {HKEY_PERFORMANCE_DATA, u"HKEY_PERFORMANCE_DATA"},
        {HKEY_PERFORMANCE_TEXT, u"HKEY_PERFORMANCE_TEXT"},
        {HKEY_PERFORMANCE_NLSTEXT, u"HKEY_PERFORMANCE_NLSTEXT"},
        {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG"},
        {HKEY_DYN_DATA, u"HKEY_DYN_DATA"},
    };
    for (const CRootName& entry : rootNames) {
        if (entry.root == root) {
            return entry.name;
        }
    }
    return u"";
}

// The raising routine may report instead of throwing; the caller then goes on without
// writing.
void RaiseCantWrite(const CUnicodeString& name) {
    GenerateCheck(ERR_CANT_WRITE_TO_REGISTRY, name.GetString());
}

} // namespace

CRegistryKey::~CRegistryKey() {
    Close();
}

bool CRegistryKey::Open(HKEY root, const char16_t* subKey, int32_t mode) {
    TOBJ_ASSERT_AT(key_ == nullptr, 89);
    TOBJ_ASSERT_AT(mode_ == ModeClosed, 90);
    TOBJ_ASSERT_AT(subKey != nullptr, 91);
    // When the checks above report instead of throwing, the open goes on without leaking
    // the key held before.
    Close();
    if (subKey == nullptr) {
        subKey = u"";
    }
    mode_ = mode;
    view_ = 0;
    fullName_ = RootName(root);
    if (*subKey != 0) {
        fullName_ += u'\\';
        fullName_ += subKey;
    }
    LSTATUS result = ERROR_SUCCESS;
    HKEY opened = nullptr;
    if (mode == ModeRead) {
        result = RegOpenKeyExW(root, subKey, 0, ReadAccess, &opened);
    } else if (mode == ModeWrite && *subKey != 0) {
        result = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, WriteAccess,
                                 nullptr, &opened, nullptr);
    } else if (mode == ModeWrite) {
        result = RegOpenKeyExW(root, subKey, 0, WriteAccess, &opened);
    } else {
        TOBJ_ASSERT_AT(false, 123);
    }
    SetLastError(static_cast<DWORD>(result));
    key_ = result == ERROR_SUCCESS ? opened : nullptr;
    return key_ != nullptr;
}

void CRegistryKey::Close() {
    mode_ = ModeClosed;
    HKEY key = key_;
    key_ = nullptr;
    if (fullName_.IsShared()) {
        fullName_.Empty();
    } else {
        fullName_.SetLength(0);
    }
    if (key != nullptr) {
        SetLastError(static_cast<DWORD>(RegCloseKey(key)));
    }
}

uint32_t CRegistryKey::GetValueType(const char16_t* name) {
    TOBJ_ASSERT_AT(mode_ != ModeClosed, 216);
    TOBJ_ASSERT_AT(name != nullptr, 217);
    if (key_ == nullptr) {
        return 0;
    }
    DWORD type = 0;
    const LSTATUS result = RegQueryValueExW(key_, name, nullptr, &type, nullptr, nullptr);
    return result == ERROR_SUCCESS || result == ERROR_MORE_DATA ? type : 0;
}

uint32_t CRegistryKey::GetValueSize(const char16_t* name) {
    TOBJ_ASSERT_AT(mode_ != ModeClosed, 233);
    TOBJ_ASSERT_AT(name != nullptr, 234);
    if (key_ == nullptr) {
        return 0;
    }
    DWORD size = 0;
    const LSTATUS result = RegQueryValueExW(key_, name, nullptr, nullptr, nullptr, &size);
    return result == ERROR_SUCCESS || result == ERROR_MORE_DATA ? size : 0;
}

int32_t CRegistryKey::GetBinaryValue(const char16_t* name, void* buffer, int32_t size) {
    TOBJ_ASSERT_AT(mode_ != ModeClosed, 247);
    TOBJ_ASSERT_AT(name != nullptr, 248);
    TOBJ_ASSERT_AT(size >= 0, 249);
    TOBJ_ASSERT_AT(buffer != nullptr || size == 0, 250);
    if (key_ == nullptr || size < 0 || (buffer == nullptr && size != 0)) {
        return 0;
    }
    DWORD read = static_cast<DWORD>(size);
    const LSTATUS result =
        RegQueryValueExW(key_, name, nullptr, nullptr, static_cast<LPBYTE>(buffer), &read);
    return result == ERROR_SUCCESS ? static_cast<int32_t>(read) : 0;
}

CUnicodeString CRegistryKey::GetStringValue(const char16_t* name, const char16_t* defaultText) {
    TOBJ_ASSERT_AT(mode_ != ModeClosed, 263);
    TOBJ_ASSERT_AT(name != nullptr && defaultText != nullptr, 264);
    const CUnicodeString fallback(defaultText != nullptr ? defaultText : u"");
    if (key_ == nullptr || name == nullptr) {
        return fallback;
    }
    const uint32_t type = GetValueType(name);
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return fallback;
    }
    // A size beyond what a string can hold is treated like any other unusable size.
    const uint32_t size = GetValueSize(name);
    if (size == 0 || size % 2 != 0 || size > 0x7FFFFFFE) {
        return fallback;
    }
    const int32_t length = static_cast<int32_t>(size / 2);
    CUnicodeString text;
    char16_t* characters = text.GetBuffer(length);
    // The value may have changed since its size was taken: only a read of exactly that
    // size is trusted.
    if (GetBinaryValue(name, characters, static_cast<int32_t>(size)) !=
        static_cast<int32_t>(size)) {
        return fallback;
    }
    text.SetLength(characters[length - 1] == 0 ? length - 1 : length);
    return text;
}

void CRegistryKey::SetValue(const char16_t* name, uint32_t type, const void* data, uint32_t size) {
    TOBJ_ASSERT_AT(data != nullptr, 301);
    TOBJ_ASSERT_AT(mode_ == ModeWrite, 302);
    if (key_ == nullptr) {
        RaiseCantWrite(fullName_);
        return;
    }
    const LSTATUS result =
        RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size);
    if (result != ERROR_SUCCESS) {
        RaiseCantWrite(fullName_ + u"\\" + (name != nullptr ? name : u""));
    }
}

void CRegistryKey::SetStringValue(const char16_t* name, const char16_t* text) {
    TOBJ_ASSERT_AT(text != nullptr, 311);
    if (text == nullptr) {
        return;
    }
    const CUnicodeString value(text);
    SetValue(name, REG_SZ, value.GetString(),
             static_cast<uint32_t>(value.GetLength() + 1) * sizeof(char16_t));
}

} // namespace TObj
