/*
 * Exercises the outbox queue over a Maildir store in a temporary folder. Messages are enqueued
 * with an envelope and a writer that composes into a file descriptor, then listed, claimed,
 * finished with an outcome, retried or removed. Each test checks both the QueueEntry the queue
 * reports and which store folder and journal file actually hold the message. A fixture gives every
 * test a fresh store, and two tables cover the outcomes of finishing a claim and the ways an
 * enqueue can fail. Several tests fork children that open their own store on the same root, to
 * show that a claim belongs to a process: a dead holder's claim can be recovered, a live one is
 * respected, and two concurrent spoolers deliver each message once.
 */
#include "core/outbox_queue.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/composer.h"
#include "core/mail_error.h"
#include "file_size_limit.h"
#include "row_name.h"
#include "temporary_folder.h"
#include "whole_file.h"

namespace {

using mailsystem::Claim;
using mailsystem::Clock;
using mailsystem::DeliveryResult;
using mailsystem::Envelope;
using mailsystem::ErrorKind;
using mailsystem::MaildirStore;
using mailsystem::MailError;
using mailsystem::OutboxQueue;
using mailsystem::Outcome;
using mailsystem::QueueEntry;
using mailsystem::QueuePolicy;
using mailsystem::QueueState;
using mailsystem::StoreFolder;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
namespace fs = std::filesystem;

// A fixed time point, so every expected queuedAt and nextAttempt can be written as t0 plus an
// offset and none depends on the wall clock.
const Clock::time_point t0 = Clock::time_point(seconds(1'700'000'000));
// Two recipients, so tests can check that the whole recipient list survives the journal round trip
// and not just its first entry.
const Envelope envelope{"ann@example.com", {"bob@example.org", "cy@example.net"}};

// Gives the file's lines without their newlines; a file that cannot be opened yields an empty
// vector because the first getline fails at once.
std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Counts only regular files directly in the folder, so a subfolder such as the journal's tmp does
// not count toward the journal folder's total.
std::size_t FileCount(const fs::path& folder) {
    return static_cast<std::size_t>(
        std::ranges::count_if(fs::directory_iterator(folder), [](const fs::directory_entry& entry) {
            return entry.is_regular_file();
        }));
}

// Composes a small fixed message from Ann to Bob into fd, so messages queued by the tests differ
// only in their subject.
void ComposeWithSubject(const std::string& subject, int fd) {
    mailsystem::MessageContent content;
    content.from = {"Ann", "ann@example.com"};
    content.to = {{"Bob", "bob@example.org"}};
    content.subject = subject;
    content.body = "Hello.\n";
    mailsystem::ComposeMessage(content, fd);
}

// Requires call to throw a MailError of the given kind whose text contains part; returning
// normally is a failure, and any other exception type propagates and fails the test.
void ExpectError(const std::function<void()>& call, ErrorKind kind, const std::string& part) {
    try {
        call();
        ADD_FAILURE() << "no error; expected one saying: " << part;
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), kind) << error.what();
        EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
    }
}

// A child process running `body` on its own store object, answering its exit status; the
// child leaves by _exit, as a process that is killed would, without any cleanup.
pid_t Fork(const std::function<int()>& body) {
    // In the child, fork returns 0: the body runs there and the child leaves with its value, or
    // with 2 when it throws, so the parent can tell a thrown error from the body's own statuses.
    const pid_t child = fork();
    if (child == 0) {
        int status = 3;
        try {
            status = body();
        } catch (...) {
            status = 2;
        }
        // _exit skips destructors of statics and atexit handlers, so the child never runs the rest
        // of the test program and leaves without the cleanup a normal exit would do.
        _exit(status);
    }
    return child;
}

// Waits for the child and gives its exit status, or -1 when it ended by a signal instead of
// exiting.
int ExitStatus(pid_t child) {
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OutboxQueueTest : public testing::Test {
protected:
    // Enqueues the shared envelope with a message of the given subject; now defaults to t0 so
    // expected queue times are exact.
    std::string Enqueue(OutboxQueue& queue, const std::string& subject,
                        Clock::time_point now = t0) {
        return queue.Enqueue(
            envelope, [&](int fd) { ComposeWithSubject(subject, fd); }, now);
    }

    // Where the message lies, relative to the store's root; "" when nowhere, "several" when
    // in more than one place.
    std::string WhereIs(const std::string& id) const {
        std::string found;
        for (const char* folder :
             {".Outbox/new", ".Outbox/cur", ".Outbox/tmp", ".Outbox/claimed", ".Outbox/unconfirmed",
              ".Sent/new", ".Sent/cur", ".Failed/new", ".Failed/cur"}) {
            if (fs::exists(store.Root() / folder / id)) {
                // A second hit turns the answer into "several", so a message that was copied
                // instead of moved fails any single-folder expectation.
                found = found.empty() ? folder : "several";
            }
        }
        return found;
    }

    bool HasJournal(const std::string& id) const {
        // Each queued message has a journal file named by its id in the store's journal folder.
        return fs::is_regular_file(store.JournalFolder() / id);
    }

    // Nothing queued and nothing left over on the way.
    void ExpectNothingQueued(const OutboxQueue& queue) const {
        EXPECT_TRUE(queue.List().empty());
        // Beyond an empty list, none of these folders may hold a file, so nothing half-written is
        // left behind.
        for (const char* folder : {".Outbox/new", ".Outbox/tmp", "queue", "queue/tmp"}) {
            EXPECT_EQ(FileCount(store.Root() / folder), 0u) << folder;
        }
    }

    // Gives each test a fresh, empty folder under which the store lives.
    TemporaryFolder temporary;
    // Declared after temporary because members are built in declaration order, so the folder
    // exists before the store path is formed from it.
    MaildirStore store{temporary / "mail"};
};

TEST_F(OutboxQueueTest, ListsQueuedMessagesOldestFirstWithEnvelopeAndDecodedSubject) {
    // An empty braced policy takes every default.
    OutboxQueue queue(store, {});
    // A subject outside ASCII makes the header encode it, so the test can see List decode it back.
    const std::string subject = "Grüße aus Köln — 東京";
    const std::string first = Enqueue(queue, subject);
    // Queued one second later, so oldest-first order is fixed and its queuedAt is distinct.
    const std::string second = Enqueue(queue, "second", t0 + seconds(1));

    const std::vector<QueueEntry> entries = queue.List();
    ASSERT_EQ(entries.size(), 2u);
    const QueueEntry& entry = entries[0];
    EXPECT_EQ(entry.id, first);
    EXPECT_EQ(entries[1].id, second);
    EXPECT_EQ(entry.state, QueueState::Queued);
    EXPECT_EQ(entry.envelope.sender, envelope.sender);
    EXPECT_EQ(entry.envelope.recipients, envelope.recipients);
    EXPECT_EQ(entry.subject, subject);
    // The file holds the subject as encoded words: List decoded it.
    EXPECT_EQ(ReadWhole(entry.file).find("Köln"), std::string::npos);
    EXPECT_EQ(entry.file, store.FolderPath(StoreFolder::Outbox) / "new" / first);
    EXPECT_EQ(entry.size, fs::file_size(entry.file));
    // A fresh entry has no attempts and is due at once: nextAttempt equals queuedAt.
    EXPECT_EQ(entry.attempts, 0u);
    EXPECT_EQ(entry.queuedAt, t0);
    EXPECT_EQ(entry.nextAttempt, t0);
    EXPECT_EQ(entry.lastReply, "");
    EXPECT_TRUE(HasJournal(first));
    // Once Enqueue returns, no journal file is left in the journal's tmp folder.
    EXPECT_EQ(FileCount(store.JournalFolder() / "tmp"), 0u);

    // Find looks up one id and reports the same fields List does.
    const QueueEntry found = queue.Find(second);
    EXPECT_EQ(found.subject, "second");
    EXPECT_EQ(found.queuedAt, t0 + seconds(1));
}

TEST_F(OutboxQueueTest, RefusesAnEnvelopeWithoutRecipients) {
    OutboxQueue queue(store, {});
    ExpectError(
        [&] {
            // The envelope has no recipients, so Enqueue must refuse it and ExpectNothingQueued
            // checks that no file was stored on the way.
            queue.Enqueue(
                {"ann@example.com", {}}, [](int) {}, t0);
        },
        ErrorKind::Invalid, "without recipients");
    ExpectNothingQueued(queue);
}

TEST(RetryDelay, GrowsToHourly) {
    const std::vector<minutes> expected = {minutes(1),  minutes(5),  minutes(15),
                                           minutes(60), minutes(60), minutes(60)};
    // Attempts count from 1: one minute after the first failed attempt, five after the second,
    // fifteen after the third, and an hour from the fourth on.
    for (unsigned attempts = 1; attempts <= expected.size(); ++attempts) {
        EXPECT_EQ(mailsystem::RetryDelay(attempts), expected[attempts - 1]) << attempts;
    }
}

// One row of the finish table: the outcome a claim ends with, whether sent mail is kept, whether
// DataSent came first, and where the message must end.
struct FinishRow {
    std::string name;
    Outcome outcome;
    bool keepSent;
    bool dataSent;      // whether the transport reported the data sent before the outcome
    std::string folder; // where the message ends, "" for deleted
    // nullopt when the message must leave the queue together with its journal; otherwise the state
    // Find must report afterwards.
    std::optional<QueueState> listed;
};

// Lets gtest name a row by its name in test names and failures.
void PrintTo(const FinishRow& row, std::ostream* out) {
    *out << row.name;
}

class OutboxQueueFinish : public OutboxQueueTest, public testing::WithParamInterface<FinishRow> {};

TEST_P(OutboxQueueFinish, MovesTheMessageAndJournalsTheReply) {
    const FinishRow& row = GetParam();
    // keepSent decides whether a delivered message lands in .Sent/new or is deleted.
    OutboxQueue queue(store, {.keepSent = row.keepSent});
    const std::string id = Enqueue(queue, "outcome");
    // A reply of several lines, with a backslash, stays whole through the journal.
    const std::string reply = "451-4.3.0 first line\r\n451 4.3.0 C:\\queue is busy";
    const Clock::time_point finished = t0 + minutes(2);
    {
        // Claiming moves the file into .Outbox/claimed and makes its state Sending, and Find from
        // the same queue agrees.
        std::optional<Claim> claim = queue.ClaimNext(false, t0);
        ASSERT_TRUE(claim);
        EXPECT_EQ(claim->Entry().id, id);
        EXPECT_EQ(claim->Entry().state, QueueState::Sending);
        EXPECT_EQ(claim->Entry().envelope.recipients, envelope.recipients);
        EXPECT_EQ(claim->Entry().subject, "outcome");
        EXPECT_EQ(claim->File(), store.FolderPath(StoreFolder::Outbox) / "claimed" / id);
        EXPECT_EQ(WhereIs(id), ".Outbox/claimed");
        EXPECT_EQ(queue.Find(id).state, QueueState::Sending);
        if (row.dataSent) {
            // DataSent moves the file on into .Outbox/unconfirmed while the state stays Sending,
            // so an ended claim still shows the data may have gone out.
            claim->DataSent();
            EXPECT_EQ(WhereIs(id), ".Outbox/unconfirmed");
            EXPECT_EQ(claim->File(), store.FolderPath(StoreFolder::Outbox) / "unconfirmed" / id);
            EXPECT_EQ(queue.Find(id).state, QueueState::Sending);
        }
        // After Finish, File gives the message's new place, or an empty path when it was deleted.
        claim->Finish({row.outcome, reply}, finished);
        EXPECT_EQ(claim->File(), row.folder.empty() ? fs::path() : store.Root() / row.folder / id);
        // A claim takes one outcome: a second Finish is refused as Invalid.
        ExpectError(
            [&] {
                claim->Finish({row.outcome, reply}, finished);
            },
            ErrorKind::Invalid, "recorded already");
    }
    EXPECT_EQ(WhereIs(id), row.folder);
    // The journal remains exactly when the row lists a state.
    EXPECT_EQ(HasJournal(id), row.listed.has_value());
    if (!row.listed) {
        EXPECT_TRUE(queue.List().empty());
        ExpectError([&] { queue.Find(id); }, ErrorKind::NotFound, id);
        return;
    }
    const QueueEntry entry = queue.Find(id);
    EXPECT_EQ(entry.state, *row.listed);
    EXPECT_EQ(entry.attempts, 1u);
    EXPECT_EQ(entry.lastReply, reply);
    EXPECT_EQ(entry.queuedAt, t0);
    // A temporary failure is due one minute after it finished, the first retry delay: t0 + 2 min
    // finishes, so t0 + 3 min; other outcomes leave nextAttempt at t0.
    EXPECT_EQ(entry.nextAttempt, row.outcome == Outcome::Temporary ? finished + minutes(1) : t0);
    EXPECT_EQ(entry.envelope.recipients, envelope.recipients);
}

// Delivered mail leaves the queue, kept in Sent or deleted; a permanent failure goes to Failed; a
// temporary one returns to .Outbox/new; an unknown outcome stays in .Outbox/unconfirmed whether or
// not DataSent came first.
INSTANTIATE_TEST_SUITE_P(
    Table, OutboxQueueFinish,
    testing::Values(
        FinishRow{"delivered-kept", Outcome::Delivered, true, true, ".Sent/new", std::nullopt},
        FinishRow{"delivered-kept-no-data-sent", Outcome::Delivered, true, false, ".Sent/new",
                  std::nullopt},
        FinishRow{"delivered-deleted", Outcome::Delivered, false, true, "", std::nullopt},
        FinishRow{"permanent", Outcome::Permanent, true, false, ".Failed/new", QueueState::Failed},
        FinishRow{"temporary", Outcome::Temporary, true, false, ".Outbox/new", QueueState::Queued},
        FinishRow{"unknown", Outcome::Unknown, true, true, ".Outbox/unconfirmed",
                  QueueState::Unknown},
        FinishRow{"unknown-no-data-sent", Outcome::Unknown, true, false, ".Outbox/unconfirmed",
                  QueueState::Unknown}),
    RowName());

// Claims the next message and finishes it at the same instant; an ASSERT in a void helper only
// returns from the helper, so the calling test goes on after a failure here.
void FinishNext(OutboxQueue& queue, bool forced, Clock::time_point now, Outcome outcome,
                const std::string& reply) {
    std::optional<Claim> claim = queue.ClaimNext(forced, now);
    ASSERT_TRUE(claim) << "nothing to claim at " << (now - t0).count();
    claim->Finish({outcome, reply}, now);
}

TEST_F(OutboxQueueTest, ATemporaryFailureWaitsForItsNextAttemptUnlessForced) {
    // Each flush works through a queue of its own.
    OutboxQueue queue(store, {});
    const std::string id = Enqueue(queue, "backoff");
    FinishNext(queue, false, t0, Outcome::Temporary, "421 busy");

    // 59 seconds after the first failure is before its one-minute delay, so a fresh queue finds
    // nothing due.
    EXPECT_FALSE(OutboxQueue(store, {}).ClaimNext(false, t0 + seconds(59)));
    const Clock::time_point second = t0 + minutes(1);
    OutboxQueue scheduled(store, {});
    FinishNext(scheduled, false, second, Outcome::Temporary, "421 still busy");
    // The second failure takes the five-minute delay: t0 + 1 min + 5 min.
    EXPECT_EQ(queue.Find(id).nextAttempt, second + minutes(5));
    // Four minutes after the second failure it is still not due.
    EXPECT_FALSE(OutboxQueue(store, {}).ClaimNext(false, second + minutes(4)));

    // A forced flush (a queue of its own) takes it at once, but only once.
    OutboxQueue forced(store, {});
    // A forced claim ignores nextAttempt.
    std::optional<Claim> claim = forced.ClaimNext(true, second);
    ASSERT_TRUE(claim);
    claim->Finish({Outcome::Temporary, "421 still busy"}, second);
    // The queue object that already took this message does not claim it again in the same flush,
    // even forced.
    EXPECT_FALSE(forced.ClaimNext(true, second));
    // With the claim released, a different queue object can take it; attempts has counted all
    // three finishes so far.
    claim.reset();
    OutboxQueue another(store, {});
    const std::optional<Claim> again = another.ClaimNext(true, second);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Entry().attempts, 3u);
    EXPECT_EQ(again->Entry().lastReply, "421 still busy");
}

TEST_F(OutboxQueueTest, GivesUpOnceTheMessageIsOlderThanThePeriod) {
    // With a 30-minute limit, a temporary failure gives up once the message is that old.
    OutboxQueue queue(store, {.giveUpAfter = minutes(30)});
    const std::string id = Enqueue(queue, "give up");
    // At 29 minutes old the temporary failure still requeues it.
    FinishNext(queue, true, t0 + minutes(29), Outcome::Temporary, "451 busy");
    EXPECT_EQ(WhereIs(id), ".Outbox/new");

    OutboxQueue nextFlush(store, {.giveUpAfter = minutes(30)});
    // At exactly 30 minutes the same outcome moves it to Failed: the limit includes its boundary,
    // and lastReply records the attempt count and the last reply.
    FinishNext(nextFlush, true, t0 + minutes(30), Outcome::Temporary, "451 busy again");
    EXPECT_EQ(WhereIs(id), ".Failed/new");
    const QueueEntry entry = queue.Find(id);
    EXPECT_EQ(entry.state, QueueState::Failed);
    EXPECT_EQ(entry.lastReply, "gave up after 2 attempts: 451 busy again");
    // A failed message is not claimed, even forced.
    EXPECT_FALSE(queue.ClaimNext(true, t0 + hours(1)));
}

TEST_F(OutboxQueueTest, AClaimEndedWithoutOutcomeIsQueuedAgainAsItWas) {
    OutboxQueue queue(store, {});
    const std::string id = Enqueue(queue, "abandoned");
    {
        std::optional<Claim> claim = queue.ClaimNext(false, t0);
        ASSERT_TRUE(claim);
        // The moved-to claim now holds the message; the original, reset next, must not release it.
        std::optional<Claim> moved(std::move(*claim));
        claim.reset(); // a moved-from claim leaves the message alone
        EXPECT_EQ(WhereIs(id), ".Outbox/claimed");
    }
    // Ending the block destroys the unfinished claim, which puts the message back in .Outbox/new
    // with no attempt counted.
    EXPECT_EQ(WhereIs(id), ".Outbox/new");
    const QueueEntry entry = queue.Find(id);
    EXPECT_EQ(entry.state, QueueState::Queued);
    EXPECT_EQ(entry.attempts, 0u);
    // It is due again at once.
    EXPECT_TRUE(OutboxQueue(store, {}).ClaimNext(false, t0));
}

TEST_F(OutboxQueueTest, DataSentWithoutOutcomeIsUnknownAndSentAgainOnlyWhenForced) {
    OutboxQueue queue(store, {});
    const std::string id = Enqueue(queue, "unknown");
    {
        std::optional<Claim> claim = queue.ClaimNext(false, t0);
        ASSERT_TRUE(claim);
        // The claim ends after DataSent with no Finish, as if the connection dropped after the
        // data went out.
        claim->DataSent();
    }

    EXPECT_EQ(WhereIs(id), ".Outbox/unconfirmed");
    EXPECT_EQ(queue.Find(id).state, QueueState::Unknown);
    // Recover leaves an unconfirmed message where it is, and even a forced claim skips it, since
    // it may have been delivered.
    queue.Recover();
    EXPECT_FALSE(queue.ClaimNext(true, t0 + hours(1)));
    EXPECT_EQ(WhereIs(id), ".Outbox/unconfirmed");

    // Without force, Retry refuses and tells the user the exact command that forces it.
    ExpectError([&] { queue.Retry(id, false, t0 + hours(1)); }, ErrorKind::Invalid,
                "may have been delivered already: its data went out and no final reply came. "
                "To send it again anyway, use: postlane-mail retry --force " +
                    id);
    EXPECT_EQ(WhereIs(id), ".Outbox/unconfirmed");

    const Clock::time_point retried = t0 + hours(2);
    // A forced retry moves it back to .Outbox/new, due at the retry time.
    queue.Retry(id, true, retried);
    EXPECT_EQ(WhereIs(id), ".Outbox/new");
    const QueueEntry entry = queue.Find(id);
    EXPECT_EQ(entry.state, QueueState::Queued);
    EXPECT_EQ(entry.nextAttempt, retried);
    EXPECT_TRUE(OutboxQueue(store, {}).ClaimNext(false, retried));
}

TEST_F(OutboxQueueTest, RecoverQueuesTheClaimOfADeadSpoolerAndSkipsALiveOne) {
    OutboxQueue queue(store, {});
    const std::string id = Enqueue(queue, "recover");
    // In a child: claims the message with its own store object and exits while holding the claim,
    // so no destructor puts the message back.
    const auto claimAndDie = [&] {
        MaildirStore own(store.Root());
        const std::optional<Claim> claim = OutboxQueue(own, {}).ClaimNext(false, t0);
        _exit(claim ? 0 : 1); // while the claim is held
        // Never reached; gives the lambda the int return type Fork needs.
        return 1;
    };
    ASSERT_EQ(ExitStatus(Fork(claimAndDie)), 0);
    EXPECT_EQ(WhereIs(id), ".Outbox/claimed");
    EXPECT_EQ(queue.Find(id).state, QueueState::Queued); // its lock is free
    // The claimed file has no live holder, so Recover moves it back to .Outbox/new.
    queue.Recover();
    EXPECT_EQ(WhereIs(id), ".Outbox/new");

    // A live spooler keeps its claim until it ends: it reports that it holds the claim on
    // one pipe and waits for the end of the other.
    int claimed[2];
    int release[2];
    ASSERT_EQ(pipe(claimed), 0);
    ASSERT_EQ(pipe(release), 0);
    // The child reports whether it claimed, then blocks until the parent closes its end of
    // release, which makes read return 0.
    const pid_t spooler = Fork([&] {
        // Each side closes the pipe ends it does not use, so end-of-file on release comes as soon
        // as the parent closes its write end.
        close(claimed[0]);
        close(release[1]);
        MaildirStore own(store.Root());
        const std::optional<Claim> claim = OutboxQueue(own, {}).ClaimNext(false, t0);
        char byte = claim ? 'y' : 'n';
        if (write(claimed[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 0) {
            return 1;
        }
        return 0;
    });
    close(claimed[1]);
    close(release[0]);
    char answer = 0;
    // Waiting for the byte makes sure the child holds the claim before Recover runs.
    ASSERT_EQ(read(claimed[0], &answer, 1), 1);
    close(claimed[0]);
    EXPECT_EQ(answer, 'y');

    // With a live holder, Recover leaves the file in claimed, its state reads Sending, and claims,
    // retries and removals are all refused.
    queue.Recover();
    EXPECT_EQ(WhereIs(id), ".Outbox/claimed");
    EXPECT_EQ(queue.Find(id).state, QueueState::Sending);
    EXPECT_FALSE(queue.ClaimNext(true, t0 + hours(1)));
    ExpectError([&] { queue.Retry(id, true, t0); }, ErrorKind::Invalid, "is being sent");
    ExpectError([&] { queue.Remove(id); }, ErrorKind::Invalid, "is being sent");

    // Closing release lets the child finish; once it has ended, Recover finds the message back in
    // .Outbox/new.
    close(release[1]);
    EXPECT_EQ(ExitStatus(spooler), 0);
    queue.Recover();
    EXPECT_EQ(WhereIs(id), ".Outbox/new");
}

// Claims and delivers until the queue is empty once `done` exists, logging each id it
// delivered in `log`.
int Spool(const fs::path& root, const fs::path& done, const fs::path& log) {
    MaildirStore store(root);
    OutboxQueue queue(store, {});
    std::ofstream delivered(log);
    for (;;) {
        // Read before the pass: every message was queued before `done` appeared, so a pass
        // that finds nothing after it has left only what the other spooler holds.
        const bool last = fs::exists(done);
        // Each claimed message is marked sent and delivered at once, and its id is logged only
        // after Finish.
        while (std::optional<Claim> claim = queue.ClaimNext(false, Clock::now())) {
            claim->DataSent();
            claim->Finish({Outcome::Delivered, "250 ok"}, Clock::now());
            delivered << claim->Entry().id << std::endl;
        }
        if (last) {
            // Fails when any write to the log failed.
            return delivered ? 0 : 1;
        }
        // A short pause between passes while more messages may still arrive.
        usleep(500);
    }
}

TEST_F(OutboxQueueTest, TwoSpoolersDeliverEveryMessageExactlyOnceWhileItIsQueued) {
    OutboxQueue queue(store, {});
    const fs::path done = temporary / "done";
    const std::vector<fs::path> logs = {temporary / "spooler-1", temporary / "spooler-2"};
    std::vector<pid_t> spoolers;
    for (const fs::path& log : logs) {
        // Both spoolers start before anything is queued, so they race Enqueue and each other.
        spoolers.push_back(Fork([&] { return Spool(store.Root(), done, log); }));
    }
    std::vector<std::string> queued;
    for (int i = 0; i < 50; ++i) {
        // Uses the real clock so each message is due when a spooler's Clock::now() pass reaches
        // it.
        queued.push_back(Enqueue(queue, "message " + std::to_string(i), Clock::now()));
    }
    // Written only after all 50 are queued, which Spool's last-pass rule relies on.
    std::ofstream(done) << "all queued";
    for (const pid_t spooler : spoolers) {
        EXPECT_EQ(ExitStatus(spooler), 0);
    }

    std::vector<std::string> delivered;
    for (const fs::path& log : logs) {
        const std::vector<std::string> lines = Lines(log);
        delivered.insert(delivered.end(), lines.begin(), lines.end());
    }
    std::ranges::sort(queued);
    std::ranges::sort(delivered);
    // Sorted, the logs equal the queued ids: every message delivered, none twice.
    EXPECT_EQ(delivered, queued);
    EXPECT_EQ(store.Messages(StoreFolder::Sent).size(), queued.size());
    EXPECT_TRUE(store.Messages(StoreFolder::Failed).empty()); // never taken before its journal
    for (const char* folder : {".Outbox/claimed", ".Outbox/unconfirmed"}) {
        EXPECT_EQ(FileCount(store.Root() / folder), 0u) << folder;
    }
    ExpectNothingQueued(queue);
}

TEST_F(OutboxQueueTest, AMessageWithoutAUsableJournalGoesToFailedWithTheReason) {
    OutboxQueue queue(store, {});
    const std::string missing = Enqueue(queue, "missing");
    const std::string damaged = Enqueue(queue, "damaged");
    const std::string healthy = Enqueue(queue, "healthy");
    // One journal is removed and another is overwritten with a line that cannot be read; the third
    // message stays intact.
    fs::remove(store.JournalFolder() / missing);
    std::ofstream(store.JournalFolder() / damaged) << "sender ann@example.com\nqueued soon\n";

    const std::string missingText = "The queue journal of this message is missing, so its "
                                    "envelope is unknown and it cannot be sent.";
    const std::string damagedText = "The queue journal of this message is damaged (line 2: "
                                    "cannot read \"queued\"), so its envelope is unknown and it "
                                    "cannot be sent.";
    // Find already reports the reason in lastReply, before any claim.
    EXPECT_EQ(queue.Find(missing).lastReply, missingText);
    EXPECT_EQ(queue.Find(damaged).lastReply, damagedText);
    EXPECT_TRUE(queue.Find(damaged).envelope.recipients.empty());

    // After ClaimNext the healthy message is the one claimed, and the two without a usable journal
    // lie in .Failed/new.
    std::optional<Claim> claim = queue.ClaimNext(false, t0);
    ASSERT_TRUE(claim);
    EXPECT_EQ(claim->Entry().id, healthy);
    for (const auto& [id, text] :
         {std::pair(missing, missingText), std::pair(damaged, damagedText)}) {
        EXPECT_EQ(WhereIs(id), ".Failed/new");
        const QueueEntry entry = queue.Find(id);
        EXPECT_EQ(entry.state, QueueState::Failed);
        EXPECT_EQ(entry.lastReply, text);
        const std::string failedId = id; // a lambda may not capture a structured binding
        // Even a forced Retry refuses them with the same reason, since their envelope is unknown.
        ExpectError([&] { queue.Retry(failedId, true, t0); }, ErrorKind::Invalid, text);
    }
    // Remove still works on a message without a journal.
    queue.Remove(missing);
    EXPECT_EQ(WhereIs(missing), "");
}

TEST_F(OutboxQueueTest, RetryQueuesAFailedMessageAfreshAndRemoveDeletesItWithItsJournal) {
    OutboxQueue queue(store, {});
    const std::string id = Enqueue(queue, "refused");
    FinishNext(queue, false, t0, Outcome::Permanent, "550 no such user");
    // A Maildir client that showed the failed message marked it as seen.
    const fs::path failed = store.FolderPath(StoreFolder::Failed);
    // The renamed file carries a Maildir info suffix, yet Find still locates it by its bare id.
    fs::rename(failed / "new" / id, failed / "cur" / (id + ":2,S"));
    EXPECT_EQ(queue.Find(id).file, failed / "cur" / (id + ":2,S"));

    const Clock::time_point retried = t0 + hours(200);
    // Retrying a failed message starts it afresh: attempts back to 0, queuedAt and nextAttempt set
    // to the retry time, the last reply kept.
    queue.Retry(id, false, retried);
    EXPECT_EQ(WhereIs(id), ".Outbox/new");
    QueueEntry entry = queue.Find(id);
    EXPECT_EQ(entry.state, QueueState::Queued);
    EXPECT_EQ(entry.attempts, 0u);
    EXPECT_EQ(entry.queuedAt, retried);
    EXPECT_EQ(entry.nextAttempt, retried);
    EXPECT_EQ(entry.lastReply, "550 no such user");

    // A queued message waiting for its next attempt is made due now.
    OutboxQueue flush(store, {});
    FinishNext(flush, false, retried, Outcome::Temporary, "451 busy");
    // On a message that is still queued, Retry only brings nextAttempt forward to the given time,
    // from retried + 1 min to retried + 10 s, and keeps attempts at 1.
    queue.Retry(id, false, retried + seconds(10));
    entry = queue.Find(id);
    EXPECT_EQ(entry.nextAttempt, retried + seconds(10));
    EXPECT_EQ(entry.attempts, 1u);
    EXPECT_TRUE(OutboxQueue(store, {}).ClaimNext(false, retried + seconds(10)));

    // Remove deletes both the message file and its journal.
    queue.Remove(id);
    EXPECT_EQ(WhereIs(id), "");
    EXPECT_FALSE(HasJournal(id));
    ExpectNothingQueued(queue);
}

TEST_F(OutboxQueueTest, AnIdThatNamesNoMessageIsNotFound) {
    OutboxQueue queue(store, {});
    const std::string id = Enqueue(queue, "present");
    // Unknown ids, the empty id, paths that climb out of the folder and an id with an info suffix
    // are all NotFound, and the real message stays untouched.
    for (const std::string& name : {std::string("1.M0P0Q0.nowhere"), std::string(""),
                                    std::string(".."), "../.Outbox/new/" + id, id + ":2,S"}) {
        ExpectError([&] { queue.Find(name); }, ErrorKind::NotFound, "There is no message");
        ExpectError([&] { queue.Retry(name, true, t0); }, ErrorKind::NotFound, name);
        ExpectError([&] { queue.Remove(name); }, ErrorKind::NotFound, name);
    }
    EXPECT_EQ(WhereIs(id), ".Outbox/new");
}

// The name of the file open at `fd`.
std::string OpenFileName(int fd) {
    // Resolves fd through /proc/self/fd, so it works only where that exists, such as Linux.
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename().string();
}

// One way for Enqueue to fail: an optional file size limit in force during the call, and the
// writer to run.
struct FailedEnqueue {
    std::string name;
    rlim_t fileSizeLimit; // RLIM_INFINITY for none
    std::function<void(const MaildirStore&, int)> write;
};

void PrintTo(const FailedEnqueue& row, std::ostream* out) {
    *out << row.name;
}

class OutboxQueueFailedEnqueue : public OutboxQueueTest,
                                 public testing::WithParamInterface<FailedEnqueue> {};

TEST_P(OutboxQueueFailedEnqueue, LeavesNoMessageAndNoJournal) {
    const FailedEnqueue& row = GetParam();
    OutboxQueue queue(store, {});
    const std::string earlier = Enqueue(queue, "earlier");
    try {
        // Scoped to the try block, so the limit object ends before the checks below.
        std::optional<FileSizeLimit> limit;
        if (row.fileSizeLimit != RLIM_INFINITY) {
            limit.emplace(row.fileSizeLimit);
        }
        queue.Enqueue(
            envelope, [&](int fd) { row.write(store, fd); }, t0);
        ADD_FAILURE() << "the message was queued";
    } catch (const MailError& error) {
        // Every row's failure must surface as a Storage error.
        EXPECT_EQ(error.Kind(), ErrorKind::Storage) << error.what();
    }
    // The earlier message and its journal remain as they were, and no file is left in either tmp
    // folder.
    const std::vector<QueueEntry> entries = queue.List();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, earlier);
    EXPECT_EQ(entries[0].envelope.recipients, envelope.recipients);
    EXPECT_EQ(FileCount(store.FolderPath(StoreFolder::Outbox) / "new"), 1u);
    EXPECT_EQ(FileCount(store.FolderPath(StoreFolder::Outbox) / "tmp"), 0u);
    EXPECT_EQ(FileCount(store.JournalFolder()), 1u);
    EXPECT_EQ(FileCount(store.JournalFolder() / "tmp"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OutboxQueueFailedEnqueue,
    testing::Values(
        FailedEnqueue{"writer-throws", RLIM_INFINITY,
                      [](const MaildirStore&, int fd) {
                          // Writes a whole message before throwing, so Enqueue must discard data
                          // it already has.
                          ComposeWithSubject("torn", fd);
                          throw MailError(ErrorKind::Storage, "The writer failed.");
                      }},
        FailedEnqueue{"disk-full-for-the-message", 64 * 1024,
                      [](const MaildirStore&, int fd) {
                          mailsystem::MessageContent content;
                          content.from = {"Ann", "ann@example.com"};
                          content.body = std::string(1024 * 1024, 'x');
                          mailsystem::ComposeMessage(content, fd);
                      }},
        FailedEnqueue{"disk-full-for-the-journal", 16,
                      [](const MaildirStore&, int) { ADD_FAILURE() << "the message was written"; }},
        // The journal cannot take the message's name: a folder of that name is in the way.
        FailedEnqueue{"journal-cannot-be-put-in-place", RLIM_INFINITY,
                      [](const MaildirStore& store, int fd) {
                          ComposeWithSubject("no journal", fd);
                          // A folder with content in it sits at the name the journal is to take,
                          // so putting the journal in place fails after the message was written.
                          fs::create_directories(store.JournalFolder() / OpenFileName(fd) / "x");
                      }}),
    RowName());

} // namespace
