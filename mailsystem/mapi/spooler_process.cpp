#include "mapi/spooler_process.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "core/child_process.h"
#include "core/mail_error.h"

namespace mailsystem::mapi {
namespace {

namespace fs = std::filesystem;

constexpr const char* spoolerName = "postlane-mail";
constexpr size_t largestReport = 64 * 1024; // a report longer than this is cut

fs::path ModuleFolder() {
    Dl_info module{};
    if (dladdr(reinterpret_cast<const void*>(&SpoolerProgram), &module) == 0 ||
        module.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    const fs::path path = fs::canonical(module.dli_fname, error);
    return error ? fs::path() : path.parent_path();
}

bool IsStored(const Profile& profile) {
    const std::vector<std::string> names = ProfileNames();
    return std::ranges::find(names, profile.name) != names.end();
}

std::vector<std::string> Arguments(const fs::path& program, const Profile& profile) {
    std::vector<std::string> arguments{program.string(), "flush"};
    if (IsStored(profile)) {
        arguments.insert(arguments.end(), {"--profile", profile.name});
    }
    return arguments;
}

// Both ends of a stream socket, closed on exec: writing to one whose reader has gone
// fails with EPIPE instead of raising SIGPIPE in the program.
std::pair<Descriptor, Descriptor> MakeSocketPair() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    return {Descriptor(ends[0]), Descriptor(ends[1])};
}

// Everything written to `fd` until its other end is closed, cut at largestReport.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return text;
        }
        const size_t room = largestReport - std::min(largestReport, text.size());
        text.append(buffer, std::min(room, static_cast<size_t>(count)));
    }
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Reads what the spooler reports until it closes its standard error, then waits for it.
SpoolerRun Finish(ChildProcess& spooler, const Descriptor& report) {
    SpoolerRun run;
    run.report = Trimmed(ReadAll(report.Get()));
    const ChildExit exit = spooler.Wait();
    run.exitCode = exit.signal == 0 ? exit.code : -1;
    return run;
}

} // namespace

fs::path SpoolerProgram() {
    const fs::path folder = ModuleFolder();
    for (const fs::path& candidate :
         {folder / spoolerName, folder.parent_path() / "bin" / spoolerName}) {
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return folder / spoolerName;
}

StandbySpooler::StandbySpooler(const fs::path& program, const Profile& profile) {
    try {
        auto [request, input] = MakeSocketPair();
        Pipe report = MakePipe();
        std::vector<std::string> arguments = Arguments(program, profile);
        arguments.emplace_back("--standby");
        process_.emplace(arguments, ChildStreams{input.Get(), -1, report.write.Get()});
        request_ = std::move(request);
        report_ = std::move(report.read);
    } catch (const std::system_error&) {
        // Not started: the flush starts a spooler of its own, which says what is wrong.
    }
}

StandbySpooler::~StandbySpooler() {
    if (process_) {
        // The end of its input tells it to end unused; with its report unread, it cannot
        // be kept waiting on a full pipe either.
        request_.Close();
        report_.Close();
        process_->Wait();
    }
}

std::optional<SpoolerRun> StandbySpooler::Flush() {
    if (!process_) {
        return std::nullopt;
    }
    static constexpr char line[] = "flush\n";
    ssize_t sent = 0;
    do {
        sent = ::send(request_.Get(), line, sizeof line - 1, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    request_.Close();
    if (sent != static_cast<ssize_t>(sizeof line - 1)) {
        process_->Wait();
        process_.reset();
        return std::nullopt;
    }
    SpoolerRun run = Finish(*process_, report_);
    process_.reset();
    return run;
}

SpoolerRun RunSpooler(const Profile& profile) {
    const fs::path program = SpoolerProgram();
    try {
        Pipe report = MakePipe();
        ChildProcess spooler(Arguments(program, profile), {-1, -1, report.write.Get()});
        report.write.Close();
        return Finish(spooler, report.read);
    } catch (const std::system_error& error) {
        throw MailError(ErrorKind::NotFound, "The mail spooler \"" + program.string() +
                                                 "\" cannot be started: " + error.code().message() +
                                                 ". The messages stay in the Outbox.");
    }
}

} // namespace mailsystem::mapi
