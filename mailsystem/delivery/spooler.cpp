/*
 * Flushes one profile's outbox. The queue is recovered first, then due messages are claimed one at
 * a time and each is handed to a single transport built from the profile. Each result is recorded
 * through its claim before the next claim is taken. Every undelivered message then gets a
 * paragraph built from the queue entry as it stands after that recording. When the profile has no
 * transport, or its transport cannot be made, the flush stops with a blocked text and leaves every
 * message queued.
 */
#include "delivery/spooler.h"

#include <algorithm>
#include <optional>

#include "core/error_text.h"
#include "core/local_time.h"
#include "core/mail_error.h"

namespace mailsystem {
namespace {

// Joins with ", ": recipients a and b give "a, b"; an envelope without recipients gives "".
std::string Recipients(const Envelope& envelope) {
    std::string list;
    for (const std::string& recipient : envelope.recipients) {
        list += (list.empty() ? "" : ", ") + recipient;
    }
    return list;
}

// The command that acts on the profile's queue, naming the profile when it is stored
// (the built-in default profile has no name the tool could look up).
std::string QueueCommand(const Profile& profile, const std::string& command) {
    // Checks the stored profile names, so only a stored profile gets " --profile" and its quoted
    // name appended; the built-in default yields the bare command.
    const std::vector<std::string> names = ProfileNames();
    const bool stored = std::ranges::find(names, profile.name) != names.end();
    return "postlane-mail " + command + (stored ? " --profile " + Quoted(profile.name) : "");
}

std::string FolderText(const MaildirStore& store, StoreFolder folder) {
    return Quoted(store.FolderPath(folder).string());
}

// Where the message is after its outcome was recorded, and how to send it again.
std::string WhatNext(const Profile& profile, const MaildirStore& store, const QueueEntry& now,
                     Outcome outcome) {
    // Built up front; only the Failed branch uses it.
    const std::string retry = QueueCommand(profile, "retry") + " " + now.id;
    // An Unknown outcome needs "retry --force", since such a message is held and not retried on
    // its own.
    if (outcome == Outcome::Unknown) {
        return "It is held in " + FolderText(store, StoreFolder::Outbox) +
               " and is not sent again on its own; if it did not arrive, send it again with: " +
               QueueCommand(profile, "retry --force") + " " + now.id;
    }
    if (now.state == QueueState::Failed) {
        return "It was moved to " + FolderText(store, StoreFolder::Failed) +
               "; to send it again once the problem is mended: " + retry;
    }
    // Otherwise the message is still queued, so the text gives the recorded next attempt time and
    // the flush command.
    return "It stays queued in " + FolderText(store, StoreFolder::Outbox) +
           " and is tried again after " + LocalTimeText(now.nextAttempt) +
           "; to try it now: " + QueueCommand(profile, "flush");
}

std::string Headline(const QueueEntry& entry, Outcome outcome, const QueueEntry& now) {
    const std::string message =
        "The message " + Quoted(entry.subject) + " to " + Recipients(entry.envelope);
    switch (outcome) {
    case Outcome::Unknown:
        return message + " may have been delivered: " + now.lastReply;
    case Outcome::Permanent:
        return message + " was refused: " + now.lastReply;
    default:
        return message + " was not delivered: " + now.lastReply;
    }
}

Undelivered Describe(const Profile& profile, OutboxQueue& queue, const MaildirStore& store,
                     const QueueEntry& claimed, const DeliveryResult& result) {
    // Read back after Finish, so state, nextAttempt and lastReply are the ones just recorded for
    // this attempt.
    QueueEntry now = queue.Find(claimed.id);
    // A Temporary result that made the queue give the message up (state Failed) is reported as
    // Permanent.
    const Outcome outcome = result.outcome == Outcome::Temporary && now.state == QueueState::Failed
                                ? Outcome::Permanent // given up after the last attempt
                                : result.outcome;
    // The subject and recipients come from the entry as claimed; the reply, folder and retry
    // advice come from the entry after recording.
    return {claimed, outcome,
            Headline(claimed, outcome, now) + "\n" + WhatNext(profile, store, now, outcome)};
}

std::string NoTransport(const Profile& profile, const MaildirStore& store) {
    return "Messages stay queued in " + FolderText(store, StoreFolder::Outbox) +
           ": the mail profile " + Quoted(profile.name) +
           " has no transport. Set one with: postlane-mail profile set " + profile.name +
           " --smtp smtp://HOST:587 (or --sendmail PATH).";
}

} // namespace

// A blocked outcome counts only when there is a blocked text, since blockedOutcome keeps its
// Temporary default otherwise.
bool FlushReport::AnyPermanent() const {
    return (!blocked.empty() && blockedOutcome == Outcome::Permanent) ||
           std::ranges::any_of(undelivered, [](const Undelivered& message) {
               return message.outcome == Outcome::Permanent;
           });
}

FlushReport Flush(const Profile& profile, MaildirStore& store, const FlushRequest& request) {
    OutboxQueue queue(store, PolicyOf(profile));
    queue.Recover();
    FlushReport report;
    // Claiming comes before the transport checks, so an outbox with nothing due returns an empty
    // report without building a transport or reporting a block.
    std::optional<Claim> claim = queue.ClaimNext(request.forced, Clock::now());
    if (!claim) {
        return report;
    }
    if (profile.transport.kind == TransportKind::None) {
        // blockedOutcome stays Temporary here: queued mail can leave once a transport is set.
        report.blocked = NoTransport(profile, store);
        return report;
    }
    std::unique_ptr<MailTransport> transport;
    try {
        transport = MakeTransport(profile, request.delivery);
    } catch (const MailError& problem) {
        report.blocked = std::string(problem.what()) + "\nMessages stay queued in " +
                         FolderText(store, StoreFolder::Outbox) + ".";
        report.blockedOutcome = Outcome::Permanent;
        return report;
    }
    // Finish records the outcome before Describe reads the queue. The claim is told when the whole
    // message has been handed over, through the transport's dataSent callback.
    const auto deliver = [&](Claim& next) {
        const QueueEntry entry = next.Entry();
        const DeliveryResult result =
            transport->Deliver(entry.envelope, next.File(), [&] { next.DataSent(); });
        next.Finish(result, Clock::now());
        if (result.outcome == Outcome::Delivered) {
            ++report.delivered;
        } else {
            report.undelivered.push_back(Describe(profile, queue, store, entry, result));
        }
    };
    deliver(*claim);
    // The first claim is ended before the next ClaimNext.
    claim.reset();
    // Stops at the first ClaimNext that returns nothing.
    while (std::optional<Claim> next = queue.ClaimNext(request.forced, Clock::now())) {
        deliver(*next);
    }
    return report;
}

std::string ReportText(const FlushReport& report) {
    // The blocked text comes first, then one paragraph per undelivered message, separated by
    // newlines.
    std::string text = report.blocked;
    for (const Undelivered& message : report.undelivered) {
        text += (text.empty() ? "" : "\n") + message.text;
    }
    return text;
}

} // namespace mailsystem
