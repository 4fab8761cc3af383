/*
 * Tests loading a module, resolving and calling an export, freeing and reloading, attaching a
 * handle loaded elsewhere, and the errors each misuse raises. The test module's start-up calls
 * DllToolsModuleLoaded, which counts starts in g_moduleStarts and flips the thread's noCatcher
 * mark. Tests can then check that Load leaves that mark as it found it. The module must not
 * already be loaded when ModuleStartUpCannotChangeTheCatcherMark runs, because its start-up would
 * not run again.
 */
#include "DllTools.h"

#include <gtest/gtest.h>

#include <string>

#include "owned_exception.h"
#include "row_name.h"

namespace {

using TObj::CDll;
using TObj::CDllFunction;
using TObj::CUnicodeString;

constexpr char16_t ModuleName[] = u"DllToolsModule.dll";

// Counts the calls of DllToolsModuleLoaded; a test compares it before and after a load to see
// whether the module's start-up ran.
int g_moduleStarts = 0;

std::u16string Str(const CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

} // namespace

// C linkage lets the module's weak reference bind to this definition.
extern "C" void DllToolsModuleLoaded();

// Called by the test module's start-up: it turns the loading thread's catcher mark over,
// as library code run by a module's initialisation may.
extern "C" void DllToolsModuleLoaded() {
    ++g_moduleStarts;
    TObj::GetCatchState().noCatcher = !TObj::GetCatchState().noCatcher;
}

namespace {

TEST(Dll, LoadsResolvesAndCallsAnExport) {
    CDll dll;
    dll.Load(ModuleName);
    ASSERT_TRUE(dll.IsLoaded());
    const std::u16string path = Str(dll.GetFileName());
    // GetFileName gives the absolute path of the file actually loaded, which differs from the name
    // that was asked for.
    EXPECT_EQ(path.front(), u'/');
    EXPECT_TRUE(path.ends_with(u"/libdlltoolsmodule.so")) << std::string(path.begin(), path.end());

    CDllFunction<int(int)> twice;
    EXPECT_TRUE(twice.IsEmpty());
    twice = dll.GetFunction(u"DllToolsModuleTwice");
    ASSERT_FALSE(twice.IsEmpty());
    EXPECT_EQ(twice(21), 42);
}

TEST(Dll, LoadsAgainAfterFree) {
    CDll dll;
    dll.Load(ModuleName);
    dll.Free();
    EXPECT_FALSE(dll.IsLoaded());
    dll.Free(); // an empty object has nothing to free

    dll.Load(ModuleName);
    CDllFunction<int(int)> twice;
    twice = dll.GetFunction(u"DllToolsModuleTwice");
    EXPECT_EQ(twice(5), 10);
}

TEST(Dll, ModuleStartUpCannotChangeTheCatcherMark) {
    // The start-up runs only on a first load, so a copy left loaded by another test would make the
    // count check meaningless.
    ASSERT_EQ(GetModuleHandleW(ModuleName), nullptr) << "another test left the module loaded";
    const int startsBefore = g_moduleStarts;
    CDll dll;
    dll.Load(ModuleName);
    ASSERT_EQ(g_moduleStarts, startsBefore + 1);
    // The start-up flipped noCatcher, yet it must read false afterwards, so Load puts the mark
    // back.
    EXPECT_FALSE(TObj::GetCatchState().noCatcher);
}

TEST(Dll, MissingModuleRaisesTheSystemErrorAndStaysEmpty) {
    CDll dll;
    auto exception = CatchException([&] { dll.Load(u"NoSuchModuleAnywhere.dll"); });
    auto* lastError = dynamic_cast<TObj::CLastErrorException*>(exception.get());
    ASSERT_NE(lastError, nullptr);
    // The failure keeps the system error code, and the object stays empty, so it can load again
    // below.
    EXPECT_EQ(lastError->errorCode, ERROR_MOD_NOT_FOUND);
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_FALSE(TObj::GetCatchState().noCatcher);

    dll.Load(ModuleName);
    EXPECT_TRUE(dll.IsLoaded());
}

TEST(Dll, MissingExportNamesModulePathAndFunction) {
    CDll dll;
    dll.Load(ModuleName);
    auto exception = CatchException([&] { dll.GetFunction(u"NoSuchExport"); });
    ASSERT_NE(dynamic_cast<TObj::CCheckException*>(exception.get()), nullptr);
    EXPECT_EQ(Str(exception->GetText()),
              u"Cannot load DLL " + Str(dll.GetFileName()) + u" (NoSuchExport).\n");
    EXPECT_TRUE(dll.IsLoaded());
}

TEST(Dll, BorrowedHandleIsForgottenNotFreed) {
    // Loaded behind the library's back, so the module's start-up turns the mark over.
    const TObj::CCatchState catchState = TObj::GetCatchState();
    HMODULE module = LoadLibraryExW(ModuleName, nullptr, 0);
    // Restoring the saved state undoes the start-up's flip, because no library Load is involved
    // here to do it.
    TObj::GetCatchState() = catchState;
    ASSERT_NE(module, nullptr);
    {
        CDll dll;
        // Attach takes over the handle without a load of its own, so Free only forgets it.
        dll.Attach(module);
        EXPECT_TRUE(dll.IsLoaded());
        dll.Free();
        EXPECT_FALSE(dll.IsLoaded());
    }
    // The one load above is still there to undo, and only one.
    EXPECT_TRUE(FreeLibrary(module));
    // The second FreeLibrary fails, which shows that CDll's Free released no reference.
    EXPECT_FALSE(FreeLibrary(module));
}

struct MisuseRow {
    const char* name;
    void (*misuse)();
    const char16_t* source;
    int32_t line;
};

class DllMisuse : public testing::TestWithParam<MisuseRow> {};

TEST_P(DllMisuse, IsAnInternalErrorAtItsLine) {
    // The expected source name and line are compared exactly, including the letter case of the
    // name.
    auto error = CatchInternalError(GetParam().misuse);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), GetParam().source);
    EXPECT_EQ(error->line, GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DllMisuse,
    testing::Values(MisuseRow{"load-twice",
                              [] {
                                  CDll dll;
                                  dll.Load(ModuleName);
                                  dll.Load(ModuleName);
                              },
                              u"dlltools", 34},
                    MisuseRow{"file-name-of-empty", [] { CDll().GetFileName(); }, u"dlltools", 81},
                    MisuseRow{"function-of-empty", [] { CDll().GetFunction(u"Any"); }, u"dlltools",
                              87},
                    MisuseRow{"empty-function-handed-out", [] { CDllFunction<int(int)>().Get(); },
                              u"DllTools", 113}),
    RowName());

} // namespace
