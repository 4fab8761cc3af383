#include "core/terminal.h"

#include <system_error>

#include "core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "core/address.h"
#include "core/mail_error.h"

extern char** environ;

namespace mailsystem {
namespace {

// The signals after which a process would otherwise leave the terminal in raw mode.
constexpr int endingSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                 SIGSEGV, SIGBUS,  SIGFPE, SIGILL};

// What the signal handler restores. Written only while no handler of ours is installed,
// and one raw mode at a time (the lock), so the handler always reads a whole state.
std::mutex rawModeLock;
int rawTerminal = -1;
termios cookedModes{};
struct sigaction previousActions[std::size(endingSignals)];

bool IsFault(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL;
}

// Async-signal-safe throughout: tcsetattr, sigaction and raise only.
void PutModesBack(int signal, siginfo_t* info, void*) {
    ::tcsetattr(rawTerminal, TCSANOW, &cookedModes);
    for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
        if (endingSignals[i] == signal) {
            ::sigaction(signal, &previousActions[i], nullptr);
        }
    }
    // A fault the processor raised happens again when its instruction is retried, and
    // then reaches the handler it had before with its own details; a signal that was sent
    // (si_code <= 0) is sent again, to be taken as it would have been.
    if (!IsFault(signal) || info->si_code <= 0) {
        ::raise(signal);
    }
}

// Raw mode on `fd` for as long as it lives, with the handlers that undo it when a signal
// ends the process first.
class RawMode {
public:
    explicit RawMode(int fd) : hold_(rawModeLock) {
        termios modes{};
        if (::tcgetattr(fd, &modes) != 0) {
            return;
        }
        rawTerminal = fd;
        cookedModes = modes;
        struct sigaction action {};
        action.sa_sigaction = PutModesBack;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            ::sigaction(endingSignals[i], &action, &previousActions[i]);
        }
        termios raw = modes;
        raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
        raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        active_ = ::tcsetattr(fd, TCSANOW, &raw) == 0;
        if (!active_) {
            RestoreHandlers();
        }
    }
    ~RawMode() {
        if (active_) {
            // Modes first: a signal between the two steps still finds our handler.
            ::tcsetattr(rawTerminal, TCSANOW, &cookedModes);
            RestoreHandlers();
        }
    }
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    bool Active() const noexcept { return active_; }

private:
    static void RestoreHandlers() {
        for (std::size_t i = 0; i < std::size(endingSignals); ++i) {
            ::sigaction(endingSignals[i], &previousActions[i], nullptr);
        }
    }

    std::lock_guard<std::mutex> hold_;
    bool active_ = false;
};

void IgnoreSignal(int) {}

// While a program has the terminal, the keyboard's SIGINT and SIGQUIT go to the whole
// foreground process group: this process lets them pass. A handler that does nothing,
// not SIG_IGN, since an ignored signal would stay ignored in the program after exec.
class KeyboardSignalsPassed {
public:
    KeyboardSignalsPassed() {
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &interrupt_);
        ::sigaction(SIGQUIT, &action, &quit_);
    }
    ~KeyboardSignalsPassed() {
        ::sigaction(SIGINT, &interrupt_, nullptr);
        ::sigaction(SIGQUIT, &quit_, nullptr);
    }
    KeyboardSignalsPassed(const KeyboardSignalsPassed&) = delete;
    KeyboardSignalsPassed& operator=(const KeyboardSignalsPassed&) = delete;

private:
    struct sigaction interrupt_ {};
    struct sigaction quit_ {};
};

// The terminal's modes as they are now, put back when it goes.
class ModesKept {
public:
    explicit ModesKept(int fd) : fd_(fd), kept_(::tcgetattr(fd, &modes_) == 0) {}
    ~ModesKept() {
        if (kept_) {
            ::tcsetattr(fd_, TCSADRAIN, &modes_);
        }
    }
    ModesKept(const ModesKept&) = delete;
    ModesKept& operator=(const ModesKept&) = delete;

private:
    int fd_;
    termios modes_{};
    bool kept_;
};

} // namespace

std::unique_ptr<Terminal> Terminal::Open() {
    if (std::getenv("POSTLANE_NONINTERACTIVE") != nullptr) {
        return nullptr;
    }
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd < 0 ? nullptr : std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::~Terminal() {
    ::close(fd_);
}

void Terminal::Write(std::string_view text) const {
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::string Terminal::ReadKey() const {
    char bytes[32];
    for (;;) {
        // Raw mode anew for each try: a signal that was taken on the way put the modes back.
        const RawMode raw(fd_);
        if (!raw.Active()) {
            return {};
        }
        const ssize_t count = ::read(fd_, bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        return count <= 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(count));
    }
}

unsigned Terminal::Columns() const {
    winsize size{};
    return ::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

ChildExit Terminal::Run(const std::vector<std::string>& arguments) const {
    const ModesKept modes(fd_);
    const KeyboardSignalsPassed passed;
    try {
        ChildProcess program(arguments, {fd_, fd_, fd_});
        return program.Wait();
    } catch (const std::system_error& error) {
        throw MailError(ErrorKind::NotFound,
                        "The program \"" + EscapeControlCharacters(arguments.front()) +
                            "\" cannot be started: " + error.code().message() + ".");
    }
}

} // namespace mailsystem
