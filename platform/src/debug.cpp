/*
 * Gives the process a debugger check, a breakpoint, debug text on standard error that must be
 * switched on, and an immediate exit. IsDebuggerPresent reads the kernel's TracerPid field.
 * OutputDebugStringW writes only while POSTLANE_DEBUG_OUTPUT is set.
 */
#include "platform/debug.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "native_text.h"

namespace {

constexpr int AbortExitCode = 3;

// Reads the tracer's process id from /proc/self/status without allocating, so that the
// call also works where memory has run out.
long TracerPid() {
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return 0;
    }
    char status[4096];
    size_t used = 0;
    ssize_t got = 0;
    while (used < sizeof(status) - 1 &&
           (got = read(file, status + used, sizeof(status) - 1 - used)) > 0) {
        used += static_cast<size_t>(got);
    }
    close(file);
    status[used] = '\0';
    // The leading newline matches the field name only at the start of a line. strtol skips the tab
    // after the colon, and 0 means no tracer or an unreadable status file.
    const char* line = std::strstr(status, "\nTracerPid:");
    return line == nullptr ? 0 : std::strtol(line + std::strlen("\nTracerPid:"), nullptr, 10);
}

void WriteAll(int file, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(file, bytes, length);
        // Gives up on an error or a zero-byte write, without a retry.
        if (written <= 0) {
            return;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

} // namespace

extern "C" {

BOOL IsDebuggerPresent() {
    return TracerPid() != 0 ? TRUE : FALSE;
}

void DebugBreak() {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("int3");
#else
    raise(SIGTRAP);
#endif
}

void OutputDebugStringW(LPCWSTR text) {
    if (text == nullptr || std::getenv("POSTLANE_DEBUG_OUTPUT") == nullptr) {
        return;
    }
    const std::string bytes = ToNativeText(text);
    WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

} // extern "C"

void AbortProcess() {
    // _exit skips atexit handlers and stdio flushing.
    _exit(AbortExitCode);
}
