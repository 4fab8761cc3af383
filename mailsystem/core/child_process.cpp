/*
 * Starts child programs with posix_spawn and owns each until it is reaped. ChildProcess connects
 * the given descriptors, or /dev/null, to the child's standard streams and resets its signal
 * state. Wait then collects how the child ended, or the destructor kills and reaps it. Descriptor
 * owns one file descriptor, and MakePipe gives both ends close-on-exec, so in a child only the
 * ends duplicated onto its standard streams stay open.
 */
#include "core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace mailsystem {
namespace {

[[noreturn]] void ThrowSystemError(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    // `fd` becomes `target` in the child, or /dev/null when it is -1.
    void Connect(int fd, int target, int nullMode) {
        // A stream given as -1 is opened on /dev/null with nullMode, read-only for input and
        // write-only for output and errors.
        if (fd < 0) {
            posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", nullMode, 0);
        } else {
            posix_spawn_file_actions_adddup2(&actions_, fd, target);
        }
    }
    const posix_spawn_file_actions_t* Get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// The child starts with no signal blocked and the keyboard's signals and SIGPIPE at their
// defaults, whatever the caller does with them (around its writes to the child, or while a
// program runs on the terminal).
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTSTP}) {
            sigaddset(&defaults, signal);
        }
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* Get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

} // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        Close();
        // Taking the other's descriptor and leaving -1 there keeps the two objects from closing it
        // twice.
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Descriptor::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Pipe MakePipe() {
    int ends[2];
    // O_CLOEXEC is set atomically, so no spawned child inherits a pipe end it was not given.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        ThrowSystemError(errno, "pipe");
    }
    return Pipe{Descriptor(ends[0]), Descriptor(ends[1])};
}

std::string ChildExit::Text() const {
    if (signal != 0) {
        // A child killed by a signal has no exit status, so the signal is reported instead; for
        // example "signal 9 (Killed)".
        return "signal " + std::to_string(signal) + " (" + ::strsignal(signal) + ")";
    }
    return "exit status " + std::to_string(code);
}

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, const ChildStreams& streams) {
    if (arguments.empty()) {
        ThrowSystemError(ENOENT, "no program");
    }
    // argv points into the strings of arguments, which outlive the spawn call. The const_cast only
    // fits spawn's char* array.
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    FileActions actions;
    actions.Connect(streams.input, STDIN_FILENO, O_RDONLY);
    actions.Connect(streams.output, STDOUT_FILENO, O_WRONLY);
    actions.Connect(streams.errors, STDERR_FILENO, O_WRONLY);
    const SpawnAttributes attributes;
    // A bare program name is searched on PATH by posix_spawnp, and a name holding a slash runs as
    // given.
    const bool bareName = arguments.front().find('/') == std::string::npos;
    const int error =
        bareName
            ? ::posix_spawnp(&pid_, argv[0], actions.Get(), attributes.Get(), argv.data(), environ)
            : ::posix_spawn(&pid_, argv[0], actions.Get(), attributes.Get(), argv.data(), environ);
    if (error != 0) {
        pid_ = -1;
        ThrowSystemError(error, "posix_spawn");
    }
}

ChildProcess::~ChildProcess() {
    // A child never waited for is killed and reaped here, so no zombie is left behind.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

ChildExit ChildProcess::Wait() {
    int status = 0;
    pid_t waited = 0;
    do {
        // waitpid is retried when a signal interrupts it. Setting pid_ to -1 afterwards keeps the
        // destructor from killing a pid that may be reused.
        waited = ::waitpid(pid_, &status, 0);
    } while (waited < 0 && errno == EINTR);
    pid_ = -1;
    ChildExit exit;
    if (waited < 0) {
        exit.code = -1; // reaped by someone else: how it ended is not known
    } else if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    } else {
        exit.code = WEXITSTATUS(status);
    }
    return exit;
}

} // namespace mailsystem
