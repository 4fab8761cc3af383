/*
 * Carries the console framework's output and its translation of processor exceptions.
 * WriteToConsole takes a process-wide critical section and decides once per new standard-output
 * handle how text is encoded, with DecideOutput caching the choice in outputState. It then writes
 * through WriteConsoleW, as raw UTF-16 bytes, or in the console output code page, and
 * WriteAllBytes does the raw writing in bounded pieces. For translation, SehExceptionFilter copies
 * the record and picks which faults to take. ThrowSehException then throws a heap-allocated
 * CSehException whose text GetSehExceptionText builds from that copy.
 */
#include "ConsoleTools.h"

#include <algorithm>
#include <iterator>

#include "lockguard.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/sync.h"

using TObj::CUnicodeString;

namespace {

// The code under which the compiler's runtime raises language exceptions on the original
// platform; such events belong to their own handlers, never to the translation.
constexpr DWORD LanguageExceptionCode = 0xE06D7363;

struct ExceptionText {
    DWORD code;
    const char16_t* text;
};

// FindExceptionText searches this table linearly. Codes missing from it get the generic "Unknown
// exception" text with their hexadecimal value.
constexpr ExceptionText ExceptionTexts[] = {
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
    {LanguageExceptionCode, u"Microsoft C++ exception."},
};

const char16_t* FindExceptionText(DWORD code) {
    for (const ExceptionText& entry : ExceptionTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

bool IsTranslated(DWORD code) {
    // Both top bits set means error severity: 0xC0000094 (integer division by zero) is taken,
    // while 0x80000001 (guard page, warning severity) passes on. The language exception code also
    // has both bits set, so it needs its own exclusion.
    const bool errorSeverity = (code & 0xC0000000) == 0xC0000000;
    return errorSeverity && code != EXCEPTION_BREAKPOINT && code != LanguageExceptionCode;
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
    // The exception is thrown as a pointer, as Run's catch of CException* expects, and whoever
    // catches it owns it.
    throw new CSehException(GetSehExceptionText(*record));
}

CUnicodeString GetSehExceptionText(const EXCEPTION_RECORD& record) {
    // Only a record with both access parameters gets the sentence naming the instruction, the
    // address and read or written. A shorter record falls back to the generic text.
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
    // The count is capped at EXCEPTION_MAXIMUM_PARAMETERS, the size of ExceptionInformation, so a
    // record claiming more parameters never reads past the array.
    const DWORD count = record.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS
                            ? record.NumberParameters
                            : EXCEPTION_MAXIMUM_PARAMETERS;
    for (DWORD i = 0; i < count; ++i) {
        // Each parameter is shown as its low 32 bits, in eight hexadecimal digits.
        text += CUnicodeString::Format(u"\n\t0x%08X",
                                       static_cast<DWORD>(record.ExceptionInformation[i]));
    }
    return text;
}

} // namespace Console

// --- Output -----------------------------------------------------------------------------

namespace {

constexpr char16_t SourceName[] = u"ConsoleTools";
constexpr int32_t MaximumPiece = 4096;

// Created on first use, deleted at process exit.
class CConsoleOutputLock {
public:
    // The critical section lives exactly as long as this object: it is set up in the constructor
    // and deleted only at process exit.
    CConsoleOutputLock() { InitializeCriticalSection(&section); }
    ~CConsoleOutputLock() { DeleteCriticalSection(&section); }
    CConsoleOutputLock(const CConsoleOutputLock&) = delete;
    CConsoleOutputLock& operator=(const CConsoleOutputLock&) = delete;
    CRITICAL_SECTION section;
};

CRITICAL_SECTION& ConsoleOutputLock() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static CConsoleOutputLock instance;
    return instance.section;
}

// How text goes to the cached standard-output handle. Guarded by the console-output lock.
struct COutputState {
    HANDLE handle = nullptr;
    DWORD fileType = FILE_TYPE_UNKNOWN;
    bool useCodePage = false;
};
COutputState outputState;

// Raises the failure the thread's last error describes. May return when nobody catches.
void RaiseLastError() {
    // The error is read first, before any other call can overwrite the thread's last error.
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_ENOUGH_MEMORY) {
        // If the memory error returns, the generic error for the same code is raised as well.
        TObj::GenerateMemoryError();
    }
    TObj::GenerateLastError(error);
}

// Decides how text goes to a handle that was not written to before: the file type, and
// for a disk file whether it is still empty (then it gets the byte-order mark now). False
// when the position or size query failed and its raised error returned; the handle is then not
// cached, so the next write decides again instead of trusting a half-made decision.
bool DecideOutput(HANDLE handle, COutputState& decided) {
    decided.handle = handle;
    // The remote flag is masked off so that a file on a network share counts as a disk file.
    decided.fileType = GetFileType(handle) & ~FILE_TYPE_REMOTE;
    decided.useCodePage = false;
    if (decided.fileType == FILE_TYPE_DISK) {
        // A file opened for appending (a shell's ">>") reports position 0 until its first
        // write lands at the end, so its size decides too: only an empty file is new.
        LARGE_INTEGER position{};
        LARGE_INTEGER size{};
        // Moving by zero from the current position only reads the position.
        if (!SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT) ||
            !GetFileSizeEx(handle, &size)) {
            RaiseLastError();
            return false;
        }
        // Example: an empty file at position 0 gets the mark and UTF-16 text. A file that already
        // holds 100 bytes gets code-page bytes, continuing whatever it contains.
        if (position.QuadPart != 0 || size.QuadPart != 0) {
            decided.useCodePage = true;
        } else {
            static constexpr unsigned char ByteOrderMark[] = {0xFF, 0xFE};
            // The mark goes out before any text, so the file holds UTF-16 from its first byte.
            Console::WriteAllBytes(handle, ByteOrderMark, sizeof ByteOrderMark);
        }
    } else if (decided.fileType != FILE_TYPE_CHAR) {
        decided.useCodePage = true;
    }
    return true;
}

bool WriteToTerminal(HANDLE handle, const CUnicodeString& text) {
    const DWORD count = static_cast<DWORD>(text.GetLength());
    DWORD written = 0;
    // Succeeds only when every character was written. A character device that is not a console
    // makes WriteConsoleW fail, and the caller then falls back to the code page.
    return WriteConsoleW(handle, text.GetString(), count, &written, nullptr) && written == count;
}

void WriteInCodePage(HANDLE handle, const CUnicodeString& text) {
    // The console output code page is read again at each write, not cached with the handle.
    const TObj::CAnsiString bytes = TObj::CAnsiString::FromUnicode(text, GetConsoleOutputCP());
    Console::WriteAllBytes(handle, bytes.GetString(), bytes.GetLength());
}

} // namespace

namespace Console {

CUnicodeString NormalizeLineEnds(const CUnicodeString& text) {
    const int32_t length = text.GetLength();
    const char16_t* characters = text.GetString();
    // The first pass counts the bare line feeds, so the result buffer is sized once.
    int32_t missing = 0;
    for (int32_t index = 0; index < length; ++index) {
        // The index == 0 test keeps the lookback from reading before the string; a leading line
        // feed always counts as bare.
        missing += characters[index] == u'\n' && (index == 0 || characters[index - 1] != u'\r');
    }
    if (missing == 0) {
        // When nothing is missing, the input itself is returned and no new string is built.
        return text;
    }
    CUnicodeString result;
    // Example: "a\nb\r\nc" has length 6 and one bare line feed. The buffer therefore holds 7
    // characters, and the result is "a\r\nb\r\nc".
    char16_t* out = result.GetBuffer(length + missing);
    for (int32_t index = 0; index < length; ++index) {
        if (characters[index] == u'\n' && (index == 0 || characters[index - 1] != u'\r')) {
            *out++ = u'\r';
        }
        *out++ = characters[index];
    }
    result.SetLength(length + missing);
    return result;
}

void WriteToConsole(const CUnicodeString& text) {
    const TObj::CLockGuard guard(ConsoleOutputLock());
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    // An unusable handle is never cached: each write reports it again.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        RaiseLastError();
        return;
    }
    // A different handle is decided afresh, whether this is the first write or standard output was
    // redirected in between. The state is replaced only after a complete decision.
    if (handle != outputState.handle) {
        COutputState decided;
        if (!DecideOutput(handle, decided)) {
            return;
        }
        outputState = decided;
    }
    if (!outputState.useCodePage) {
        if (outputState.fileType == FILE_TYPE_CHAR) {
            if (WriteToTerminal(handle, text)) {
                return;
            }
        } else {
            // A char16_t is two bytes, so the byte count is twice the character count.
            WriteAllBytes(handle, text.GetString(), text.GetLength() * 2);
            return;
        }
    }
    WriteInCodePage(handle, text);
    // After a failed console write, the code page stays in use for this handle, so later writes
    // skip WriteConsoleW.
    outputState.useCodePage = true;
}

void WriteAllBytes(HANDLE handle, const void* buffer, int32_t byteCount) {
    TOBJ_ASSERT(handle != nullptr && handle != INVALID_HANDLE_VALUE);
    TOBJ_ASSERT(buffer != nullptr);
    TOBJ_ASSERT(byteCount >= 0);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || buffer == nullptr ||
        byteCount <= 0) {
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // Example: 10000 bytes go out as pieces of 4096, 4096 and 1808.
    for (int32_t offset = 0; offset < byteCount; offset += MaximumPiece) {
        const int32_t piece = std::min(MaximumPiece, byteCount - offset);
        DWORD written = 0;
        if (!WriteFile(handle, bytes + offset, static_cast<DWORD>(piece), &written, nullptr)) {
            RaiseLastError();
            return;
        }
        TOBJ_ASSERT(written == static_cast<DWORD>(piece));
        // A short piece stops the write without raising.
        if (written != static_cast<DWORD>(piece)) {
            return;
        }
    }
}

} // namespace Console
