// The console framework's tools: its output to standard output, and the translation of
// processor exceptions into exceptions of the library.
//
// Output: each new standard-output handle is looked at once. A console gets the text as
// it is; a disk file that is empty when first written gets a UTF-16 byte-order mark and
// UTF-16 text, so no character is lost; anything else (a non-empty file, a pipe, or a
// character device that refuses console output) gets bytes of the console output code
// page, as the other programs writing there expect. Line ends are CR LF throughout.
//
// Processor exceptions: a fault inside guarded work (an access violation, a division by
// zero, a stack overflow) becomes a CSehException whose text describes it, so it is
// reported and ends the run like any other failure.
#pragma once

#include <cstdint>

#include "errors.h"
#include "platform/seh.h"
#include "unicodestring.h"

// A processor exception translated into the library's exception tree. Its text is fixed
// when it is raised.
class CSehException : public TObj::CException {
public:
    explicit CSehException(const TObj::CUnicodeString& description) : text(description) {}

    TObj::CUnicodeString GetText() const override { return text; }

private:
    TObj::CUnicodeString text;
};

namespace Console {

// --- Output -------------------------------------------------------------------------------

// The text with a carriage return before every line feed that has none.
TObj::CUnicodeString NormalizeLineEnds(const TObj::CUnicodeString& text);

// Writes text to standard output under the console-output lock, so texts of different
// threads never interleave. An invalid standard-output handle, a failed position query or
// a failed write raise the last error (out of memory as the memory exception).
void WriteToConsole(const TObj::CUnicodeString& text);

// printf-style formatting (format.h), CR LF line ends, then WriteToConsole.
template <class... Arguments>
void PrintToConsole(const char16_t* format, const Arguments&... arguments) {
    WriteToConsole(NormalizeLineEnds(TObj::CUnicodeString::Format(format, arguments...)));
}

// Writes byteCount bytes to handle in pieces of at most 4096 bytes. A null or invalid
// handle, a null buffer, a negative count and a piece written short are internal errors;
// a failed write raises the last error.
void WriteAllBytes(HANDLE handle, const void* buffer, int32_t byteCount);

// --- Processor exceptions -------------------------------------------------------------------

// The filter of a guard: copies the record for the handler, passes on breakpoints,
// language exceptions and events that are not errors, and takes every other fault.
LONG SehExceptionFilter(EXCEPTION_POINTERS* pointers, EXCEPTION_RECORD* recordCopy);

// The handler of a guard: throws a CSehException describing the record. Never returns.
[[noreturn]] void ThrowSehException(const EXCEPTION_RECORD* record);

// The English text for a record: the access-violation sentence when the record says who
// touched what, otherwise the text of its code, the address and any parameters.
TObj::CUnicodeString GetSehExceptionText(const EXCEPTION_RECORD& record);

// Runs work in a guard with the filter and handler above: a processor exception inside
// it leaves as a thrown CSehException*; library exceptions pass through unchanged.
template <class Work>
void RunWithSehTranslation(Work&& work) {
    EXCEPTION_RECORD recordCopy{};
    RunGuarded(
        work,
        [&recordCopy](EXCEPTION_POINTERS* pointers) {
            return SehExceptionFilter(pointers, &recordCopy);
        },
        [&recordCopy](const EXCEPTION_RECORD&) { ThrowSehException(&recordCopy); });
}

} // namespace Console
