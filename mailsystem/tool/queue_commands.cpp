// The queue commands: flush, queue, retry, remove and show. Each works on one profile's
// store: the one named by --profile (or flush's operand), else the default profile.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>

#include "core/address.h"
#include "core/local_time.h"
#include "core/mail_error.h"
#include "delivery/delivery.h"
#include "delivery/spooler.h"
#include "tool/commands.h"
#include "tool/progress_bar.h"

namespace mailsystem::tool {
namespace {

// Filled by ApplyOptions from whichever option table the command uses; each flag is read only by
// the command whose table sets it.
struct QueueRequest {
    std::string profile; // empty: the default profile
    bool scheduled = false;
    bool trace = false;
    bool all = false;
    bool force = false;
    bool raw = false;
    bool standby = false;
};

// Shared by all four option tables, so every queue command accepts --profile.
const Option<QueueRequest> profileOption{
    "--profile", "NAME", "the mail profile (default: the default profile)",
    [](QueueRequest& request, const std::string& value) { request.profile = value; }};

const Option<QueueRequest> flushOptions[] = {
    profileOption,
    {"--scheduled", "", "try only the messages whose next attempt is due",
     [](QueueRequest& request, const std::string&) { request.scheduled = true; }},
    {"--all", "", "flush every stored profile",
     [](QueueRequest& request, const std::string&) { request.all = true; }},
    {"--trace", "", "show the SMTP dialogue on standard error, passwords hidden",
     [](QueueRequest& request, const std::string&) { request.trace = true; }},
    {"--standby", "",
     "start, then wait for a line on standard input before flushing; end without flushing "
     "at the end of the input (the mail system starts its spooler so, ahead of a send)",
     [](QueueRequest& request, const std::string&) { request.standby = true; }},
};

// The remove command also uses this table, since it takes nothing but --profile.
const Option<QueueRequest> listOptions[] = {profileOption};

const Option<QueueRequest> retryOptions[] = {
    profileOption,
    {"--all", "", "every queued and failed message",
     [](QueueRequest& request, const std::string&) { request.all = true; }},
    {"--force", "", "also a message that may have been delivered already",
     [](QueueRequest& request, const std::string&) { request.force = true; }},
};

const Option<QueueRequest> showOptions[] = {
    profileOption,
    {"--raw", "", "write the stored file as it is",
     [](QueueRequest& request, const std::string&) { request.raw = true; }},
};

Profile ProfileOf(const QueueRequest& request) {
    return request.profile.empty() ? LoadDefaultProfile() : LoadProfile(request.profile);
}

// The queue of the profile a command names.
class ProfileQueue {
public:
    // Members are initialised in declaration order, and store_ and queue_ use the members before
    // them, so profile_, store_ and queue_ must stay in this order.
    explicit ProfileQueue(const QueueRequest& request)
        : profile_(ProfileOf(request)), store_(profile_.storeFolder),
          queue_(store_, PolicyOf(profile_)) {}

    // Lets a command call an OutboxQueue method directly on a ProfileQueue, even on a temporary
    // one.
    OutboxQueue* operator->() { return &queue_; }

private:
    Profile profile_;
    MaildirStore store_;
    OutboxQueue queue_;
};

std::string StateText(QueueState state) {
    switch (state) {
    case QueueState::Queued:
        return "queued";
    case QueueState::Sending:
        return "sending";
    case QueueState::Unknown:
        return "unknown (may have been delivered)";
    case QueueState::Failed:
        return "failed";
    }
    // Reached only for a value that matches no case.
    return {};
}

std::string RecipientsText(const Envelope& envelope) {
    std::string list;
    for (const std::string& recipient : envelope.recipients) {
        // For example, {"a@x", "b@y"} gives "a@x,b@y"; no recipients give an empty string.
        list += (list.empty() ? "" : ",") + recipient;
    }
    return list;
}

// One line: id, state, recipients, subject, size, attempts, then when it goes next and the
// last reply where there is one.
void PrintEntry(const QueueEntry& entry) {
    std::cout << entry.id << "  " << StateText(entry.state) << "  "
              << RecipientsText(entry.envelope) << "  " << Quote(entry.subject) << "  "
              << entry.size << " bytes  " << entry.attempts << " attempts";
    // The next attempt is shown only for a queued message that has already been tried at least
    // once.
    if (entry.state == QueueState::Queued && entry.attempts > 0) {
        std::cout << "  next " << LocalTimeText(entry.nextAttempt);
    }
    if (!entry.lastReply.empty()) {
        // The last reply is server text, so control characters are escaped before it reaches the
        // terminal.
        std::cout << "  last: " << EscapeControlCharacters(entry.lastReply);
    }
    std::cout << "\n";
}

int FlushProfile(const Profile& profile, const QueueRequest& request) {
    // The bar must outlive Flush because the callback holds a reference to it; its destructor ends
    // the bar's line.
    ProgressBar bar;
    // The first field is the negation of --scheduled, and --trace goes into the delivery settings.
    FlushRequest flush{!request.scheduled, {request.trace, {}}};
    flush.delivery.progress = [&bar](std::uint64_t sent, std::uint64_t total) {
        bar.Update(sent, total);
    };
    MaildirStore store(profile.storeFolder);
    const FlushReport report = Flush(profile, store, flush);
    if (report.delivered > 0) {
        std::cout << profile.name << ": " << report.delivered
                  << (report.delivered == 1 ? " message" : " messages") << " delivered.\n";
    }
    const std::string text = ReportText(report);
    // Empty report text means nothing is left to report, which counts as success even when nothing
    // was delivered.
    if (text.empty()) {
        return exitDone;
    }
    std::cerr << text << "\n";
    // One permanent failure makes the whole flush fail; otherwise the status says messages were
    // deferred.
    return report.AnyPermanent() ? exitFailed : flushDeferred;
}

// The worst status of several flushes: a failure over a deferral over success.
int Worse(int a, int b) {
    const auto rank = [](int status) {
        // Any status other than the two named ranks as a failure; for example,
        // Worse(flushDeferred, exitFailed) gives exitFailed.
        return status == exitDone ? 0 : status == flushDeferred ? 1 : 2;
    };
    return rank(a) >= rank(b) ? a : b;
}

// True once a line (or any byte) arrives on standard input, false at its end.
bool FlushRequested() {
    char byte = 0;
    ssize_t count = 0;
    do {
        // A read cut short by a signal is retried. A result of 0 (end of input) or any other error
        // leaves count not equal to 1, so the flush is not requested.
        count = ::read(STDIN_FILENO, &byte, 1);
    } while (count < 0 && errno == EINTR);
    return count == 1;
}

int Flush(const CommandLine<QueueRequest>& line, QueueRequest& request) {
    if (line.operands.size() == 1) {
        // A profile given as an operand takes the place of --profile.
        request.profile = line.operands.front();
    }
    // One operand is expected whenever any are given, so two or more are refused.
    ExpectOperands(line.operands, line.operands.empty() ? 0 : 1, "at most a profile name", "flush");
    // Nothing of the user's is read or touched before the request: a spooler that is
    // never asked ends as if it had not been started.
    if (request.standby) {
        // Delivery is prepared before the wait, so the flush can start as soon as the request line
        // arrives.
        PrepareDelivery();
        if (!FlushRequested()) {
            return exitDone;
        }
    }
    if (!request.all) {
        return FlushProfile(ProfileOf(request), request);
    }
    int status = exitDone;
    for (const std::string& name : ProfileNames()) {
        // A profile that fails to load or flush is reported, and the remaining profiles are still
        // flushed.
        try {
            status = Worse(status, FlushProfile(LoadProfile(name), request));
        } catch (const MailError& error) {
            std::cerr << "postlane-mail: " << error.what() << "\n";
            status = exitFailed;
        }
    }
    return status;
}

int List(const CommandLine<QueueRequest>& line, QueueRequest& request) {
    ExpectOperands(line.operands, 0, "no arguments", "queue");
    for (const QueueEntry& entry : ProfileQueue(request)->List()) {
        PrintEntry(entry);
    }
    return exitDone;
}

int Retry(const CommandLine<QueueRequest>& line, QueueRequest& request) {
    // With --all no id is taken; otherwise exactly one id is required.
    ExpectOperands(line.operands, request.all ? 0 : 1, "a message id (see \"postlane-mail queue\")",
                   "retry");
    ProfileQueue queue(request);
    if (!request.all) {
        queue->Retry(line.operands.front(), request.force, Clock::now());
        return exitDone;
    }
    // One message that cannot go again (its journal is damaged, a spooler holds it) does
    // not keep the others back.
    int status = exitDone;
    for (const QueueEntry& entry : queue->List()) {
        // Messages being sent are skipped. Those that may already have been delivered are skipped
        // unless --force is given.
        if (entry.state == QueueState::Sending ||
            (entry.state == QueueState::Unknown && !request.force)) {
            continue;
        }
        try {
            // Each message is retried at the current time, so it is due at once.
            queue->Retry(entry.id, request.force, Clock::now());
        } catch (const MailError& error) {
            std::cerr << "postlane-mail: " << entry.id << ": " << error.what() << "\n";
            status = exitFailed;
        }
    }
    return status;
}

int Remove(const CommandLine<QueueRequest>& line, QueueRequest& request) {
    ExpectOperands(line.operands, 1, "a message id (see \"postlane-mail queue\")", "remove");
    ProfileQueue(request)->Remove(line.operands.front());
    return exitDone;
}

int Show(const CommandLine<QueueRequest>& line, QueueRequest& request) {
    ExpectOperands(line.operands, 1, "a message id (see \"postlane-mail queue\")", "show");
    const QueueEntry entry = ProfileQueue(request)->Find(line.operands.front());
    if (request.raw) {
        // The stored file is copied byte for byte, with no escaping.
        std::ifstream file(entry.file, std::ios::binary);
        std::cout << file.rdbuf();
        return exitDone;
    }
    PrintEntry(entry);
    // The --raw branch has already returned, so this runs only for the readable form.
    std::cout << "From: " << entry.envelope.sender << "\nFile: " << entry.file.string() << "\n";
    return exitDone;
}

struct QueueCommand {
    std::string_view name;
    std::string_view usage;
    std::span<const Option<QueueRequest>> options;
    int (*run)(const CommandLine<QueueRequest>& line, QueueRequest& request);
};

// The first line of each usage text follows "Usage: postlane-mail "; the second is the command's
// summary.
const QueueCommand commands[] = {
    {"flush", "flush [PROFILE] [options]\nDelivers the queued messages now.", flushOptions, Flush},
    {"queue", "queue [options]\nLists the queued and failed messages, one a line.", listOptions,
     List},
    {"retry", "retry ID|--all [options]\nQueues messages again, to be tried at once.", retryOptions,
     Retry},
    {"remove", "remove ID [options]\nRemoves a message that is not being sent.", listOptions,
     Remove},
    {"show", "show ID [options]\nShows one queued or failed message.", showOptions, Show},
};

int RunQueueCommandNamed(std::string_view name, Arguments arguments) {
    for (const QueueCommand& command : commands) {
        if (command.name != name) {
            continue;
        }
        const CommandLine<QueueRequest> line =
            ParseCommandLine<QueueRequest>(arguments, command.options, command.name);
        // Help is handled before ApplyOptions, so --help never runs the command.
        if (line.help) {
            std::cout << "Usage: postlane-mail " << command.usage << "\n\nOptions:\n";
            PrintOptions<QueueRequest>(std::cout, command.options);
            return exitDone;
        }
        QueueRequest request;
        ApplyOptions(line, request);
        return command.run(line, request);
    }
    // Reached only when no entry in the table has this name.
    throw UsageError("unknown command " + Quote(name));
}

} // namespace

// Each public entry point selects its row of the commands table by name.
int RunFlushCommand(Arguments arguments) {
    return RunQueueCommandNamed("flush", arguments);
}
int RunQueueCommand(Arguments arguments) {
    return RunQueueCommandNamed("queue", arguments);
}
int RunRetryCommand(Arguments arguments) {
    return RunQueueCommandNamed("retry", arguments);
}
int RunRemoveCommand(Arguments arguments) {
    return RunQueueCommandNamed("remove", arguments);
}
int RunShowCommand(Arguments arguments) {
    return RunQueueCommandNamed("show", arguments);
}

} // namespace mailsystem::tool
