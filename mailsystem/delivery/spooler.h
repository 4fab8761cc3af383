// The spooler: hands the queued messages of one profile to its transport.
//
// A flush first takes back the messages of spoolers that died, then claims one due message
// after another and delivers each over one transport (one connection for the whole
// flush), recording every outcome in the queue before it goes on. It never reports a
// message as delivered that the transport did not confirm, and it says of every message
// it could not deliver where it is now and how to send it again.
#pragma once

#include <string>
#include <vector>

#include "core/flush_status.h"
#include "core/maildir_store.h"
#include "core/outbox_queue.h"
#include "core/profile.h"
#include "delivery/delivery.h"

namespace mailsystem {

struct FlushRequest {
    // Every queued message now (the program's flush, `postlane-mail flush`), or only those
    // whose next attempt is due (the scheduled flush).
    bool forced = true;
    DeliveryOptions delivery;
};

// A message the flush could not deliver, and what the user is told about it.
struct Undelivered {
    QueueEntry entry; // as it was claimed
    Outcome outcome = Outcome::Temporary;
    std::string text; // the reply, where the message is now and the command that retries it
};

struct FlushReport {
    unsigned delivered = 0;
    std::vector<Undelivered> undelivered;
    // A problem that kept the whole flush from delivering, the messages staying queued:
    // no transport (Temporary: queued mail leaves once one is set), or a profile that
    // cannot deliver as it is (Permanent: it must be mended).
    std::string blocked;
    Outcome blockedOutcome = Outcome::Temporary;

    bool AnyPermanent() const;
};

// Delivers the profile's due messages. MailError(Storage) when the queue itself cannot be
// read or changed; everything about delivery is in the report.
FlushReport Flush(const Profile& profile, MaildirStore& store, const FlushRequest& request);

// The text of a whole report, one paragraph per undelivered message; empty when there is
// nothing to say.
std::string ReportText(const FlushReport& report);

} // namespace mailsystem
