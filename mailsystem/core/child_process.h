// Programs the mail system runs (a profile's password command, the sendmail program, the
// spooler): started with posix_spawn, never through a shell, so that no word of a setting
// is interpreted a second time, and always reaped, so that no error path leaves a zombie.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace mailsystem {

// An owned file descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor() { Close(); }

    int Get() const noexcept { return fd_; }
    void Close() noexcept;

private:
    int fd_ = -1;
};

// Both ends of a pipe, each closed on exec, so that a child gets only the descriptors it
// is given as its standard streams.
struct Pipe {
    Descriptor read;
    Descriptor write;
};

// Throws std::system_error when the system has no descriptors left.
Pipe MakePipe();

// How a child ended.
struct ChildExit {
    int code = 0;   // its exit status, when `signal` is 0
    int signal = 0; // the signal that ended it, or 0

    bool Succeeded() const noexcept { return signal == 0 && code == 0; }
    // "exit status 3" or "signal 9 (Killed)", for messages.
    std::string Text() const;
};

// The descriptors that become a child's standard input, output and error; -1 gives it
// /dev/null there. Pass STDIN_FILENO (and so on) to let it share the caller's.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int errors = -1;
};

class ChildProcess {
public:
    // Starts arguments[0] with all of `arguments` as its argument vector, looked up in
    // PATH when it holds no slash, with the caller's environment. Throws std::system_error
    // with the reason when it cannot be started (no such program, not executable, ...).
    ChildProcess(const std::vector<std::string>& arguments, const ChildStreams& streams);
    // A child nobody waited for is killed and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the child has ended; call it once.
    ChildExit Wait();

private:
    pid_t pid_ = -1;
};

} // namespace mailsystem
