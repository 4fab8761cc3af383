#include "ConsoleTools.h"

#include <iterator>

using TObj::CUnicodeString;

namespace {

// The code under which the compiler's runtime raises language exceptions on the original
// platform; such events belong to their own handlers, never to the translation.
constexpr DWORD languageExceptionCode = 0xE06D7363;

struct ExceptionText {
    DWORD code;
    const char16_t* text;
};

constexpr ExceptionText exceptionTexts[] = {
    {0x80000001, u"Guard page exception. A page of memory that marks the end of a data "
                 u"structure, such as a stack or an array, has been accessed."},
    {0x80000002, u"Alignment fault. A datatype misalignment was detected in a load or store "
                 u"instruction."},
    {0x80000003, u"Breakpoint. A hard-coded breakpoint has been reached."},
    {0x80000004, u"Single step. A single step or trace operation has just been completed."},
    {0xC0000005, u"Access violation. The instruction referenced memory that could not be "
                 u"accessed."},
    {0xC0000006, u"In-page error. The instruction referenced memory but required data were "
                 u"not placed into memory because of an I/O error."},
    {0xC0000008, u"An invalid handle was specified."},
    {0xC0000017, u"Not enough memory. Not enough virtual memory or paging file quota is "
                 u"available to complete the specified operation."},
    {0xC000001D, u"Illegal instruction. An attempt was made to execute an illegal "
                 u"instruction."},
    {0xC0000025, u"Noncontinuable exception. Windows cannot continue from this exception."},
    {0xC0000026, u"An invalid exception disposition was returned by an exception handler."},
    {0xC000008C, u"Array bounds exceeded."},
    {0xC000008D, u"Floating-point denormal operand."},
    {0xC000008E, u"Floating-point division by zero."},
    {0xC000008F, u"Floating-point inexact result."},
    {0xC0000090, u"Floating-point invalid operation."},
    {0xC0000091, u"Floating-point overflow."},
    {0xC0000092, u"Floating-point stack check."},
    {0xC0000093, u"Floating-point underflow."},
    {0xC0000094, u"Integer division by zero."},
    {0xC0000095, u"Integer overflow."},
    {0xC0000096, u"Privileged instruction."},
    {0xC00000FD, u"Stack overflow. A new guard page for the stack cannot be created."},
    {languageExceptionCode, u"Microsoft C++ exception."},
};

const char16_t* FindExceptionText(DWORD code) {
    for (const ExceptionText& entry : exceptionTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

bool IsTranslated(DWORD code) {
    const bool errorSeverity = (code & 0xC0000000) == 0xC0000000;
    return errorSeverity && code != EXCEPTION_BREAKPOINT && code != languageExceptionCode;
}

CUnicodeString AccessViolationText(const EXCEPTION_RECORD& record) {
    return CUnicodeString::Format(
        u"Access violation. The instruction at %s referenced memory at %s.The memory could "
        u"not be %s.",
        CUnicodeString::DescribeAddress(record.ExceptionAddress),
        CUnicodeString::DescribeAddress(
            reinterpret_cast<const void*>(record.ExceptionInformation[1])),
        record.ExceptionInformation[0] != 0 ? u"written" : u"read");
}

} // namespace

namespace Console {

LONG SehExceptionFilter(EXCEPTION_POINTERS* pointers, EXCEPTION_RECORD* recordCopy) {
    *recordCopy = *pointers->ExceptionRecord;
    if (!IsTranslated(recordCopy->ExceptionCode)) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    // Clearing the status flags cannot raise here: the platform's _clearfp only reads and
    // resets the floating-point status word.
    _clearfp();
    return EXCEPTION_EXECUTE_HANDLER;
}

void ThrowSehException(const EXCEPTION_RECORD* record) {
    throw new CSehException(GetSehExceptionText(*record));
}

CUnicodeString GetSehExceptionText(const EXCEPTION_RECORD& record) {
    if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
        return AccessViolationText(record);
    }
    const char16_t* known = FindExceptionText(record.ExceptionCode);
    CUnicodeString text = known != nullptr ? CUnicodeString(known)
                                           : CUnicodeString::Format(u"Unknown exception 0x%08X.",
                                                                    record.ExceptionCode);
    text += CUnicodeString::Format(u"\nException address: %s",
                                   CUnicodeString::DescribeAddress(record.ExceptionAddress));
    if (record.NumberParameters > 0) {
        text += u"\n\nException has following parameters:";
    }
    const DWORD count = record.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                            ? record.NumberParameters
                            : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < count; ++i) {
        text += CUnicodeString::Format(u"\n\t0x%08X",
                                       static_cast<DWORD>(record.ExceptionInformation[i]));
    }
    return text;
}

} // namespace Console
