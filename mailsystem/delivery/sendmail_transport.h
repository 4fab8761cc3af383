// Delivery through the local sendmail program of the profile, run as
//   PROGRAM -i -f SENDER -- RECIPIENT...
// without a shell, the message streamed to its standard input with local line ends (the
// store keeps CRLF; sendmail expects LF) and `-i` so that a line holding a dot does not
// end it early.
//
// What came of it, from how the program ended:
//   exit 0                      Delivered (Unknown if it stopped reading before the end)
//   exit 75 (EX_TEMPFAIL)       Temporary
//   any other exit              Permanent, the reply being the first lines it wrote
//   a signal after the whole    Unknown: it may have queued the message
//   message went in
//   cannot be started, or a     Temporary
//   signal before the end
#pragma once

#include <filesystem>
#include <string>

#include "core/profile.h"
#include "delivery/delivery.h"

namespace mailsystem {

class SendmailTransport : public MailTransport {
public:
    // The program of the profile's transport; nothing runs before Deliver.
    explicit SendmailTransport(const Profile& profile)
        : profileName_(profile.name), program_(profile.transport.program) {}

    // Throws MailError(Storage) naming the file when the message cannot be opened, and
    // what `dataSent` throws (once the program has ended). A message file that fails
    // while it is read gets the program killed before it sees the end of its input, so
    // that no part of a message is taken for a whole one; the result is then Temporary.
    DeliveryResult Deliver(const Envelope& envelope, const std::filesystem::path& message,
                           const std::function<void()>& dataSent) override;

private:
    std::string profileName_;
    std::filesystem::path program_;
};

} // namespace mailsystem
