// The journal of a queued message: its envelope and the history of its attempts, kept in
// a small text file beside the store's folders (see OutboxQueue).
//
// One `key value` per line, each line ended by LF; values escape backslash, CR and LF
// (\\, \r, \n), so that a server's reply of several lines stays one line:
//   sender ann@example.com
//   recipient bob@example.org       (one line for each recipient, at least one)
//   queued 1700000000               (Unix seconds, as every time)
//   attempts 2
//   last-attempt 1700000360         (absent before the first attempt)
//   next-attempt 1700000660
//   last-reply 451-busy\r\n451 later (absent while there is none)

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/delivery_outcome.h"
#include "core/outbox_queue.h"

namespace mailsystem {

struct Journal {
    Envelope envelope;
    Clock::time_point queued;
    unsigned attempts = 0;
    std::optional<Clock::time_point> lastAttempt;
    Clock::time_point nextAttempt;
    std::string lastReply;
};

// A journal as read: the journal, or why there is none to use.
struct JournalRead {
    std::optional<Journal> journal;
    std::string problem;
};

// Whole seconds since 1970, as the journal keeps times.
long long UnixSeconds(Clock::time_point time);

std::string FormatJournal(const Journal& journal);

// The journal `text` holds; a problem saying what is wrong with it otherwise.
JournalRead ParseJournal(std::string_view text);

// The text that says why a message has no usable journal, e.g. "is missing".
std::string JournalProblem(std::string_view what);

} // namespace mailsystem
