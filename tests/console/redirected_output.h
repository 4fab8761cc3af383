// Standard output pointed at a target of the test (a new or non-empty file, a pipe, a
// pseudo-terminal or /dev/null) and what reached it. One definition for the console tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ConsoleTools.h"
#include "platform/console.h"
#include "platform/files.h"
#include "temp_folder.h"

inline std::string ReadAvailable(int fd) {
    std::string received(4096, '\0');
    const ssize_t got = read(fd, received.data(), received.size());
    received.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return received;
}

// Everything written to a pseudo-terminal so far. The kernel hands a terminal's output to
// the reading side in pieces and later, so one read may see only the first of them: read
// on until no piece follows for a while.
inline std::string ReadTerminal(int master) {
    std::string received = ReadAvailable(master);
    pollfd ready{master, POLLIN, 0};
    while (poll(&ready, 1, 500) == 1 && (ready.revents & POLLIN) != 0) {
        const std::string piece = ReadAvailable(master);
        if (piece.empty()) {
            break;
        }
        received += piece;
    }
    return received;
}

// Points standard output at a target of the test. The output state is cached per handle
// value and handle values are reused once closed, so before the target is closed the
// state is moved to a /dev/null handle that stays open for the whole test program.
class RedirectedOutput : public testing::Test {
protected:
    ~RedirectedOutput() override {
        SetStdHandle(STD_OUTPUT_HANDLE, ParkingHandle());
        Console::WriteToConsole(u"");
        SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
        if (target_ != INVALID_HANDLE_VALUE) {
            CloseHandle(target_);
        }
        for (const int fd : {master_, pipe_[0], pipe_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    static HANDLE ParkingHandle() {
        static const HANDLE handle = Open("/dev/null", OPEN_EXISTING);
        return handle;
    }

    static HANDLE Open(const std::string& path, DWORD disposition) {
        return CreateFileW(FromNativeText(path.c_str()).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    // Opens the target the name says and makes it standard output.
    void RedirectTo(const std::string& kind) {
        std::string path = "/dev/null";
        DWORD disposition = OPEN_EXISTING;
        if (kind == "new-file") {
            path = folder_.Native("out");
            disposition = CREATE_NEW;
        } else if (kind == "non-empty-file") {
            folder_.Write("out", "data");
            path = folder_.Native("out");
        } else if (kind == "pipe") {
            ASSERT_EQ(pipe(pipe_), 0);
            path = "/proc/self/fd/" + std::to_string(pipe_[1]);
        } else if (kind == "terminal") {
            OpenTerminal();
            path = ptsname(master_);
        }
        target_ = Open(path, disposition);
        ASSERT_NE(target_, INVALID_HANDLE_VALUE);
        if (kind == "non-empty-file") {
            // Appending, as a shell's ">>" does.
            ASSERT_TRUE(SetFilePointerEx(target_, LARGE_INTEGER{}, nullptr, FILE_END));
        }
        SetStdHandle(STD_OUTPUT_HANDLE, target_);
    }

    // A pseudo-terminal without output processing, so the bytes read are those written.
    void OpenTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        termios settings{};
        ASSERT_EQ(tcgetattr(master_, &settings), 0);
        cfmakeraw(&settings);
        ASSERT_EQ(tcsetattr(master_, TCSANOW, &settings), 0);
    }

    // What reached the target so far (nothing for /dev/null).
    std::string Received(const std::string& kind) {
        if (kind == "pipe") {
            return ReadAvailable(pipe_[0]);
        }
        if (kind == "terminal") {
            return ReadTerminal(master_);
        }
        if (kind == "new-file" || kind == "non-empty-file") {
            return folder_.Read("out");
        }
        return {};
    }

    TempFolder folder_;
    HANDLE target_ = INVALID_HANDLE_VALUE;
    int master_ = -1;
    int pipe_[2] = {-1, -1};
};
