/*
 * Maps the standard-handle, file-type and console calls onto POSIX descriptors. GetStdHandle
 * prefers a handle stored by SetStdHandle, which one mutex guards, and otherwise gives the handle
 * of descriptor 0, 1 or 2 when that descriptor is open. WriteConsoleW converts UTF-16 text to the
 * console output code page and writes it through WriteFile. Both WriteConsoleW and GetConsoleMode
 * first require the handle to refer to a terminal.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "handles.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

// Handles set with SetStdHandle; null means the descriptor's own handle.
struct StandardSlots {
    std::mutex lock;
    HANDLE replaced[3] = {};
};

StandardSlots& Slots() {
    // Allocated once and never deleted, so no destructor runs at exit and calls made during
    // teardown still find the mutex.
    static StandardSlots* slots = new StandardSlots;
    return *slots;
}

// Each slot index equals the descriptor number of that stream.
int SlotOf(DWORD which) {
    switch (which) {
    case STD_INPUT_HANDLE:
        return 0;
    case STD_OUTPUT_HANDLE:
        return 1;
    case STD_ERROR_HANDLE:
        return 2;
    default:
        return -1;
    }
}

std::shared_ptr<FileObject> Terminal(HANDLE handle) {
    auto file = LookupFile(handle);
    // A handle that names no file gives null; a file that is not a terminal is rejected with
    // ERROR_INVALID_HANDLE.
    if (file != nullptr && isatty(file->fd) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return file;
}

} // namespace

extern "C" {

HANDLE GetStdHandle(DWORD which) {
    const int slot = SlotOf(which);
    if (slot < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    {
        StandardSlots& slots = Slots();
        std::lock_guard guard(slots.lock);
        if (slots.replaced[slot] != nullptr) {
            return slots.replaced[slot];
        }
    }
    // When nothing replaced it, a closed descriptor gives null; INVALID_HANDLE_VALUE is kept for
    // an unknown stream selector.
    if (fcntl(slot, F_GETFD) < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return StandardDescriptorHandle(slot);
}

BOOL SetStdHandle(DWORD which, HANDLE handle) {
    const int slot = SlotOf(which);
    if (slot < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StandardSlots& slots = Slots();
    std::lock_guard guard(slots.lock);
    // Stored as given, including null, which brings back the descriptor's own handle.
    slots.replaced[slot] = handle;
    return TRUE;
}

DWORD GetFileType(HANDLE handle) {
    const auto file = LookupFile(handle);
    struct stat status {};
    if (file == nullptr) {
        return FILE_TYPE_UNKNOWN;
    }
    if (fstat(file->fd, &status) != 0) {
        SetLastErrorFromErrno(errno);
        return FILE_TYPE_UNKNOWN;
    }
    // Success is set explicitly, so a caller can tell FILE_TYPE_UNKNOWN for an odd file kind from
    // a failed fstat.
    SetLastError(ERROR_SUCCESS);
    if (S_ISCHR(status.st_mode)) {
        return FILE_TYPE_CHAR;
    }
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return FILE_TYPE_DISK;
    }
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
        return FILE_TYPE_PIPE;
    }
    return FILE_TYPE_UNKNOWN;
}

BOOL WriteConsoleW(HANDLE console, const void* text, DWORD count, LPDWORD written,
                   LPVOID /*reserved*/) {
    if (written != nullptr) {
        *written = 0;
    }
    if (Terminal(console) == nullptr) {
        return FALSE;
    }
    if (count == 0) {
        return TRUE;
    }
    if (text == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* units = static_cast<const char16_t*>(text);
    const UINT codePage = GetConsoleOutputCP();
    const int length = static_cast<int>(count);
    // The first call measures the converted size; the second converts into a buffer of exactly
    // that size.
    const int needed =
        WideCharToMultiByte(codePage, 0, units, length, nullptr, 0, nullptr, nullptr);
    if (needed == 0) {
        return FALSE;
    }
    std::string bytes(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(codePage, 0, units, length, bytes.data(), needed, nullptr, nullptr);
    if (!WriteFile(console, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, nullptr)) {
        return FALSE;
    }
    // All units are reported once the whole converted text was written; there is no partial count.
    if (written != nullptr) {
        *written = count;
    }
    return TRUE;
}

BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
    if (Terminal(console) == nullptr) {
        return FALSE;
    }
    if (mode != nullptr) {
        *mode = 0x3;
    }
    return TRUE;
}

} // extern "C"
