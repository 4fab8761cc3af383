// Processor exceptions as exceptions of the library: a fault inside guarded work (an
// access violation, a division by zero, a stack overflow) becomes a CSehException whose
// text describes it, so it is reported and ends the run like any other failure.
#pragma once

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
