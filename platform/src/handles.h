// The layer's handle table: files, standard handles and searches share one table of
// small handle values, so a stale or foreign value is refused instead of followed.
#pragma once

#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/types.h"

struct HandleObject {
    virtual ~HandleObject() = default;
};

struct FileObject : HandleObject {
    FileObject() = default;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;
    // Closes the descriptor when CloseHandle left that to the last user.
    ~FileObject() override;

    int fd = -1;
    bool canRead = false;
    bool canWrite = false;
    bool deleteOnClose = false;
    // Set by CloseHandle while another thread still reads or writes through the object:
    // the descriptor must stay open until that call lets go, or its number could be given
    // to a file opened meanwhile and the call would go on in that file.
    bool closeWhenReleased = false;
    std::string path; // native path, kept for DELETE_ON_CLOSE
};

// Adds an object and returns its new handle; null with ERROR_NOT_ENOUGH_MEMORY.
HANDLE InsertHandle(std::shared_ptr<HandleObject> object);
// The object of a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
// Takes the object out of the table; null with ERROR_INVALID_HANDLE.
std::shared_ptr<HandleObject> RemoveHandle(HANDLE handle);

// The object of a handle when it is of the given kind, or null with ERROR_INVALID_HANDLE.
template <class Object>
std::shared_ptr<Object> LookupHandleAs(HANDLE handle) {
    auto object = std::dynamic_pointer_cast<Object>(LookupHandle(handle));
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

// The file object of a handle, or null with ERROR_INVALID_HANDLE.
std::shared_ptr<FileObject> LookupFile(HANDLE handle);

// The handle of a standard descriptor (0, 1 or 2), made on first use; the same value is
// returned every time until CloseHandle ends it.
HANDLE StandardDescriptorHandle(int fd);
