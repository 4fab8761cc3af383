// The first run: a log-on that may show a dialogue, with no profile stored yet and the
// user at a terminal, first runs the set-up (`postlane-mail setup`) on the terminal, so
// that the first message goes out through the user's own server rather than the built-in
// profile. Without a terminal nothing is asked, and the built-in profile applies.
#pragma once

namespace mailsystem::mapi {

enum class FirstRun {
    NotNeeded, // a profile exists, or there is no terminal to ask on
    Done,      // the set-up saved a profile and made it the default
    Cancelled, // the user stopped the set-up; nothing was saved
};

// Runs the set-up when it is needed and waits for it. Throws MailError(NotFound), as for
// a profile that does not exist, when the set-up program cannot be started or fails (the
// text gives its exit status): no profile was made.
FirstRun RunFirstSetup();

} // namespace mailsystem::mapi
