// Raising the library's errors.
//
// Interim form: the out-of-memory error and internal errors with their source file and
// line, which the memory managers, the string and the containers need. The full exception
// tree (texts, reports, stop modes, the memory-exception pool) replaces the bodies of
// these routines without changing how code calls them.
#pragma once

#include <cstdint>

#include "alloc.h"
#include "platform/errors.h"

namespace TObj {

// Exceptions live on the runtime heap whichever manager is current where they are raised.
class CException : public CAllocatedOn<RuntimeHeap> {
public:
    virtual ~CException() = default;
};

// An internal error: a failed check of a precondition in the library's own code.
class CInternalError : public CException {
public:
    CInternalError(const char16_t* sourceFile, int32_t sourceLine, int32_t errorKind,
                   uint32_t systemErrorCode)
        : file(sourceFile), line(sourceLine), kind(errorKind), errorCode(systemErrorCode) {}

    const char16_t* file;
    int32_t line;
    int32_t kind;
    uint32_t errorCode;
};

class CMemoryException : public CException {};

// Throws the library's out-of-memory exception. Never returns.
[[noreturn]] void GenerateMemoryError();

// Raises an internal error of a kind (0 assertion, 1 assertion with a system error code,
// 2 presumption, 3 presumption with a system error code) for the check at file and line.
// When no code on the thread is ready to catch, the error is shown at once and the call
// returns, so the caller must be prepared to go on after a failed check.
void GenerateInternalError(int32_t kind, const char16_t* detail, const char16_t* expression,
                           const char16_t* file, int32_t line, uint32_t errorCode);

} // namespace TObj

// Checks a precondition. Each source file defines `constexpr char16_t SourceName[]` with
// the name that its internal errors report (the file name without extension).
#define TOBJ_ASSERT(condition)                                                                     \
    ((condition) ? void() : ::TObj::GenerateInternalError(0, u"", u"", SourceName, __LINE__, 0))

// The same, reporting a fixed line: where a check's line is part of what users see.
#define TOBJ_ASSERT_AT(condition, line)                                                            \
    ((condition) ? void() : ::TObj::GenerateInternalError(0, u"", u"", SourceName, line, 0))

// A failed system call: kind 1 with the thread's last Win32 error.
#define TOBJ_ASSERT_LASTERROR(condition)                                                           \
    ((condition)                                                                                   \
         ? void()                                                                                  \
         : ::TObj::GenerateInternalError(1, u"", u"", SourceName, __LINE__, ::GetLastError()))
