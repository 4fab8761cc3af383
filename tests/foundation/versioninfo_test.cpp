/*
 * Checks that CVersionInfo reads the version block of the module built for these tests, whose path
 * comes from VERSIONINFO_MODULE_PATH, and answers GetString and GetFixedInfo from it. Each test
 * loads either that module or a path that has no block, then queries; the last test shows that a
 * failed Load leaves the earlier block in place and only Clear drops it.
 */
#include "versioninfo.h"

#include <gtest/gtest.h>

using TObj::CUnicodeString;
using TObj::CVersionInfo;

namespace {

// The empty u"" literal next to the macro's plain literal makes the whole path a UTF-16 literal.
const CUnicodeString ModulePath(u"" VERSIONINFO_MODULE_PATH);
const CUnicodeString MissingPath(u"/nonexistent-folder/no-such-module.so");

// Load's result is ignored; the tests judge loading only by what the queries return.
CVersionInfo LoadedModule() {
    CVersionInfo info;
    info.Load(ModulePath);
    return info;
}

TEST(VersionInfo, StringsComeFromTheFirstTranslationOnly) {
    const CVersionInfo info = LoadedModule();
    const CUnicodeString description = info.GetString(u"FileDescription");
    EXPECT_TRUE(description == u"Deutsche Beschreibung");
    // The stored terminating NUL is not part of the text.
    EXPECT_EQ(description.GetLength(), 21);
    EXPECT_TRUE(info.GetString(u"InternalName") == u"Modul");
    // A value found only under another translation still reads as empty, so lookups never fall
    // back to later translations.
    EXPECT_TRUE(info.GetString(u"OnlyInEnglish").IsEmpty());
    EXPECT_TRUE(info.GetString(u"NoSuchValue").IsEmpty());
    // A value stored empty and a missing value both come back empty.
    EXPECT_TRUE(info.GetString(u"Empty").IsEmpty());
}

TEST(VersionInfo, FixedInfoCarriesTheFileAndProductVersions) {
    const CVersionInfo info = LoadedModule();
    VS_FIXEDFILEINFO fixed{};
    ASSERT_TRUE(info.GetFixedInfo(fixed));
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00050000u);
    EXPECT_EQ(fixed.dwFileVersionLS, 82u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00050001u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00020003u);
    EXPECT_EQ(fixed.dwFileType, VFT_DLL);
}

TEST(VersionInfo, AFileWithoutABlockAnswersNothing) {
    CVersionInfo info;
    info.Load(MissingPath);
    VS_FIXEDFILEINFO fixed{};
    EXPECT_FALSE(info.GetFixedInfo(fixed));
    EXPECT_TRUE(info.GetString(u"FileDescription").IsEmpty());
}

TEST(VersionInfo, LoadKeepsTheBlockUntilCleared) {
    CVersionInfo info = LoadedModule();
    // Loading a missing file must not wipe the block that is already held.
    info.Load(MissingPath);
    EXPECT_TRUE(info.GetString(u"InternalName") == u"Modul");

    info.Clear();
    VS_FIXEDFILEINFO fixed{};
    EXPECT_FALSE(info.GetFixedInfo(fixed));
    EXPECT_TRUE(info.GetString(u"InternalName").IsEmpty());

    // Once cleared, the same object loads again as if new.
    info.Load(ModulePath);
    EXPECT_TRUE(info.GetFixedInfo(fixed));
    EXPECT_TRUE(info.GetString(u"InternalName") == u"Modul");
}

} // namespace
