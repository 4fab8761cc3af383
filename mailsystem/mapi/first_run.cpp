#include "mapi/first_run.h"

#include <memory>
#include <string>

#include "core/mail_error.h"
#include "core/profile.h"
#include "core/terminal.h"
#include "mapi/spooler_process.h"

namespace mailsystem::mapi {
namespace {

// postlane-mail's exit status for a set-up that the user stopped.
constexpr int setupCancelled = 3;

} // namespace

FirstRun RunFirstSetup() {
    if (!ProfileNames().empty()) {
        return FirstRun::NotNeeded;
    }
    const std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (terminal == nullptr) {
        return FirstRun::NotNeeded;
    }
    const std::string program = SpoolerProgram().string();
    const ChildExit exit = terminal->Run({program, "setup"});
    if (exit.Succeeded()) {
        return FirstRun::Done;
    }
    // Ctrl-C at a prompt ends the set-up by SIGINT: the user stopped it too.
    if (exit.code == setupCancelled || exit.signal != 0) {
        return FirstRun::Cancelled;
    }
    throw MailError(ErrorKind::NotFound, "The mail set-up (\"" + program + " setup\") ended with " +
                                             exit.Text() + "; no mail profile was made.");
}

} // namespace mailsystem::mapi
