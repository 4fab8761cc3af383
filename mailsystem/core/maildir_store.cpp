#include "core/maildir_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/error_text.h"
#include "core/mail_error.h"
#include "core/store_folder.h"

namespace mailsystem {

namespace fs = std::filesystem;

namespace {

constexpr mode_t privateMode = 0700;
constexpr std::array subfolders = {StoreFolder::Outbox, StoreFolder::Sent, StoreFolder::Failed};
constexpr std::array stateFolders = {"cur", "new", "tmp"};
// Where the outgoing queue keeps the messages it is sending, beside the Outbox's own folders.
constexpr std::array outboxSendingFolders = {"claimed", "unconfirmed"};

[[noreturn]] void ThrowFolderError(const fs::path& folder, std::string_view failure, int error) {
    throw MailError(ErrorKind::Storage, "The mail store folder " + Quoted(folder.string()) + " " +
                                            std::string(failure) + ": " + Reason(error) + ".");
}

std::string DeliveryFailure(const fs::path& folder) {
    return "The message cannot be stored in the mail store folder " + Quoted(folder.string());
}

[[noreturn]] void ThrowDeliveryError(const fs::path& folder, int error) {
    throw MailError(ErrorKind::Storage, DeliveryFailure(folder) + ": " + Reason(error) + ".");
}

// Creates one folder whose parent exists; an existing directory is kept as it is.
void EnsureFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), privateMode) == 0) {
        return;
    }
    const int error = errno;
    struct stat status {};
    if (error == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return;
    }
    ThrowFolderError(folder, "cannot be created", error);
}

void EnsureFolderWithParents(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& component : folder) {
        prefix /= component;
        EnsureFolder(prefix);
    }
}

void CheckWritable(const fs::path& folder) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        ThrowFolderError(folder, "cannot be written", errno);
    }
}

// Maildir++ marks a subfolder with an empty `maildirfolder` file, so that delivery agents
// find the store's root (and its quota) one level up.
void MarkSubfolder(const fs::path& folder) {
    const int fd = ::open((folder / "maildirfolder").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        ThrowFolderError(folder, "cannot be written", errno);
    }
    ::close(fd);
}

fs::path AbsoluteFolder(const fs::path& path) {
    fs::path absolute = fs::absolute(path).lexically_normal();
    return absolute.has_filename() ? absolute : absolute.parent_path();
}

// The host part of a Maildir name, where '/' and ':' are written as octal escapes since
// they separate path components and the message's flags.
const std::string& HostPart() {
    static const std::string host = [] {
        std::array<char, 256> name{};
        if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') {
            return std::string("localhost");
        }
        std::string escaped;
        for (const char c : std::string_view(name.data())) {
            escaped += c == '/' ? "\\057" : c == ':' ? "\\072" : std::string(1, c);
        }
        return escaped;
    }();
    return host;
}

// Unique across processes sharing the store: the pid and the microsecond tell processes
// apart (also a later process that gets the same pid), the counter tells apart the
// deliveries of one process.
std::string UniqueName() {
    static std::atomic<unsigned long long> counter{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - seconds);
    // Six digits of microseconds keep the names of one second in the order of delivery.
    std::string microseconds = std::to_string(micros.count());
    microseconds.insert(0, 6 - microseconds.size(), '0');
    return std::to_string(seconds.count()) + ".M" + microseconds + "P" +
           std::to_string(::getpid()) + "Q" + std::to_string(++counter) + "." + HostPart();
}

// Makes the entries of `folder` durable; answers 0 or the errno of the failure.
// One message on its way into a folder: a file in tmp/ that is removed unless it has been
// moved into new/.
class PendingMessage {
public:
    explicit PendingMessage(const fs::path& folder)
        : folder_(folder), name_(UniqueName()), path_(folder / "tmp" / name_),
          fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {
        if (fd_ < 0) {
            ThrowDeliveryError(folder_, errno);
        }
    }
    ~PendingMessage() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    PendingMessage(const PendingMessage&) = delete;
    PendingMessage& operator=(const PendingMessage&) = delete;

    int Descriptor() const noexcept { return fd_; }

    // Makes the file durable before it becomes visible, then makes the rename durable; a
    // message in new/ is therefore whole even after a crash.
    fs::path MoveIntoNew() {
        if (::fsync(fd_) != 0) {
            ThrowDeliveryError(folder_, errno);
        }
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) {
            ThrowDeliveryError(folder_, errno);
        }
        fs::path target = folder_ / "new" / name_;
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            ThrowDeliveryError(folder_, errno);
        }
        path_.clear();
        if (const int error = SyncFolder(folder_ / "new"); error != 0) {
            // The caller learns that the message was not stored, so it must not stay.
            ::unlink(target.c_str());
            ThrowDeliveryError(folder_, error);
        }
        return target;
    }

private:
    fs::path folder_;
    std::string name_;
    fs::path path_;
    int fd_;
};

} // namespace

MaildirStore::MaildirStore(fs::path root) : root_(AbsoluteFolder(root)) {
    std::vector<fs::path> folders = {root_};
    for (const StoreFolder folder : subfolders) {
        folders.push_back(FolderPath(folder));
    }
    std::vector<fs::path> tree = folders;
    for (const fs::path& folder : folders) {
        for (const char* state : stateFolders) {
            tree.push_back(folder / state);
        }
    }
    for (const char* sending : outboxSendingFolders) {
        tree.push_back(FolderPath(StoreFolder::Outbox) / sending);
    }
    tree.push_back(JournalFolder());
    tree.push_back(JournalFolder() / "tmp");
    tree.push_back(DraftArea());

    EnsureFolderWithParents(root_);
    for (const fs::path& folder : tree) {
        EnsureFolder(folder);
        CheckWritable(folder);
    }
    for (const StoreFolder folder : subfolders) {
        MarkSubfolder(FolderPath(folder));
    }
}

fs::path MaildirStore::FolderPath(StoreFolder folder) const {
    switch (folder) {
    case StoreFolder::Outbox:
        return root_ / ".Outbox";
    case StoreFolder::Sent:
        return root_ / ".Sent";
    case StoreFolder::Failed:
        return root_ / ".Failed";
    case StoreFolder::Inbox:
        break;
    }
    return root_;
}

fs::path MaildirStore::DraftArea() const {
    return root_ / "compose";
}

fs::path MaildirStore::CreateDraft() {
    std::string pattern = (DraftArea() / "draft-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw MailError(ErrorKind::Storage, "A draft folder cannot be created in the mail store "
                                            "folder " +
                                                Quoted(DraftArea().string()) + ": " +
                                                Reason(errno) + ".");
    }
    return pattern;
}

void MaildirStore::DiscardDraft(const fs::path& draft) noexcept {
    // Normalised first: "compose/." or "compose/x/.." name the whole draft area.
    const fs::path normal = draft.lexically_normal();
    if (!normal.has_filename() || normal.parent_path() != DraftArea()) {
        return;
    }
    std::error_code ignored;
    fs::remove_all(normal, ignored);
}

fs::path MaildirStore::Deliver(StoreFolder folder, const std::function<void(int fd)>& write) {
    const fs::path base = FolderPath(folder);
    PendingMessage message(base);
    try {
        write(message.Descriptor());
    } catch (const MailError& error) {
        if (error.Kind() != ErrorKind::Storage) {
            throw;
        }
        throw MailError(ErrorKind::Storage, DeliveryFailure(base) + ". " + error.what());
    }
    return message.MoveIntoNew();
}

std::vector<fs::path> MaildirStore::Messages(StoreFolder folder) const {
    std::vector<fs::path> messages;
    for (const char* state : {"new", "cur"}) {
        const fs::path stateFolder = FolderPath(folder) / state;
        std::error_code error;
        std::ranges::move(MessageFilesIn(stateFolder, error), std::back_inserter(messages));
        if (error) {
            ThrowFolderError(stateFolder, "cannot be read", error.value());
        }
    }
    std::ranges::sort(messages, [](const fs::path& left, const fs::path& right) {
        return std::pair(left.filename(), left) < std::pair(right.filename(), right);
    });
    return messages;
}

} // namespace mailsystem
