/*
 * Loads, attaches and frees a module handle for CDll and looks up exported functions in it. Load
 * makes the object the module's owner, so Free, which the destructor also runs, releases it;
 * Attach stores a handle without ownership, so Free only forgets it. Load failures from lack of
 * memory go to GenerateMemoryError and other load failures to GenerateLastError; a missing export
 * is an ERR_CANT_LOAD_DLL check, and use of an empty object is an internal error reported under a
 * fixed line.
 */
#include "DllTools.h"

#include "filesystem.h"
#include "message.h"

namespace TObj {

namespace {
constexpr char16_t SourceName[] = u"dlltools";
// The holder's checks report the name of the header that defines it.
constexpr char16_t FunctionSourceName[] = u"DllTools";

// The reported lines are part of what users see, so they are fixed rather than taken from
// where the checks happen to sit in this file.
constexpr int32_t LoadTwiceLine = 34;
constexpr int32_t InvalidOwnerLine = 73;
constexpr int32_t FileNameOfEmptyLine = 81;
constexpr int32_t FunctionOfEmptyLine = 87;
constexpr int32_t EmptyFunctionLine = 113;

const CMessage ERR_CANT_LOAD_DLL(u"ERR_CANT_LOAD_DLL");

} // namespace

// Whatever happens to the thread's noCatcher mark during the load is undone. The load's error code
// is read at once and set again, so the caller's GetLastError still sees the load's failure after
// the mark is restored.
HMODULE LoadModuleKeepingCatcherMark(const CUnicodeString& fileName) {
    const bool noCatcher = GetCatchState().noCatcher;
    HMODULE module = LoadLibraryExW(fileName.GetString(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD error = GetLastError();
    GetCatchState().noCatcher = noCatcher;
    SetLastError(error);
    return module;
}

CDll::~CDll() {
    Free();
}

void CDll::Load(const CUnicodeString& name) {
    TOBJ_ASSERT_AT(module_ == nullptr, LoadTwiceLine);
    // Set before the load, so it stays 1 even on failure; module_ is then null, and Free does
    // nothing.
    isOwner = 1;
    module_ = LoadModuleKeepingCatcherMark(name);
    if (module_ == nullptr) {
        const DWORD error = GetLastError();
        if (error == ERROR_NOT_ENOUGH_MEMORY) {
            GenerateMemoryError();
        }
        GenerateLastError(error);
    }
}

void CDll::Free() {
    if (module_ != nullptr) {
        if (isOwner == 1) {
            FreeLibrary(module_);
        } else {
            // An owner mark other than 0 or 1 is reported, and the handle is dropped without being
            // freed.
            TOBJ_ASSERT_AT(isOwner == 0, InvalidOwnerLine);
        }
    }
    module_ = nullptr;
}

void CDll::Attach(HMODULE module) {
    TOBJ_ASSERT(module_ == nullptr);
    module_ = module;
    isOwner = 0;
}

CUnicodeString CDll::GetFileName() const {
    if (module_ == nullptr) {
        GenerateInternalError(TInternalErrorKind::Assertion, u"", u"", SourceName,
                              FileNameOfEmptyLine, 0);
        return {};
    }
    return GetModuleFilePath(module_);
}

FARPROC CDll::GetFunction(const CUnicodeString& name) const {
    if (module_ == nullptr) {
        GenerateInternalError(TInternalErrorKind::Assertion, u"", u"", SourceName,
                              FunctionOfEmptyLine, 0);
        return nullptr;
    }
    // GetProcAddress takes a narrow name, so the name is converted to ANSI first; a failure names
    // both the module's path and the function, as "path (name)".
    const FARPROC address = GetProcAddress(module_, CAnsiString::FromUnicode(name).GetString());
    if (address == nullptr) {
        const CUnicodeString description = CUnicodeString::Format(u"%s (%s)", GetFileName(), name);
        GenerateCheck(ERR_CANT_LOAD_DLL, description.GetString(), u"");
    }
    return address;
}

void ReportEmptyDllFunction() {
    GenerateInternalError(TInternalErrorKind::Assertion, u"", u"", FunctionSourceName,
                          EmptyFunctionLine, 0);
}

} // namespace TObj
