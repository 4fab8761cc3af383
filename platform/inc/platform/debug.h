// The debugger's calls and the runtime's immediate end of the process.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

extern "C" {

// TRUE when a tracer (a debugger) is attached: the TracerPid line of /proc/self/status
// names a process. FALSE when there is none or the line cannot be read. Sets no error.
BOOL IsDebuggerPresent();

// A breakpoint trap (int3 on x86-64, SIGTRAP elsewhere): an attached debugger stops
// here; otherwise the process's SIGTRAP action runs, which by default ends the process.
// Structured-exception guards never catch it.
void DebugBreak();

// Debug output is discarded unless the environment variable POSTLANE_DEBUG_OUTPUT is set
// (to any value); then the text goes to standard error as UTF-8, unchanged (callers end
// their lines themselves). A null text does nothing. Sets no error.
void OutputDebugStringW(LPCWSTR text);

} // extern "C"

// The runtime's abort: the process ends at once with exit code 3. Nothing runs on the
// way out: no destructors, no atexit handlers, no flushing of buffered streams.
[[noreturn]] void AbortProcess();

#pragma GCC visibility pop
