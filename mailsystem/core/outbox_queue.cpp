#include "core/outbox_queue.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmime/gmime.h>

#include "core/gmime_runtime.h"
#include "core/mail_error.h"
#include "core/queue_journal.h"
#include "core/store_folder.h"

namespace mailsystem {

namespace fs = std::filesystem;

namespace {

using std::chrono::minutes;

// How much of a message is read for its subject: the header block and the start of the
// body, so that a listing never reads a large attachment.
constexpr gint64 subjectWindow = 64 * 1024;
// A journal is a few hundred bytes; a file far larger is not one.
constexpr std::size_t journalLimit = 1024 * 1024;

std::string Reason(int error) {
    return std::system_category().message(error);
}

std::string Quoted(const fs::path& path) {
    return "\"" + path.string() + "\"";
}

[[noreturn]] void ThrowStorage(std::string_view failure, const fs::path& path, int error) {
    throw MailError(ErrorKind::Storage, "The outgoing mail queue cannot " + std::string(failure) +
                                            " " + Quoted(path) + ": " + Reason(error) + ".");
}

// Where the queue keeps what.
struct QueuePaths {
    fs::path queued;      // .Outbox/new
    fs::path claimed;     // .Outbox/claimed
    fs::path unconfirmed; // .Outbox/unconfirmed
    fs::path sent;        // .Sent/new
    fs::path failed;      // .Failed/new
    fs::path journals;    // queue
};

QueuePaths PathsOf(const MaildirStore& store) {
    const fs::path outbox = store.FolderPath(StoreFolder::Outbox);
    return {outbox / "new",
            outbox / "claimed",
            outbox / "unconfirmed",
            store.FolderPath(StoreFolder::Sent) / "new",
            store.FolderPath(StoreFolder::Failed) / "new",
            store.JournalFolder()};
}

// A message's id: its file name without the flags a Maildir client may have added in cur/.
std::string IdOf(const fs::path& file) {
    const std::string name = file.filename().string();
    return name.substr(0, name.find(':'));
}

// An id that can only name a file directly inside a folder, never a path elsewhere.
bool IsPlainId(std::string_view id) {
    return !id.empty() && !id.starts_with('.') &&
           id.find_first_of(std::string_view("/:\0", 3)) == std::string_view::npos;
}

// Makes the entries of `folder` durable; answers 0 or the errno of the failure.
// Moves a file and makes the move durable in both folders; answers 0 or the errno.
int Move(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    const int error = SyncFolder(to.parent_path());
    return error != 0 ? error : SyncFolder(from.parent_path());
}

fs::path MoveOrThrow(const fs::path& from, const fs::path& to) {
    if (const int error = Move(from, to); error != 0) {
        ThrowStorage("move the message " + Quoted(from) + " to", to.parent_path(), error);
    }
    return to;
}

void RemoveOrThrow(const fs::path& file) {
    if (::unlink(file.c_str()) != 0) {
        ThrowStorage("remove", file, errno);
    }
    if (const int error = SyncFolder(file.parent_path()); error != 0) {
        ThrowStorage("remove", file, error);
    }
}

// An open descriptor, closed with the object. Open on a message file with an exclusive
// flock(2), it is the message's lock: whoever holds it alone may move the message or change
// its journal. Closing releases the lock, also when the process dies.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int Fd() const noexcept { return fd_; }

private:
    int fd_;
};

// Locks the message file at `path` without waiting. Empty when another holds the lock or
// the file is no longer there (it moved on while it was opened, so whatever was decided
// about `path` no longer holds). Throws MailError(Storage) when it cannot be opened.
std::optional<Descriptor> TryLock(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ThrowStorage("open the message", path, errno);
    }
    Descriptor lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        ThrowStorage("lock the message", path, errno);
    }
    struct stat opened {};
    struct stat there {};
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &there) != 0 ||
        opened.st_ino != there.st_ino || opened.st_dev != there.st_dev) {
        return std::nullopt;
    }
    return lock;
}

bool IsHeld(const fs::path& path) {
    return !TryLock(path).has_value();
}

// The message files directly in `folder`, hidden names skipped, ordered by name, which
// begins with the time the message was stored.
std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::error_code error;
    std::vector<fs::path> files = MessageFilesIn(folder, error);
    if (error) {
        ThrowStorage("read the folder", folder, error.value());
    }
    std::ranges::sort(files);
    return files;
}

JournalRead LoadJournal(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {std::nullopt,
                JournalProblem(errno == ENOENT ? "is missing"
                                               : "cannot be read (" + Reason(errno) + ")")};
    }
    const Descriptor closer(fd);
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return {std::nullopt, JournalProblem("cannot be read (" + Reason(errno) + ")")};
        }
        if (got == 0) {
            return ParseJournal(text);
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
        if (text.size() > journalLimit) {
            return {std::nullopt, JournalProblem("is damaged (it is far too large)")};
        }
    }
}

// A journal written whole into the journal folder's tmp/ and flushed, waiting to be renamed
// into place; removed unless it was.
class PendingJournal {
public:
    PendingJournal(const fs::path& journals, const Journal& journal)
        : journals_(journals), path_((journals / "tmp" / "journal-XXXXXX").string()) {
        const int fd = ::mkostemp(path_.data(), O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            path_.clear();
            ThrowStorage("write a journal in", journals_, error);
        }
        // No destructor runs for an object whose constructor throws.
        try {
            WriteWhole(Descriptor(fd), FormatJournal(journal));
        } catch (...) {
            ::unlink(path_.c_str());
            throw;
        }
    }
    ~PendingJournal() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    PendingJournal(const PendingJournal&) = delete;
    PendingJournal& operator=(const PendingJournal&) = delete;

    // Renames the journal to `id`, durable before return; on failure none is left there.
    void Commit(const std::string& id) {
        const fs::path target = journals_ / id;
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            ThrowStorage("write the journal", target, errno);
        }
        path_.clear();
        if (const int error = SyncFolder(journals_); error != 0) {
            ::unlink(target.c_str());
            ThrowStorage("write the journal", target, error);
        }
    }

private:
    void WriteWhole(const Descriptor& file, std::string_view text) const {
        while (!text.empty()) {
            const ssize_t written = ::write(file.Fd(), text.data(), text.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0) {
                ThrowStorage("write a journal in", journals_, errno);
            }
            text.remove_prefix(static_cast<std::size_t>(written));
        }
        if (::fsync(file.Fd()) != 0) {
            ThrowStorage("write a journal in", journals_, errno);
        }
    }

    fs::path journals_;
    std::string path_;
};

void WriteJournal(const QueuePaths& paths, const std::string& id, const Journal& journal) {
    PendingJournal(paths.journals, journal).Commit(id);
}

// Removing a journal may fail without harm: one left over names no message and is never read.
void DropJournal(const QueuePaths& paths, const std::string& id) noexcept {
    ::unlink((paths.journals / id).c_str());
    SyncFolder(paths.journals);
}

// ---- Reading entries -------------------------------------------------------------------

struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

// The decoded Subject of the message open at `fd` (taken over); empty when it has none.
std::string SubjectOf(int fd) {
    EnsureGMime();
    const Owned<GMimeStream> file(g_mime_stream_fs_new(fd));
    const Owned<GMimeStream> start(g_mime_stream_substream(file.get(), 0, subjectWindow));
    const Owned<GMimeParser> parser(g_mime_parser_new_with_stream(start.get()));
    const Owned<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    const char* subject = message ? g_mime_message_get_subject(message.get()) : nullptr;
    return subject != nullptr ? subject : "";
}

// The entry of the message at `file` in `state`; empty when the file has gone meanwhile.
std::optional<QueueEntry> ReadEntry(const QueuePaths& paths, const fs::path& file,
                                    QueueState state) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        return std::nullopt;
    }
    QueueEntry entry;
    entry.id = IdOf(file);
    entry.state = state;
    entry.file = file;
    if (struct stat status{}; fd >= 0 && ::fstat(fd, &status) == 0) {
        entry.size = static_cast<std::uint64_t>(status.st_size);
    }
    if (fd >= 0) {
        entry.subject = SubjectOf(fd);
    }
    const JournalRead read = LoadJournal(paths.journals / entry.id);
    if (!read.journal) {
        entry.lastReply = read.problem;
        return entry;
    }
    entry.envelope = read.journal->envelope;
    entry.attempts = read.journal->attempts;
    entry.queuedAt = read.journal->queued;
    entry.nextAttempt = read.journal->nextAttempt;
    entry.lastReply = read.journal->lastReply;
    return entry;
}

enum class Place { Queued, Claimed, Unconfirmed, Failed };

// A claimed or unconfirmed message is being sent while its spooler holds the lock; once
// the lock is free, a claimed one waits for Recover and an unconfirmed one is unknown.
QueueState StateAt(Place place, const fs::path& file) {
    switch (place) {
    case Place::Queued:
        return QueueState::Queued;
    case Place::Claimed:
        return IsHeld(file) ? QueueState::Sending : QueueState::Queued;
    case Place::Unconfirmed:
        return IsHeld(file) ? QueueState::Sending : QueueState::Unknown;
    case Place::Failed:
        break;
    }
    return QueueState::Failed;
}

struct Location {
    Place place;
    fs::path file;
};

std::optional<Location> Locate(const MaildirStore& store, const QueuePaths& paths,
                               const std::string& id) {
    if (!IsPlainId(id)) {
        return std::nullopt;
    }
    for (const auto& [place, folder] :
         {std::pair(Place::Queued, paths.queued), std::pair(Place::Claimed, paths.claimed),
          std::pair(Place::Unconfirmed, paths.unconfirmed)}) {
        std::error_code ignored;
        if (fs::is_regular_file(folder / id, ignored)) {
            return Location{place, folder / id};
        }
    }
    for (const fs::path& file : store.Messages(StoreFolder::Failed)) {
        if (IdOf(file) == id) {
            return Location{Place::Failed, file};
        }
    }
    return std::nullopt;
}

MailError NoSuchMessage(const std::string& id) {
    return MailError(ErrorKind::NotFound, "There is no message \"" + id +
                                              "\" in the outgoing mail queue or among the "
                                              "failed messages.");
}

Location LocateOrThrow(const MaildirStore& store, const QueuePaths& paths, const std::string& id) {
    std::optional<Location> location = Locate(store, paths, id);
    if (!location) {
        throw NoSuchMessage(id);
    }
    return *location;
}

// The lock of a message the user acts on; MailError(Invalid) while a spooler holds it.
Descriptor LockForUser(const Location& location, const std::string& id) {
    std::optional<Descriptor> lock = TryLock(location.file);
    if (!lock) {
        throw MailError(ErrorKind::Invalid, "The message \"" + id +
                                                "\" is being sent; try again once the "
                                                "flush of the outgoing mail has ended.");
    }
    return std::move(*lock);
}

// Whether a claim may take a message with this journal at `now`: a scheduled flush takes
// those that are due, a forced one all.
bool IsDue(const Journal& journal, bool forced, Clock::time_point now) {
    return forced || journal.nextAttempt <= now;
}

} // namespace

Clock::duration RetryDelay(unsigned attempts) {
    static constexpr std::array delays = {minutes(0), minutes(1), minutes(5), minutes(15),
                                          minutes(60)};
    return delays[std::min<std::size_t>(attempts, delays.size() - 1)];
}

struct Claim::State {
    QueuePaths paths;
    QueuePolicy policy;
    Descriptor lock;
    QueueEntry entry;
    Journal journal;
    fs::path file;
    bool dataSent = false;
    bool finished = false;
};

Claim::Claim(std::unique_ptr<State> state) : state_(std::move(state)) {}

Claim::Claim(Claim&&) noexcept = default;

Claim::~Claim() {
    if (!state_ || state_->finished || state_->dataSent) {
        return;
    }
    // Nothing was attempted, so the journal stays as it is. Should the move fail, the file
    // stays claimed with its lock free, and the next Recover queues it again.
    Move(state_->file, state_->paths.queued / state_->entry.id);
}

const QueueEntry& Claim::Entry() const noexcept {
    return state_->entry;
}

const fs::path& Claim::File() const noexcept {
    return state_->file;
}

void Claim::DataSent() {
    if (state_->dataSent) {
        return;
    }
    state_->file = MoveOrThrow(state_->file, state_->paths.unconfirmed / state_->entry.id);
    state_->dataSent = true;
}

void Claim::Finish(const DeliveryResult& result, Clock::time_point now) {
    State& state = *state_;
    const std::string& id = state.entry.id;
    if (state.finished) {
        throw MailError(ErrorKind::Invalid,
                        "The outcome of sending the message \"" + id + "\" is recorded already.");
    }
    if (result.outcome == Outcome::Delivered || result.outcome == Outcome::Unknown) {
        DataSent();
    }
    if (result.outcome == Outcome::Delivered) {
        if (state.policy.keepSent) {
            state.file = MoveOrThrow(state.file, state.paths.sent / id);
        } else {
            RemoveOrThrow(state.file);
            state.file.clear();
        }
        state.finished = true;
        DropJournal(state.paths, id);
        return;
    }
    Journal& journal = state.journal;
    journal.attempts += 1;
    journal.lastAttempt = now;
    journal.lastReply = result.reply;
    const bool givenUp =
        result.outcome == Outcome::Temporary && now - journal.queued >= state.policy.giveUpAfter;
    if (givenUp) {
        journal.lastReply =
            "gave up after " + std::to_string(journal.attempts) + " attempts: " + result.reply;
    } else if (result.outcome == Outcome::Temporary) {
        journal.nextAttempt = now + RetryDelay(journal.attempts);
    }
    WriteJournal(state.paths, id, journal);
    if (result.outcome == Outcome::Permanent || givenUp) {
        state.file = MoveOrThrow(state.file, state.paths.failed / id);
    } else if (result.outcome == Outcome::Temporary) {
        if (::fsync(state.lock.Fd()) != 0) {
            ThrowStorage("write the message", state.file, errno);
        }
        state.file = MoveOrThrow(state.file, state.paths.queued / id);
    }
    state.finished = true;
}

OutboxQueue::OutboxQueue(MaildirStore& store, QueuePolicy policy)
    : store_(store), policy_(policy) {}

std::string OutboxQueue::Enqueue(const Envelope& envelope, const std::function<void(int fd)>& write,
                                 Clock::time_point now) {
    if (envelope.recipients.empty()) {
        throw MailError(ErrorKind::Invalid, "A message without recipients cannot be queued.");
    }
    const QueuePaths paths = PathsOf(store_);
    Journal journal;
    journal.envelope = envelope;
    journal.queued = now;
    journal.nextAttempt = now;
    PendingJournal pending(paths.journals, journal);
    // Locked while still in tmp/ through a second descriptor, which outlives the one the
    // store closes: a spooler that finds the message in new/ before its journal is in
    // place skips it instead of failing it for a missing envelope.
    std::optional<Descriptor> lock;
    const fs::path stored = store_.Deliver(StoreFolder::Outbox, [&](int fd) {
        write(fd);
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) {
            ThrowStorage("lock the new message in", paths.queued, errno);
        }
        lock.emplace(copy);
        if (::flock(copy, LOCK_EX | LOCK_NB) != 0) {
            ThrowStorage("lock the new message in", paths.queued, errno);
        }
    });
    const std::string id = stored.filename().string();
    try {
        pending.Commit(id);
    } catch (...) {
        ::unlink(stored.c_str());
        SyncFolder(paths.queued);
        throw;
    }
    return id;
}

void OutboxQueue::Recover() {
    const QueuePaths paths = PathsOf(store_);
    for (const fs::path& file : FilesIn(paths.claimed)) {
        if (const std::optional<Descriptor> lock = TryLock(file)) {
            MoveOrThrow(file, paths.queued / file.filename());
        }
    }
}

std::optional<Claim> OutboxQueue::ClaimNext(bool forced, Clock::time_point now) {
    const QueuePaths paths = PathsOf(store_);
    for (const fs::path& file : FilesIn(paths.queued)) {
        const std::string id = file.filename().string();
        if (claimed_.contains(id)) {
            continue;
        }
        std::optional<Descriptor> lock = TryLock(file);
        if (!lock) {
            continue;
        }
        const JournalRead read = LoadJournal(paths.journals / id);
        if (!read.journal) {
            MoveOrThrow(file, paths.failed / id);
            continue;
        }
        if (!IsDue(*read.journal, forced, now)) {
            continue;
        }
        const fs::path claimed = MoveOrThrow(file, paths.claimed / id);
        std::optional<QueueEntry> entry = ReadEntry(paths, claimed, QueueState::Sending);
        if (!entry) {
            continue; // taken away by hand meanwhile
        }
        claimed_.insert(id);
        return Claim(std::make_unique<Claim::State>(Claim::State{
            paths, policy_, std::move(*lock), std::move(*entry), *read.journal, claimed}));
    }
    return std::nullopt;
}

std::vector<QueueEntry> OutboxQueue::List() const {
    const QueuePaths paths = PathsOf(store_);
    std::vector<std::pair<Place, fs::path>> files;
    for (const auto& [place, folder] :
         {std::pair(Place::Queued, paths.queued), std::pair(Place::Claimed, paths.claimed),
          std::pair(Place::Unconfirmed, paths.unconfirmed)}) {
        for (fs::path& file : FilesIn(folder)) {
            files.emplace_back(place, std::move(file));
        }
    }
    for (fs::path& file : store_.Messages(StoreFolder::Failed)) {
        files.emplace_back(Place::Failed, std::move(file));
    }
    std::vector<QueueEntry> entries;
    for (const auto& [place, file] : files) {
        if (std::optional<QueueEntry> entry = ReadEntry(paths, file, StateAt(place, file))) {
            entries.push_back(std::move(*entry));
        }
    }
    // A message that moved while the folders were read may have been seen twice.
    // (The classic algorithms: clang 14 cannot use libstdc++ 12's ranges::unique.)
    const auto byId = [](const QueueEntry& a, const QueueEntry& b) { return a.id < b.id; };
    const auto sameId = [](const QueueEntry& a, const QueueEntry& b) { return a.id == b.id; };
    std::stable_sort(entries.begin(), entries.end(), byId);
    entries.erase(std::unique(entries.begin(), entries.end(), sameId), entries.end());
    return entries;
}

void OutboxQueue::Retry(const std::string& id, bool force, Clock::time_point now) {
    const QueuePaths paths = PathsOf(store_);
    const Location location = LocateOrThrow(store_, paths, id);
    const Descriptor lock = LockForUser(location, id);
    if (location.place == Place::Unconfirmed && !force) {
        throw MailError(ErrorKind::Invalid,
                        "The message \"" + id +
                            "\" may have been delivered already: its data went out and no "
                            "final reply came. To send it again anyway, use: postlane-mail "
                            "retry --force " +
                            id);
    }
    const JournalRead read = LoadJournal(paths.journals / id);
    if (!read.journal) {
        throw MailError(ErrorKind::Invalid,
                        "The message \"" + id + "\" cannot be queued again. " + read.problem);
    }
    Journal journal = *read.journal;
    if (location.place == Place::Failed || location.place == Place::Unconfirmed) {
        journal.queued = now;
        journal.attempts = 0;
    }
    journal.nextAttempt = now;
    WriteJournal(paths, id, journal);
    if (location.place != Place::Queued) {
        MoveOrThrow(location.file, paths.queued / id);
    }
}

void OutboxQueue::Remove(const std::string& id) {
    const QueuePaths paths = PathsOf(store_);
    const Location location = LocateOrThrow(store_, paths, id);
    const Descriptor lock = LockForUser(location, id);
    RemoveOrThrow(location.file);
    DropJournal(paths, id);
}

QueueEntry OutboxQueue::Find(const std::string& id) const {
    const QueuePaths paths = PathsOf(store_);
    const Location location = LocateOrThrow(store_, paths, id);
    std::optional<QueueEntry> entry =
        ReadEntry(paths, location.file, StateAt(location.place, location.file));
    if (!entry) {
        throw NoSuchMessage(id);
    }
    return std::move(*entry);
}

} // namespace mailsystem
