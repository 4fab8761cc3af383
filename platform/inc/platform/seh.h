// Structured exceptions: processor faults raised inside a guarded piece of work are
// offered to the guard's filter as an exception record, and the guard's handler runs once
// the frames between the fault and the guard are gone.
//
// How a fault travels here:
//  - SIGSEGV, SIGBUS, SIGFPE and SIGILL are caught once per process (SA_SIGINFO |
//    SA_ONSTACK | SA_NODEFER) and run on an alternate stack that each thread holds while
//    its outermost guard is active. Only faults the processor raised are translated; the
//    same signal sent by kill or raise is not, and takes the course it would have taken
//    without guards.
//  - The handler describes the fault as an EXCEPTION_RECORD and offers it to the filters
//    of the thread's guards, innermost first, while the faulting frames still exist. A
//    filter runs on the alternate stack and only with the guards outside its own in
//    effect, so a fault inside a filter goes to the outer guards.
//      EXCEPTION_EXECUTE_HANDLER (1): the fault is thrown as a C++ exception of an
//        internal type to that guard; the frames between run their destructors (all our
//        code is compiled with -fnon-call-exceptions for this), the guard runs its
//        handler and returns false. A catch (...) between fault and guard sees that
//        exception and must rethrow it; a noexcept frame between ends the process.
//      EXCEPTION_CONTINUE_SEARCH (0): the next outer guard's filter is asked.
//      EXCEPTION_CONTINUE_EXECUTION (-1): the faulting instruction is tried again (the
//        filter has removed the cause, e.g. made a page writable).
//    When every filter passes the fault on, or no guard is active on the thread, the
//    fault takes its course: a handler installed before ours is called, and otherwise
//    the process dies by the signal, as an unhandled fault would.
//  - A stack overflow cannot unwind (the faulting frame is half built). It is recognised
//    by a fault address at the low end of the thread's stack; when a filter accepts it,
//    the guard is reached with siglongjmp and the frames between are abandoned without
//    running their destructors. The same happens to a fault whose instruction belongs
//    to no loaded module (a call through a bad function pointer), whose frame has no
//    unwind information.
//  - Breakpoints (SIGTRAP, DebugBreak) are never caught: they reach the debugger, a
//    SIGTRAP handler of the program, or end the process, exactly as without a guard.
//  - After an accepted fault the thread's floating-point control (rounding, exception
//    masks) is what it was at the fault, and the floating-point status flags are clear.
//
// Fault descriptions (ExceptionAddress is always the faulting instruction; flags are 0):
//   SIGSEGV                  EXCEPTION_ACCESS_VIOLATION, 2 parameters: 0 read, 1 write or
//                            8 execute; the inaccessible address (all ones when the
//                            processor gives none, as for a non-canonical address)
//   SIGSEGV, privileged      EXCEPTION_PRIV_INSTRUCTION, no parameters (x86 raises a
//                            general-protection fault for hlt, cli, in, out, rdmsr ...)
//   SIGSEGV, stack guard     EXCEPTION_STACK_OVERFLOW, the same 2 parameters
//   SIGBUS, misaligned       EXCEPTION_DATATYPE_MISALIGNMENT, no parameters
//   SIGBUS, other            EXCEPTION_IN_PAGE_ERROR, 3 parameters: access, address, and
//                            0xC0000185 (an I/O device error) as the cause
//   SIGFPE                   the integer or floating-point code that matches the
//                            signal's cause, no parameters; x86 reports INT_MIN / -1 as
//                            a division by zero, and so does this record
//   SIGILL                   EXCEPTION_PRIV_INSTRUCTION for a privileged opcode or
//                            register, else EXCEPTION_ILLEGAL_INSTRUCTION; no parameters
//
// Under AddressSanitizer our handlers replace the sanitizer's own SIGSEGV/SIGBUS/SIGFPE
// handlers (its default allow_user_segv_handler=1 permits that; no options are needed),
// and faults that no guard accepts are passed to the sanitizer's handler, which reports
// them as usual. Frames abandoned by a jump to the guard are cleared of its stack marks.
//
// Limits: the thrown exception is allocated with the C++ runtime's allocator, so a fault
// inside the C heap itself may deadlock; guards nest without limit; the guard stack and
// the alternate stack are per thread.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

inline constexpr DWORD EXCEPTION_MAXIMUM_PARAMETERS = 15;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE = 0x1;

struct EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// The machine state at the fault, exactly as the system handed it to the signal handler
// (a ucontext_t). Opaque above this layer.
struct CONTEXT;
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

inline constexpr DWORD EXCEPTION_GUARD_PAGE = 0x80000001;
inline constexpr DWORD EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002;
inline constexpr DWORD EXCEPTION_BREAKPOINT = 0x80000003;
inline constexpr DWORD EXCEPTION_SINGLE_STEP = 0x80000004;
inline constexpr DWORD EXCEPTION_ACCESS_VIOLATION = 0xC0000005;
inline constexpr DWORD EXCEPTION_IN_PAGE_ERROR = 0xC0000006;
inline constexpr DWORD EXCEPTION_INVALID_HANDLE = 0xC0000008;
inline constexpr DWORD EXCEPTION_NO_MEMORY = 0xC0000017;
inline constexpr DWORD EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001D;
inline constexpr DWORD EXCEPTION_NONCONTINUABLE_EXCEPTION = 0xC0000025;
inline constexpr DWORD EXCEPTION_INVALID_DISPOSITION = 0xC0000026;
inline constexpr DWORD EXCEPTION_ARRAY_BOUNDS_EXCEEDED = 0xC000008C;
inline constexpr DWORD EXCEPTION_FLT_DENORMAL_OPERAND = 0xC000008D;
inline constexpr DWORD EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008E;
inline constexpr DWORD EXCEPTION_FLT_INEXACT_RESULT = 0xC000008F;
inline constexpr DWORD EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090;
inline constexpr DWORD EXCEPTION_FLT_OVERFLOW = 0xC0000091;
inline constexpr DWORD EXCEPTION_FLT_STACK_CHECK = 0xC0000092;
inline constexpr DWORD EXCEPTION_FLT_UNDERFLOW = 0xC0000093;
inline constexpr DWORD EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094;
inline constexpr DWORD EXCEPTION_INT_OVERFLOW = 0xC0000095;
inline constexpr DWORD EXCEPTION_PRIV_INSTRUCTION = 0xC0000096;
inline constexpr DWORD EXCEPTION_STACK_OVERFLOW = 0xC00000FD;

inline constexpr LONG EXCEPTION_EXECUTE_HANDLER = 1;
inline constexpr LONG EXCEPTION_CONTINUE_SEARCH = 0;
inline constexpr LONG EXCEPTION_CONTINUE_EXECUTION = -1;

// One guard: the work, the filter that decides about a fault, and the handler that runs
// for an accepted fault with a copy of its record. All three are required and get
// `context`. The handler
// runs after the guard has been left, so a fault inside it goes to the outer guards; it
// may throw, and its exception leaves RunGuardedCalls like any other.
struct SehGuardCalls {
    void (*work)(void* context);
    LONG (*filter)(EXCEPTION_POINTERS* pointers, void* context);
    void (*handler)(const EXCEPTION_RECORD& record, void* context);
    void* context;
};

// Runs calls.work inside a guard. Returns true when the work returned, false when a fault
// was accepted by this guard's filter and its handler returned. A C++ exception thrown by
// the work (not a fault) passes through untouched, and so do faults that other guards
// accept. Sets no last error.
bool RunGuardedCalls(const SehGuardCalls& calls);

// RunGuardedCalls over callables: work(), filter(EXCEPTION_POINTERS*) -> LONG and
// handler(const EXCEPTION_RECORD&).
template <class Work, class Filter, class Handler>
bool RunGuarded(Work&& work, Filter&& filter, Handler&& handler) {
    struct Callables {
        Work& work;
        Filter& filter;
        Handler& handler;
    } callables{work, filter, handler};
    const SehGuardCalls calls{[](void* context) { static_cast<Callables*>(context)->work(); },
                              [](EXCEPTION_POINTERS* pointers, void* context) -> LONG {
                                  return static_cast<Callables*>(context)->filter(pointers);
                              },
                              [](const EXCEPTION_RECORD& record, void* context) {
                                  static_cast<Callables*>(context)->handler(record);
                              },
                              &callables};
    return RunGuardedCalls(calls);
}

// Floating-point status bits as _clearfp reports them.
inline constexpr unsigned int _SW_INEXACT = 0x00000001;
inline constexpr unsigned int _SW_UNDERFLOW = 0x00000002;
inline constexpr unsigned int _SW_OVERFLOW = 0x00000004;
inline constexpr unsigned int _SW_ZERODIVIDE = 0x00000008;
inline constexpr unsigned int _SW_INVALID = 0x00000010;

extern "C" {

// Clears the calling thread's floating-point status flags and returns those that were
// set, as _SW_ bits. The denormal-operand flag is not reported on this system. Never
// fails.
unsigned int _clearfp();

} // extern "C"

#pragma GCC visibility pop
