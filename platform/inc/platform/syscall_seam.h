// The one place where the platform layer makes the system calls that can fail in ways a
// caller must see (a full disk, a denied access, an interrupted transfer). Each entry
// behaves like the POSIX call of the same name: -1 with errno set on failure.
//
// The layer calls these through SystemCalls() only, so a test can replace an entry to
// inject a failure and watch the Win32 error that follows; ScopedSystemCalls puts the
// real calls back when it goes out of scope. Replacing entries is not thread-safe: do it
// while no other thread uses the layer. This header is for the layer and its tests;
// nothing above the layer includes it.
#pragma once

#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdint>

namespace platform {

struct SystemCallTable {
    int (*open)(const char* path, int flags, unsigned mode);
    int (*close)(int fd);
    intptr_t (*read)(int fd, void* buffer, size_t count);
    intptr_t (*write)(int fd, const void* buffer, size_t count);
    int64_t (*lseek)(int fd, int64_t offset, int whence);
    int (*fsync)(int fd);
    int (*ftruncate)(int fd, int64_t length);
    // renameat2 in the current directory; flags 0 or RENAME_NOREPLACE (1).
    int (*rename)(const char* from, const char* to, unsigned flags);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, unsigned mode);
    int (*rmdir)(const char* path);
    // newlocale(3) for the categories of categoryMask (a locale_t travels as void*): null
    // with errno ENOENT when the machine has no such locale. Deciding whether a locale is
    // installed goes through here, so a test can have one missing.
    void* (*newlocale)(int categoryMask, const char* name, void* base);
    void (*freelocale)(void* locale);
};

// The table the layer calls through; starts with the real system calls.
SystemCallTable& SystemCalls();

// The real system calls, for a replacement that wants to fail only sometimes.
const SystemCallTable& RealSystemCalls();

// Restores the table as it was at construction when it goes out of scope.
class ScopedSystemCalls {
public:
    ScopedSystemCalls() : saved_(SystemCalls()) {}
    ~ScopedSystemCalls() { SystemCalls() = saved_; }
    ScopedSystemCalls(const ScopedSystemCalls&) = delete;
    ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

private:
    SystemCallTable saved_;
};

} // namespace platform

#pragma GCC visibility pop
