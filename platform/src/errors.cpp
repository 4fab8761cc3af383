/*
 * Keeps the per-thread last-error value, translates errno values to Win32 codes and serves
 * FormatMessageW from a fixed table of English texts. Win32ErrorFromErrno and FindSystemText
 * search constant tables in order, so the first matching entry wins. FormatMessageW handles only
 * system messages. It either copies into the caller's buffer or returns a block from LocalAlloc,
 * which the caller frees with LocalFree. Fail is the common failure exit: it records the code and
 * returns 0, the failure value of FormatMessageW.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// One value per thread, so an error set on one thread never shows on another; it starts as
// ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

struct ErrnoMapping {
    int errnoValue;
    DWORD win32Error;
};

// errno -> Win32. Where Windows distinguishes causes that POSIX folds into one errno
// (EEXIST is both "file exists" 80 and "already exists" 183), the more general code is
// chosen here and the call that knows better sets the other one itself.
constexpr ErrnoMapping ErrnoMappings[] = {
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {ELOOP, ERROR_PATH_NOT_FOUND},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_WRITE_PROTECT},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EEXIST, ERROR_FILE_EXISTS},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {ENOSPC, ERROR_DISK_FULL},
    {EDQUOT, ERROR_DISK_FULL},
    {EFBIG, ERROR_DISK_FULL},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {ESPIPE, ERROR_SEEK},
    {EPIPE, ERROR_BROKEN_PIPE},
    {EIO, ERROR_IO_DEVICE},
    {EAGAIN, ERROR_LOCK_VIOLATION},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENOTSUP, ERROR_NOT_SUPPORTED},
    {EFAULT, ERROR_NOACCESS},
    {EILSEQ, ERROR_NO_UNICODE_TRANSLATION},
    {ENOEXEC, ERROR_BAD_EXE_FORMAT},
    {ECANCELED, ERROR_OPERATION_ABORTED},
};

struct SystemText {
    DWORD code;
    const char16_t* text;
};

// Our own wording for the codes this layer produces. Each ends in CR LF, as the texts of
// the system this layer stands in for do; callers that show them rely on that ending.
constexpr SystemText SystemTexts[] = {
    {ERROR_SUCCESS, u"The operation completed successfully.\r\n"},
    {ERROR_INVALID_FUNCTION, u"The function is not valid for this object.\r\n"},
    {ERROR_FILE_NOT_FOUND, u"The file could not be found.\r\n"},
    {ERROR_PATH_NOT_FOUND, u"The path could not be found.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, u"Too many files are open.\r\n"},
    {ERROR_ACCESS_DENIED, u"Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"There is not enough memory to complete the operation.\r\n"},
    {ERROR_INVALID_DATA, u"The data is not valid.\r\n"},
    {ERROR_OUTOFMEMORY, u"There is not enough storage to complete the operation.\r\n"},
    {ERROR_CURRENT_DIRECTORY, u"The directory is in use and cannot be removed.\r\n"},
    {ERROR_NOT_SAME_DEVICE, u"The file cannot be moved to another file system.\r\n"},
    {ERROR_NO_MORE_FILES, u"There are no more files.\r\n"},
    {ERROR_WRITE_PROTECT, u"The medium is write-protected.\r\n"},
    {ERROR_NOT_READY, u"The device is not ready.\r\n"},
    {ERROR_BAD_LENGTH, u"The program issued a command but the command length is incorrect.\r\n"},
    {ERROR_SEEK, u"The file position cannot be moved on this device.\r\n"},
    {ERROR_WRITE_FAULT, u"The device cannot be written to.\r\n"},
    {ERROR_READ_FAULT, u"The device cannot be read from.\r\n"},
    {ERROR_SHARING_VIOLATION, u"The file is in use by another opener that does not share "
                              u"it this way.\r\n"},
    {ERROR_LOCK_VIOLATION, u"A part of the file is locked by another process.\r\n"},
    {ERROR_HANDLE_EOF, u"The end of the file has been reached.\r\n"},
    {ERROR_HANDLE_DISK_FULL, u"The disk is full.\r\n"},
    {ERROR_NOT_SUPPORTED, u"The request is not supported.\r\n"},
    {ERROR_FILE_EXISTS, u"The file exists.\r\n"},
    {ERROR_INVALID_PARAMETER, u"The parameter is not valid.\r\n"},
    {ERROR_BROKEN_PIPE, u"The pipe has been closed by the other end.\r\n"},
    {ERROR_OPEN_FAILED, u"The file or device could not be opened.\r\n"},
    {ERROR_BUFFER_OVERFLOW, u"The file name is too long.\r\n"},
    {ERROR_DISK_FULL, u"There is not enough space on the disk.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not available on this system.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed is too small.\r\n"},
    {ERROR_INVALID_NAME, u"The file name, folder name or volume label syntax is not "
                         u"valid.\r\n"},
    {ERROR_MOD_NOT_FOUND, u"The module could not be found.\r\n"},
    {ERROR_PROC_NOT_FOUND, u"The procedure could not be found.\r\n"},
    {ERROR_NEGATIVE_SEEK, u"The file position would be before the start of the file.\r\n"},
    {ERROR_DIR_NOT_EMPTY, u"The directory is not empty.\r\n"},
    {ERROR_BUSY, u"The resource is busy.\r\n"},
    {ERROR_ALREADY_EXISTS, u"The file cannot be created because it already exists.\r\n"},
    {ERROR_BAD_EXE_FORMAT, u"The file is not a valid program or library.\r\n"},
    {ERROR_FILENAME_EXCED_RANGE, u"The file name or extension is too long.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, u"The environment variable is not set.\r\n"},
    {ERROR_MORE_DATA, u"More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, u"No more data is available.\r\n"},
    {ERROR_DIRECTORY, u"The directory name is not valid.\r\n"},
    {ERROR_INVALID_ADDRESS, u"The address is not valid.\r\n"},
    {ERROR_OPERATION_ABORTED, u"The operation has been aborted.\r\n"},
    {ERROR_NOACCESS, u"The memory location cannot be accessed.\r\n"},
    {ERROR_INVALID_FLAGS, u"The flags are not valid.\r\n"},
    {ERROR_BADDB, u"The registry store is corrupt.\r\n"},
    {ERROR_BADKEY, u"The registry key is not valid.\r\n"},
    {ERROR_CANTOPEN, u"The registry key could not be opened.\r\n"},
    {ERROR_CANTREAD, u"The registry key could not be read.\r\n"},
    {ERROR_CANTWRITE, u"The registry key could not be written.\r\n"},
    {ERROR_REGISTRY_CORRUPT, u"The structure of a registry file is corrupt.\r\n"},
    {ERROR_KEY_DELETED, u"The registry key has been marked for deletion.\r\n"},
    {ERROR_NOT_FOUND, u"Element not found.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, u"The text has no mapping in the target code page.\r\n"},
    {ERROR_DLL_INIT_FAILED, u"A library failed to initialise.\r\n"},
    {ERROR_IO_DEVICE, u"The request could not be performed because of an I/O device "
                      u"error.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, u"The file holds no resource section.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The resource type cannot be found in the file.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, u"The resource name cannot be found in the file.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, u"The resource language cannot be found in the "
                                    u"file.\r\n"},
};

// Null for a code without an entry; FormatMessageW turns that into ERROR_MR_MID_NOT_FOUND.
const char16_t* FindSystemText(DWORD code) {
    for (const SystemText& entry : SystemTexts) {
        if (entry.code == code) {
            return entry.text;
        }
    }
    return nullptr;
}

// Counts the units before the terminator, so the CR LF ending is part of the length.
DWORD Length(const char16_t* text) {
    DWORD length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return length;
}

DWORD Fail(DWORD errorCode) {
    lastError = errorCode;
    return 0;
}

} // namespace

extern "C" {

// Returns whatever this thread set last; FormatMessageW and LocalAlloc leave it unchanged when
// they succeed.
DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD errorCode) {
    lastError = errorCode;
}

DWORD Win32ErrorFromErrno(int errnoValue) {
    // Zero is checked first so that no errno means no error, even though the table has no entry
    // for 0.
    if (errnoValue == 0) {
        return ERROR_SUCCESS;
    }
    for (const ErrnoMapping& mapping : ErrnoMappings) {
        if (mapping.errnoValue == errnoValue) {
            return mapping.win32Error;
        }
    }
    // Any errno without an entry, ETIMEDOUT for example, becomes ERROR_INVALID_FUNCTION.
    return ERROR_INVALID_FUNCTION;
}

void SetLastErrorFromErrno(int errnoValue) {
    lastError = Win32ErrorFromErrno(errnoValue);
}

DWORD FormatMessageW(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/,
                     LPWSTR buffer, DWORD size, va_list* /*arguments*/) {
    // Only system messages are served; the source, language and argument parameters are not used.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) {
        return Fail(ERROR_MR_MID_NOT_FOUND);
    }
    // Checked before the modes split, so ALLOCATE_BUFFER also needs a non-null place to store the
    // pointer.
    if (buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const char16_t* text = FindSystemText(messageId);
    if (text == nullptr) {
        return Fail(ERROR_MR_MID_NOT_FOUND);
    }
    const DWORD length = Length(text);
    // The byte count includes the terminator.
    const size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(char16_t);
    // In this mode `buffer` is really a pointer to an LPWSTR that receives the new block, and
    // `size` is ignored.
    if ((flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0) {
        auto* copy = static_cast<char16_t*>(LocalAlloc(LMEM_FIXED, bytes));
        if (copy == nullptr) {
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        std::memcpy(copy, text, bytes);
        *reinterpret_cast<LPWSTR*>(buffer) = copy;
        return length;
    }
    // `size` counts characters and must leave room for the terminator: "The file exists.\r\n" has
    // length 18 and needs a size of 19 or more; 18 fails with ERROR_INSUFFICIENT_BUFFER.
    if (size <= length) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, text, bytes);
    // Both modes return the length without the terminator.
    return length;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // A zero-byte request is rounded up to 1, so a successful call gives a non-null block.
    void* memory = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(1, bytes == 0 ? 1 : bytes)
                                                : std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) {
        // Only a failure touches the last error.
        lastError = ERROR_NOT_ENOUGH_MEMORY;
    }
    return memory;
}

HLOCAL LocalFree(HLOCAL memory) {
    // Returns null in every case, and free accepts a null pointer.
    std::free(memory);
    return nullptr;
}

} // extern "C"
