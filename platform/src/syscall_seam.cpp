/*
 * Routes system calls through a table of function pointers: each Real wrapper forwards to one
 * POSIX or Linux call, RealCalls lists them, and SystemCalls() hands out a mutable copy of that
 * list for callers to call through. Entries of that copy may be overwritten, while
 * RealSystemCalls() still returns the untouched originals, so a replaced entry can be put back.
 */
#include "platform/syscall_seam.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int RealOpen(const char* path, int flags, unsigned mode) {
    return ::open(path, flags, static_cast<mode_t>(mode));
}
int RealClose(int fd) {
    return ::close(fd);
}
intptr_t RealRead(int fd, void* buffer, size_t count) {
    return ::read(fd, buffer, count);
}
intptr_t RealWrite(int fd, const void* buffer, size_t count) {
    return ::write(fd, buffer, count);
}
int64_t RealLseek(int fd, int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}
int RealFsync(int fd) {
    return ::fsync(fd);
}
int RealFtruncate(int fd, int64_t length) {
    return ::ftruncate(fd, static_cast<off_t>(length));
}
// AT_FDCWD for both paths resolves relative names against the current directory, as rename does;
// flags go to renameat2 unchanged.
int RealRename(const char* from, const char* to, unsigned flags) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
int RealUnlink(const char* path) {
    return ::unlink(path);
}
int RealMkdir(const char* path, unsigned mode) {
    return ::mkdir(path, static_cast<mode_t>(mode));
}
int RealRmdir(const char* path) {
    return ::rmdir(path);
}
void* RealNewlocale(int categoryMask, const char* name, void* base) {
    return ::newlocale(categoryMask, name, static_cast<locale_t>(base));
}
void RealFreelocale(void* locale) {
    ::freelocale(static_cast<locale_t>(locale));
}

// Aggregate initialization is positional, so this order must follow the order of SystemCallTable's
// members.
constexpr platform::SystemCallTable RealCalls = {
    RealOpen,   RealClose,  RealRead,  RealWrite, RealLseek,     RealFsync,      RealFtruncate,
    RealRename, RealUnlink, RealMkdir, RealRmdir, RealNewlocale, RealFreelocale,
};

} // namespace

namespace platform {

// The static copy is made on the first call, and C++ makes that initialization thread-safe.
SystemCallTable& SystemCalls() {
    static SystemCallTable table = RealCalls;
    return table;
}

const SystemCallTable& RealSystemCalls() {
    return RealCalls;
}

} // namespace platform
