// The library's loader and the executable's record, in a process whose library is not
// initialized (start-up itself is tested by running a program: startup_test.cpp).
#include "tarnobjects.h"

#include <gtest/gtest.h>

#include <string>

#include "owned_exception.h"

namespace {

using TObj::CUnicodeString;

std::u16string Text(const CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

TEST(LibraryLoader, LoadsByPathOnceCountedPerLoad) {
    const std::u16string path = std::u16string(u"" VERSIONINFO_MODULE_PATH);
    HMODULE first = TObj::LoadLibrary(CUnicodeString(path.c_str()));
    ASSERT_NE(first, nullptr);
    HMODULE second = TObj::LoadLibrary(CUnicodeString(path.c_str()));
    EXPECT_EQ(second, first);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), first);
    // Routines can be given to a module the loader counted, and to no other.
    TObj::SetModuleRoutines(first, nullptr, nullptr);
    EXPECT_NE(CatchInternalError(
                  [] { TObj::SetModuleRoutines(GetModuleHandleW(nullptr), nullptr, nullptr); }),
              nullptr);
}

TEST(LibraryLoader, MissingModuleGivesNullOrTheCheckWithTheSystemText) {
    EXPECT_EQ(TObj::LoadLibrary(u"NoSuchModuleAnywhere.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    auto exception = CatchException([] { TObj::LoadLibraryOrThrow(u"NoSuchModuleAnywhere.dll"); });
    ASSERT_NE(dynamic_cast<TObj::CCheckException*>(exception.get()), nullptr);
    EXPECT_EQ(Text(exception->GetText()), u"Cannot load DLL NoSuchModuleAnywhere.dll.\n" +
                                              Text(TObj::GetSystemErrorText(ERROR_FILE_NOT_FOUND)));
}

TEST(ExecutableRecord, SameHandleAgainIsFineAnotherIsAnInternalError) {
    EXPECT_EQ(CatchException([] { TObj::RecordExecutableModule(GetModuleHandleW(nullptr)); }),
              nullptr);
    auto error = CatchInternalError([] {
        TObj::RecordExecutableModule(reinterpret_cast<HMODULE>(&TObj::RecordExecutableModule));
    });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), u"tarnobjects");
}

} // namespace
