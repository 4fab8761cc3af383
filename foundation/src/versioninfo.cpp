#include "versioninfo.h"

#include <cstring>

#include "errors.h"

namespace TObj {

namespace {
constexpr char16_t SourceName[] = u"versioninfo";

// The reported lines of the two internal errors are part of what users see, so they are
// fixed rather than taken from where the checks happen to sit in this file.
constexpr int32_t ReadFailureLine = 80;
constexpr int32_t PathFormatFailureLine = 105;

// Room for "\StringFileInfo\" with the translation and its closing separator.
constexpr int32_t TranslationPathCapacity = 256;
} // namespace

void CVersionInfo::Load(const CUnicodeString& fileName) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(fileName.GetString(), &handle);
    if (size == 0) {
        return;
    }
    isLoaded_ = 1;
    block_.SetSize(static_cast<int32_t>(size));
    TOBJ_ASSERT_AT(GetFileVersionInfoW(fileName.GetString(), handle, size, block_.GetData()),
                   ReadFailureLine);
}

void CVersionInfo::Clear() noexcept {
    block_.RemoveAll();
    isLoaded_ = 0;
}

bool CVersionInfo::QueryValue(const char16_t* path, const void*& value, uint32_t& length) const {
    if (block_.IsEmpty()) {
        return false;
    }
    LPVOID found = nullptr;
    UINT foundLength = 0;
    if (!VerQueryValueW(block_.GetData(), path, &found, &foundLength) || foundLength == 0 ||
        found == nullptr) {
        return false;
    }
    value = found;
    length = foundLength;
    return true;
}

CUnicodeString CVersionInfo::GetString(const CUnicodeString& valueName) const {
    if (isLoaded_ == 0) {
        return {};
    }
    const void* translation = nullptr;
    uint32_t length = 0;
    if (!QueryValue(u"\\VarFileInfo\\Translation", translation, length) ||
        length < 2 * sizeof(uint16_t)) {
        return {};
    }
    uint16_t languageAndCodePage[2];
    std::memcpy(languageAndCodePage, translation, sizeof(languageAndCodePage));
    const uint32_t key =
        static_cast<uint32_t>(languageAndCodePage[0]) * 65536u + languageAndCodePage[1];

    CUnicodeString path = CUnicodeString::Format(u"\\StringFileInfo\\%08lx\\", key);
    TOBJ_ASSERT_AT(path.GetLength() < TranslationPathCapacity, PathFormatFailureLine);
    path += valueName;

    const void* text = nullptr;
    if (!QueryValue(path.GetString(), text, length)) {
        return {};
    }
    // The reported length counts the terminating NUL; the text ends at its first NUL.
    return CUnicodeString::FromFixedBuffer(static_cast<const char16_t*>(text),
                                           static_cast<int32_t>(length));
}

bool CVersionInfo::GetFixedInfo(VS_FIXEDFILEINFO& info) const {
    const void* fixed = nullptr;
    uint32_t length = 0;
    if (!QueryValue(u"\\", fixed, length)) {
        return false;
    }
    std::memcpy(&info, fixed, length < sizeof(info) ? length : sizeof(info));
    return true;
}

} // namespace TObj
