// The message log lives beside the test program, so every test that writes or checks it
// shares one file with the tests that ctest runs at the same time in other processes. A
// test holds this lock for its whole run to have the file to itself.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

class CModuleLogLock {
public:
    explicit CModuleLogLock(const std::filesystem::path& folder)
        : fd_(open((folder / "TarnObjLog.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ >= 0) {
            flock(fd_, LOCK_EX);
        }
    }
    ~CModuleLogLock() {
        if (fd_ >= 0) {
            close(fd_); // releases the lock
        }
    }
    CModuleLogLock(const CModuleLogLock&) = delete;
    CModuleLogLock& operator=(const CModuleLogLock&) = delete;

private:
    int fd_;
};
