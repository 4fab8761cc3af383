#include "delivery/sendmail_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/address.h"
#include "core/child_process.h"
#include "core/error_text.h"
#include "core/mail_error.h"

namespace mailsystem {
namespace {

namespace fs = std::filesystem;

constexpr int temporaryFailure = 75; // EX_TEMPFAIL of sysexits.h
constexpr std::size_t replyLines = 5;
constexpr std::size_t keptOutput = 4096;

// SIGPIPE blocked in this thread while the child's input is written: a child that exits
// early must give EPIPE, not end the caller. A SIGPIPE that arrives meanwhile is taken
// away before the mask is restored.
class BrokenPipeGuard {
public:
    BrokenPipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~BrokenPipeGuard() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    BrokenPipeGuard(const BrokenPipeGuard&) = delete;
    BrokenPipeGuard& operator=(const BrokenPipeGuard&) = delete;

private:
    sigset_t pipe_{};
    sigset_t saved_{};
    bool wasPending_ = false;
};

// The stored message with CRLF turned into LF, piece by piece; a CR that ends one piece
// waits for the next to see whether an LF follows.
class LocalLineEnds {
public:
    explicit LocalLineEnds(int fd) : fd_(fd) {}

    // The next piece into `into` (replaced); false at the end of the file, or when it
    // cannot be read (Error() then tells why).
    bool Next(std::string& into) {
        into.clear();
        ssize_t got = 0;
        do {
            got = ::read(fd_, chunk_.data(), chunk_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            error_ = errno;
            return false;
        }
        if (got == 0) {
            if (carriageReturn_) {
                into.push_back('\r');
                carriageReturn_ = false;
            }
            return !into.empty();
        }
        for (const char c : std::string_view(chunk_.data(), std::size_t(got))) {
            if (carriageReturn_ && c != '\n') {
                into.push_back('\r');
            }
            carriageReturn_ = c == '\r';
            if (!carriageReturn_) {
                into.push_back(c);
            }
        }
        return true;
    }

    int Error() const noexcept { return error_; }

private:
    int fd_;
    int error_ = 0;
    std::array<char, 65536> chunk_{};
    bool carriageReturn_ = false;
};

// The first lines of what the program writes, for the reply; the rest is read and dropped.
class OutputHead {
public:
    void Add(std::string_view bytes) {
        kept_.append(bytes.substr(0, keptOutput - std::min(keptOutput, kept_.size())));
    }
    std::string Lines() const {
        std::string text;
        std::size_t lines = 0;
        std::size_t start = 0;
        while (start < kept_.size() && lines < replyLines) {
            std::size_t end = kept_.find('\n', start);
            end = end == std::string::npos ? kept_.size() : end;
            const std::string_view line = std::string_view(kept_).substr(start, end - start);
            if (!line.empty()) {
                text += (text.empty() ? "" : "\n") + EscapeControlCharacters(line);
                ++lines;
            }
            start = end + 1;
        }
        return text;
    }

private:
    std::string kept_;
};

// Feeds the message to the child and collects its output until it closes it.
class Conversation {
public:
    Conversation(int message, Descriptor input, Descriptor output,
                 const std::function<void()>& dataSent)
        : message_(message), input_(std::move(input)), output_(std::move(output)),
          dataSent_(dataSent) {}

    // Until the program has closed its output. When the message file fails, it returns
    // at once with the program's input still open: the caller must end the program before
    // it sees the end of a message cut short.
    void Run() {
        const BrokenPipeGuard guard;
        while (input_.Get() >= 0 || output_.Get() >= 0) {
            if (input_.Get() >= 0 && !Refill()) {
                if (source_.Error() != 0) {
                    return;
                }
                FinishInput();
                continue;
            }
            Wait();
        }
    }

    int ReadError() const noexcept { return source_.Error(); }

    bool MessageDelivered() const noexcept { return delivered_; }
    const OutputHead& Output() const noexcept { return head_; }
    std::exception_ptr Failure() const noexcept { return failure_; }

private:
    // Whether there is something left to write.
    bool Refill() {
        if (written_ < pending_.size()) {
            return true;
        }
        written_ = 0;
        return source_.Next(pending_);
    }

    void FinishInput() {
        input_.Close();
        delivered_ = true;
        try {
            dataSent_();
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    void Wait() {
        std::array<pollfd, 2> watched{};
        nfds_t count = 0;
        if (input_.Get() >= 0) {
            watched[count++] = {input_.Get(), POLLOUT, 0};
        }
        if (output_.Get() >= 0) {
            watched[count++] = {output_.Get(), POLLIN, 0};
        }
        if (::poll(watched.data(), count, -1) < 0) {
            if (errno == EINTR) {
                return;
            }
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            if (watched[i].fd == input_.Get()) {
                Write();
            } else {
                Read();
            }
        }
    }

    void Write() {
        const ssize_t put =
            ::write(input_.Get(), pending_.data() + written_, pending_.size() - written_);
        if (put >= 0) {
            written_ += std::size_t(put);
        } else if (errno != EINTR && errno != EAGAIN) {
            // The program stopped reading (EPIPE): what it says and how it ends tell why.
            input_.Close();
        }
    }

    void Read() {
        std::array<char, 4096> bytes{};
        const ssize_t got = ::read(output_.Get(), bytes.data(), bytes.size());
        if (got > 0) {
            head_.Add(std::string_view(bytes.data(), std::size_t(got)));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            output_.Close();
        }
    }

    int message_;
    LocalLineEnds source_{message_};
    Descriptor input_;
    Descriptor output_;
    const std::function<void()>& dataSent_;
    std::string pending_;
    std::size_t written_ = 0;
    bool delivered_ = false;
    OutputHead head_;
    std::exception_ptr failure_;
};

Descriptor OpenMessage(const fs::path& message) {
    Descriptor fd(::open(message.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        throw MailError(ErrorKind::Storage, "The message file " + Quoted(message.string()) +
                                                " cannot be read: " + std::strerror(errno) + ".");
    }
    return fd;
}

std::vector<std::string> Arguments(const fs::path& program, const Envelope& envelope) {
    std::vector<std::string> arguments{program.string(), "-i", "-f", envelope.sender, "--"};
    arguments.insert(arguments.end(), envelope.recipients.begin(), envelope.recipients.end());
    return arguments;
}

DeliveryResult Judge(const std::string& program, const ChildExit& exit,
                     const Conversation& conversation) {
    const std::string output = conversation.Output().Lines();
    const std::string said = output.empty() ? "" : ":\n" + output;
    if (exit.signal != 0) {
        const std::string text = program + " was ended by " + exit.Text() + said;
        return conversation.MessageDelivered()
                   ? DeliveryResult{Outcome::Unknown, text + "\nIt may have queued the message."}
                   : DeliveryResult{Outcome::Temporary, text};
    }
    if (exit.code == 0) {
        return conversation.MessageDelivered()
                   ? DeliveryResult{Outcome::Delivered, output}
                   : DeliveryResult{Outcome::Unknown,
                                    program + " ended before it read the whole message" + said};
    }
    const std::string text = program + " failed with " + exit.Text() + said;
    return {exit.code == temporaryFailure ? Outcome::Temporary : Outcome::Permanent, text};
}

} // namespace

DeliveryResult SendmailTransport::Deliver(const Envelope& envelope, const fs::path& message,
                                          const std::function<void()>& dataSent) {
    const Descriptor file = OpenMessage(message);
    const std::string program = "The sendmail program " + Quoted(program_.string());
    Pipe input = MakePipe();
    Pipe output = MakePipe();
    std::optional<ChildProcess> child;
    try {
        // What it writes on either stream is its answer.
        child.emplace(Arguments(program_, envelope),
                      ChildStreams{input.read.Get(), output.write.Get(), output.write.Get()});
    } catch (const std::system_error& problem) {
        return {Outcome::Temporary, program + " cannot be started: " + problem.code().message() +
                                        ". Set the right one with `postlane-mail profile set " +
                                        profileName_ + " --sendmail PATH`."};
    }
    input.read.Close();
    output.write.Close();
    Conversation conversation(file.Get(), std::move(input.write), std::move(output.read), dataSent);
    try {
        conversation.Run();
    } catch (...) {
        child.reset(); // killed before it could take a message cut short for a whole one
        throw;
    }
    if (conversation.ReadError() != 0) {
        child.reset();
        return {Outcome::Temporary,
                "The message file " + Quoted(message.string()) +
                    " cannot be read: " + std::strerror(conversation.ReadError()) + "."};
    }
    const ChildExit exit = child->Wait();
    if (conversation.Failure()) {
        std::rethrow_exception(conversation.Failure());
    }
    return Judge(program, exit, conversation);
}

} // namespace mailsystem
