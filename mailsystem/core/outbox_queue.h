// The queue of outgoing mail: the store's Outbox, with a journal beside each message.
//
// A message's state is the folder its file lies in, and every change of state is one
// rename, made durable before anything is reported:
//   .Outbox/new/ID          queued
//   .Outbox/claimed/ID      claimed by one spooler, which holds a lock on the file while it
//                           works; a claimed file whose lock is free belongs to a spooler
//                           that died before sending the data: queued again by Recover
//   .Outbox/unconfirmed/ID  the data went out and the final reply has not come yet; once
//                           its spooler is gone (lock free) the state is unknown: the message
//                           may have been delivered, and only Retry(force) sends it again
//   .Sent/new/ID            delivered, when the profile keeps sent mail (else deleted)
//   .Failed/new/ID          refused for good, or given up on
// Claiming is open + non-blocking exclusive lock + rename, so two spoolers never both
// send one message. The journal `queue/ID` in the store's root holds the envelope and the
// history (attempts, times, the last reply); it is written whole to a temporary file,
// flushed and renamed into place, and it goes with its message to Failed and away when
// the message is delivered.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/delivery_outcome.h"
#include "core/maildir_store.h"
#include "core/profile.h"

namespace mailsystem {

using Clock = std::chrono::system_clock;

enum class QueueState {
    Queued,  // waiting for its next attempt
    Sending, // claimed or unconfirmed by a spooler that is alive
    Unknown, // the data went out, no final reply came: may have been delivered
    Failed,  // in .Failed
};

struct QueueEntry {
    std::string id; // the message file's name, which is unique in the store
    QueueState state = QueueState::Queued;
    Envelope envelope;
    std::string subject; // decoded, for listings
    std::uint64_t size = 0;
    unsigned attempts = 0;
    Clock::time_point queuedAt;
    Clock::time_point nextAttempt; // when a scheduled flush may try it
    std::string lastReply;         // the server's reply or the problem of the last attempt
    std::filesystem::path file;    // where the message is now
};

// How long a message waits after its n-th failed attempt: about 1, 5, 15 and 60 minutes,
// then hourly.
Clock::duration RetryDelay(unsigned attempts);

class OutboxQueue;

// A message one spooler has claimed. It holds the lock until it is destroyed; destroyed
// without Finish (an exception, or the flush stopped), the message is queued again, or
// stays unknown once DataSent was called.
class Claim {
public:
    Claim(Claim&&) noexcept;
    Claim& operator=(Claim&&) = delete;
    ~Claim();

    // The message as it was claimed.
    const QueueEntry& Entry() const noexcept;
    // Where the message lies now (DataSent and Finish move it).
    const std::filesystem::path& File() const noexcept;

    // The last byte of the data went out: claimed → unconfirmed, durable before return.
    void DataSent();
    // Records the outcome: Delivered → Sent or deleted; Temporary → queued again with the
    // attempt counted and its next time (→ Failed with "gave up after N attempts" once the
    // message is older than the give-up period); Permanent → Failed; Unknown → stays
    // unconfirmed. The reply is journaled in every case but Delivered. A delivered message
    // passes through unconfirmed, so that if it cannot be moved on it is never sent again by
    // itself. MailError(Storage) when a step fails (the claim then ends as if Finish had not
    // been called); MailError(Invalid) when called a second time.
    void Finish(const DeliveryResult& result, Clock::time_point now);

private:
    friend class OutboxQueue;
    struct State;
    explicit Claim(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

struct QueuePolicy {
    bool keepSent = true;
    Clock::duration giveUpAfter = std::chrono::hours(24 * 5);
};

// The queue's rules as the profile sets them.
inline QueuePolicy PolicyOf(const Profile& profile) {
    return {profile.keepSent, std::chrono::hours(24) * profile.giveUpDays};
}

class OutboxQueue {
public:
    OutboxQueue(MaildirStore& store, QueuePolicy policy);

    // Queues a new message: the journal with its envelope first, then the message through
    // MaildirStore::Deliver, so a queued message always has its envelope. Answers its id.
    // The message stays locked until its journal is in place, so no spooler takes it before.
    // On failure nothing is queued and no journal is left; errors as MaildirStore::Deliver,
    // and MailError(Invalid) for an envelope without recipients.
    std::string Enqueue(const Envelope& envelope, const std::function<void(int fd)>& write,
                        Clock::time_point now);

    // Claimed messages of dead spoolers go back to the queue. Called at the start of a flush.
    void Recover();

    // Claims the oldest queued message that is due at `now` (every queued message when
    // `forced`), skipping those another spooler holds or has already taken, and those this
    // queue claimed before: a flush works through one queue, so it tries each message once
    // even when a failure puts it straight back.
    std::optional<Claim> ClaimNext(bool forced, Clock::time_point now);

    // Every message in the Outbox and in Failed, oldest first. A message whose journal is
    // missing or damaged is listed with an empty envelope and the problem as its lastReply.
    std::vector<QueueEntry> List() const;

    // Queues a message again to be tried now: a queued or failed one, or an unknown one
    // only with `force` (it may have been delivered). A failed or unknown one starts afresh:
    // no attempts, and the give-up period counted from `now`. MailError NotFound for no such
    // id, Invalid for an unknown one without force, one being sent, or one whose journal is
    // missing or damaged.
    void Retry(const std::string& id, bool force, Clock::time_point now);

    // Removes a message that is not being sent, with its journal. MailError NotFound or
    // Invalid as Retry.
    void Remove(const std::string& id);

    // The entry of that id; MailError NotFound when there is none.
    QueueEntry Find(const std::string& id) const;

private:
    MaildirStore& store_;
    QueuePolicy policy_;
    std::set<std::string> claimed_; // the ids ClaimNext has handed out
};

} // namespace mailsystem
