// The library's exceptions and the routines that raise them.
//
// Every failure travels as a heap object of the CException tree, thrown as a pointer,
// caught as CException*, reported and then deleted by the catcher, which takes ownership
// at once (ownedexception.h):
//
//     try { ... } catch (CException* caught) { ReportAndDelete(caught); }
//
// The "throw-or-report" routines (GenerateInternalError, GenerateLastError,
// GenerateComError, GenerateCheck) throw only while some code on the thread is ready to
// catch (the thread's NoCatcher mark is clear) and ThrowExceptions is on; otherwise they
// show the exception's text at once through ShowInternalError and return, so code after a
// failed check must be prepared to go on. Static initialization marks its thread as having
// no catcher; the program's entry routine clears the mark while it runs the application.
#pragma once

#include <cstdint>

#include "alloc.h"
#include "platform/com.h"
#include "platform/errors.h"

// The raising routines and the check macros come before the string, whose own header
// uses them.
namespace TObj {

class CMessage;
class CUnicodeString;

// The kinds of internal error: a failed assertion or presumption, each also with the
// system error code that came with it. The values are those the kinds are known by.
enum class TInternalErrorKind : int32_t {
    Assertion = 0,
    AssertionWithCode = 1,
    Presumption = 2,
    PresumptionWithCode = 3,
};

// --- Raising routines -----------------------------------------------------------------

// Throw-or-report, stop mode AssertStopMode. detail is %1 and expression %0 of the shown
// text; errorCode is used by the kinds with a code.
void GenerateInternalError(TInternalErrorKind kind, const char16_t* detail,
                           const char16_t* expression, const char16_t* file, int32_t line,
                           uint32_t errorCode);
// Throw-or-report, stop mode ErrorStopMode.
void GenerateLastError(uint32_t win32Error);
// Throw-or-report with the thread's current COM error information; ErrorStopMode.
void GenerateComError(HRESULT hr);
// Throw-or-report of a named message with two parameters; ErrorStopMode.
void GenerateCheck(const CMessage& message, const char16_t* param0 = u"",
                   const char16_t* param1 = u"");
// These always throw. ThrowComException takes its own reference to errorInfo.
[[noreturn]] void ThrowComException(HRESULT hr, IErrorInfo* errorInfo);
[[noreturn]] void GenerateMemoryError();
[[noreturn]] void GenerateAbort();
[[noreturn]] void ThrowFileException(uint32_t win32Error, const CUnicodeString& fileName);
[[noreturn]] void ThrowFileErrorCode(uint32_t fileErrorCode, const CUnicodeString& fileName);

// Shows an error at once (stop icon, system modal) and marks the thread ErrorReported. A
// second report while one is under way on the thread ends the process.
void ShowInternalError(const CUnicodeString& text);

// The Win32 error code's file error code (0 for 0, which is also an internal error).
uint32_t FileErrorFromWin32(uint32_t win32Error);
// The system's text for a Win32 error code, as the system gives it.
CUnicodeString GetSystemErrorText(uint32_t win32Error);

} // namespace TObj

// Checks a precondition. Each source file defines `constexpr char16_t SourceName[]` with
// the name that its internal errors report (the file name without extension).
#define TOBJ_ASSERT(condition)                                                                     \
    ((condition) ? void()                                                                          \
                 : ::TObj::GenerateInternalError(::TObj::TInternalErrorKind::Assertion, u"", u"",  \
                                                 SourceName, __LINE__, 0))

// The same, reporting a fixed line: where a check's line is part of what users see.
#define TOBJ_ASSERT_AT(condition, line)                                                            \
    ((condition) ? void()                                                                          \
                 : ::TObj::GenerateInternalError(::TObj::TInternalErrorKind::Assertion, u"", u"",  \
                                                 SourceName, line, 0))

// A failed system call: an assertion with the thread's last Win32 error.
#define TOBJ_ASSERT_LASTERROR(condition)                                                           \
    ((condition)                                                                                   \
         ? void()                                                                                  \
         : ::TObj::GenerateInternalError(::TObj::TInternalErrorKind::AssertionWithCode, u"", u"",  \
                                         SourceName, __LINE__, ::GetLastError()))

#include "unicodestring.h"

namespace TObj {

// Exceptions live on the runtime heap whichever manager is current where they are raised.
class CException : public CAllocatedOn<RuntimeHeap> {
public:
    CException() = default;
    CException(const CException&) = delete;
    CException& operator=(const CException&) = delete;
    virtual ~CException() = default;
    virtual CUnicodeString GetText() const = 0;
    // Shows GetText() in a plain OK box through the current message handler.
    virtual void Report();
};

// A named message with up to three parameters: the ordinary failure a user should see.
class CCheckException : public CException {
public:
    CCheckException(const CMessage& checkMessage, const CUnicodeString& text0,
                    const CUnicodeString& text1, const CUnicodeString& text2)
        : message(&checkMessage), param0(text0), param1(text1), param2(text2) {}
    CUnicodeString GetText() const override;

    const CMessage* message;
    CUnicodeString param0;
    CUnicodeString param1;
    CUnicodeString param2;
};

// Ends an operation silently: no text, no report.
class CUserException : public CException {
public:
    CUnicodeString GetText() const override;
    void Report() override;
};

// An internal error: a failed check of a precondition in the library's own code.
class CInternalError : public CException {
public:
    CInternalError(const char16_t* sourceFile, int32_t sourceLine, TInternalErrorKind errorKind,
                   uint32_t systemErrorCode)
        : file(sourceFile), line(sourceLine), kind(errorKind), errorCode(systemErrorCode) {}
    CUnicodeString GetText() const override;
    // OK/Cancel with a stop icon; Cancel aborts the process at once.
    void Report() override;

    const char16_t* file;
    int32_t line;
    TInternalErrorKind kind;
    uint32_t errorCode;
};

// A failed COM call; holds one reference to the error information (may be null).
class CCOMException : public CException {
public:
    // Takes over the caller's reference to errorInfo.
    CCOMException(HRESULT hr, IErrorInfo* info) : result(hr), errorInfo(info) {}
    ~CCOMException() override;
    CUnicodeString GetText() const override;

    HRESULT result;
    IErrorInfo* errorInfo;
};

// A failed system call with its Win32 error code.
class CLastErrorException : public CException {
public:
    explicit CLastErrorException(uint32_t code) : errorCode(code) {}
    CUnicodeString GetText() const override;

    uint32_t errorCode;
};

// Out of memory. Objects come from a fixed pool of 64, never from the heap, so raising
// one needs no memory; deleting one returns its slot.
class CMemoryException : public CException {
public:
    CUnicodeString GetText() const override;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void* object) noexcept;

private:
    friend void GenerateMemoryError();
    CMemoryException() = default;
};

// File error codes of CFileException.
enum FileErrorCode : uint32_t {
    FileErrorGeneric = 1,
    FileErrorNotFound = 2,
    FileErrorBadPath = 3,
    FileErrorTooManyOpenFiles = 4,
    FileErrorAccessDenied = 5,
    FileErrorInvalidFile = 6,
    FileErrorRemoveCurrentDir = 7,
    FileErrorDirectoryFull = 8,
    FileErrorBadSeek = 9,
    FileErrorHardIo = 10,
    FileErrorSharingViolation = 11,
    FileErrorLockViolation = 12,
    FileErrorDiskFull = 13,
    FileErrorEndOfFile = 14,
    FileErrorAlreadyExists = 15,
};

// A failed file operation: the Win32 error (0 when raised from a file error code), the
// file error code and the file's name.
class CFileException : public CException {
public:
    CFileException(uint32_t win32, uint32_t code, const CUnicodeString& name)
        : win32Error(win32), fileErrorCode(code), fileName(name) {}
    CUnicodeString GetText() const override;

    uint32_t win32Error;
    uint32_t fileErrorCode;
    CUnicodeString fileName;
};

// --- State ------------------------------------------------------------------------------

// Per-thread marks, zero on a thread's first use.
struct CErrorState {
    bool reportingError = false; // a report is being shown on this thread
};
struct CCatchState {
    bool errorReported = false; // an internal error was shown here instead of thrown
    bool noCatcher = false;     // no code on this thread is ready to catch
};
CErrorState& GetErrorState() noexcept;
CCatchState& GetCatchState() noexcept;

// Whether raising routines may throw at all (on from the start).
bool GetThrowExceptions() noexcept;
void SetThrowExceptions(bool throwExceptions) noexcept;

// Whether a raising routine breaks into the debugger first: the user settings
// AssertStopMode (default Debug) and ErrorStopMode (default Never), "Always", "Never" or
// "Debug" in any case, each read once per process.
enum TStopMode : int32_t { StopNever = 1, StopDebug = 2, StopAlways = 3 };

} // namespace TObj
