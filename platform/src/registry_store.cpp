/*
 * Maps each predefined root handle to a hive file, reads hives through a cache and applies changes
 * to them. ReadHive checks the file's identity with stat and reuses a parsed hive when the inode,
 * size and times match; otherwise it opens, parses and caches the file. UpdateHive creates the
 * folder, takes an exclusive flock on a lock file beside the hive, and parses the hive afresh. It
 * then runs the caller's change and, only if something changed, writes a temporary file and
 * renames it over the hive. Parse failures leave a per-thread message for LastHiveProblem.
 */
#include "registry_store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/syscall_seam.h"
#include "registry_text.h"
#include "unique_file.h"

namespace {

// User hives go under the user's config folder and Machine hives under a system folder. Nowhere
// roots have no file, so LocateHive refuses them.
enum class Placement { User, Machine, Nowhere };

struct RootEntry {
    HKEY handle;
    const char16_t* name;
    Placement placement;
};

// Linear search over nine entries; an unknown handle gives null.
const RootEntry* FindRoot(HKEY root) {
    // Built on first use: the predefined handles are not constant expressions.
    static const RootEntry roots[] = {
        {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", Placement::Machine},
        {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", Placement::User},
        {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", Placement::Machine},
        {HKEY_USERS, u"HKEY_USERS", Placement::Machine},
        {HKEY_PERFORMANCE_DATA, u"HKEY_PERFORMANCE_DATA", Placement::Nowhere},
        {HKEY_PERFORMANCE_TEXT, u"HKEY_PERFORMANCE_TEXT", Placement::Nowhere},
        {HKEY_PERFORMANCE_NLSTEXT, u"HKEY_PERFORMANCE_NLSTEXT", Placement::Nowhere},
        {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG", Placement::Machine},
        {HKEY_DYN_DATA, u"HKEY_DYN_DATA", Placement::Nowhere},
    };
    for (const RootEntry& entry : roots) {
        if (entry.handle == root) {
            return &entry;
        }
    }
    return nullptr;
}

// Kept per thread, so one thread's corrupt-hive message never overwrites another's. Only Corrupt
// sets it.
thread_local std::string lastHiveProblem;

// Closes its descriptor on every path out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            platform::SystemCalls().close(fd_);
        }
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes any descriptor held before taking the new one, so reusing the object leaks nothing.
    void Reset(int fd) {
        if (fd_ >= 0) {
            platform::SystemCalls().close(fd_);
        }
        fd_ = fd;
    }
    // Closes now and reports the result, since a failed close can mean lost data.
    int Close() {
        const int result = platform::SystemCalls().close(fd_);
        // The descriptor is marked closed even when close fails, so the destructor never closes
        // that number a second time.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// An unset variable and one set to the empty string both give "", so callers treat the two alike.
std::string NonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

// Falls back in order: an absolute XDG_CONFIG_HOME, then HOME, then the password entry's home,
// then /. For example, HOME=/home/u with no XDG_CONFIG_HOME gives /home/u/.config.
std::string UserConfigFolder() {
    const std::string configHome = NonEmptyVariable("XDG_CONFIG_HOME");
    // Relative values are to be ignored, as the base-directory convention says.
    if (!configHome.empty() && configHome.front() == '/') {
        return configHome;
    }
    std::string home = NonEmptyVariable("HOME");
    if (home.empty()) {
        const passwd* entry = getpwuid(getuid());
        home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
    }
    return home + "/.config";
}

// Example: a modification time exactly at the Unix epoch gives 116444736000000000 ticks, split
// into low and high 32-bit halves.
FILETIME FileTimeOf(const struct stat& status) {
    // 100-nanosecond ticks since 1601-01-01.
    constexpr uint64_t SecondsFrom1601To1970 = 11644473600ULL;
    const uint64_t ticks =
        (static_cast<uint64_t>(status.st_mtim.tv_sec) + SecondsFrom1601To1970) * 10000000ULL +
        static_cast<uint64_t>(status.st_mtim.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Reads are retried when a signal interrupts them. Returns 0 at end of file or the failing errno;
// `text` keeps whatever was read before a failure.
int ReadAll(int fd, std::string& text) {
    char buffer[16384];
    for (;;) {
        const intptr_t count = platform::SystemCalls().read(fd, buffer, sizeof buffer);
        if (count > 0) {
            text.append(buffer, static_cast<size_t>(count));
        } else if (count == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errno;
        }
    }
}

// Loops over short writes until every byte is out, retrying on EINTR; returns 0 or the failing
// errno.
int WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const intptr_t count =
            platform::SystemCalls().write(fd, text.data() + done, text.size() - done);
        if (count >= 0) {
            done += static_cast<size_t>(count);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// Creates the folder and its missing ancestors.
int MakeFolders(const std::string& folder, mode_t mode) {
    // The search starts at index 1, so an absolute path's leading slash gives no empty prefix. For
    // /etc/postlane it makes /etc, then the whole path once find returns npos. EEXIST is passed
    // over, so repeated calls are harmless.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string prefix = folder.substr(0, slash);
        if (platform::SystemCalls().mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) {
            return 0;
        }
    }
}

// flock waits until no other open file holds the lock; a wait cut short by a signal is restarted.
int LockExclusively(int fd) {
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

mode_t NewFileMode(const HiveLocation& location) {
    return location.privateToUser ? 0600 : 0644;
}

// Writes the whole text beside the hive, flushes it and renames it over the hive, so the
// hive is at every moment either the old file or the new one, also after a crash.
int ReplaceFile(const HiveLocation& location, const std::string& text) {
    std::string temporary;
    FileDescriptor file(
        CreateUniqueFile(location.file + ".", ".tmp", NewFileMode(location), temporary));
    if (!file.Valid()) {
        return errno;
    }
    struct stat existing {};
    int error = 0;
    // When no hive exists yet, stat fails and the temporary keeps the mode it was created with.
    if (stat(location.file.c_str(), &existing) == 0 &&
        fchmod(file.Get(), existing.st_mode & 07777) != 0) {
        error = errno; // keep the permissions someone gave the hive
    }
    if (error == 0) {
        error = WriteAll(file.Get(), text);
    }
    if (error == 0 && platform::SystemCalls().fsync(file.Get()) != 0) {
        error = errno;
    }
    // Close is checked even after an earlier error, but only the first error is returned.
    if (file.Close() != 0 && error == 0) {
        error = errno;
    }
    // The rename comes only after fsync, so readers of the hive path never see a partly written
    // file.
    if (error == 0 &&
        platform::SystemCalls().rename(temporary.c_str(), location.file.c_str(), 0) != 0) {
        error = errno;
    }
    // On any failure the temporary is removed and the old hive stays as it was.
    if (error != 0) {
        platform::SystemCalls().unlink(temporary.c_str());
        return error;
    }
    // Make the rename itself durable; a failure here loses nothing already visible.
    FileDescriptor folder(platform::SystemCalls().open(location.folder.c_str(),
                                                       O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (folder.Valid()) {
        platform::SystemCalls().fsync(folder.Get());
    }
    return 0;
}

// Example message: /etc/postlane/HKEY_USERS.hive:12: the key is listed twice.
DWORD Corrupt(const HiveLocation& location, const RegistryTextError& error) {
    lastHiveProblem = location.file + ":" + std::to_string(error.line) + ": " + error.reason;
    return ERROR_REGISTRY_CORRUPT;
}

} // namespace

const char16_t* PredefinedRootName(HKEY root) {
    const RootEntry* entry = FindRoot(root);
    return entry == nullptr ? nullptr : entry->name;
}

// False for unknown handles and for roots placed Nowhere; `location` is untouched then.
bool LocateHive(HKEY root, HiveLocation& location) {
    const RootEntry* entry = FindRoot(root);
    if (entry == nullptr || entry->placement == Placement::Nowhere) {
        return false;
    }
    // The variable named by POSTLANE_REGISTRY_VARIABLE moves user and machine hives alike into one
    // folder.
    const std::string moved = NonEmptyVariable(POSTLANE_REGISTRY_VARIABLE);
    if (!moved.empty()) {
        location.folder = moved;
    } else if (entry->placement == Placement::User) {
        location.folder = UserConfigFolder() + "/postlane";
    } else {
        location.folder = "/etc/postlane";
    }
    // Trailing slashes are trimmed so the file path has one separator, but a folder of just / is
    // kept.
    while (location.folder.size() > 1 && location.folder.back() == '/') {
        location.folder.pop_back();
    }
    std::string name;
    // Narrowed unit by unit; every root name in the table is ASCII, so nothing is lost.
    for (const char16_t* c = entry->name; *c != u'\0'; ++c) {
        name += static_cast<char>(*c);
    }
    // For example, HKEY_LOCAL_MACHINE with no override gives
    // /etc/postlane/HKEY_LOCAL_MACHINE.hive.
    location.file = location.folder + "/" + name + ".hive";
    location.privateToUser = entry->placement == Placement::User;
    return true;
}

namespace {

// The file a hive was parsed from: the same inode, unchanged since. Writers replace a
// hive by renaming a new file over it, which gives another inode and change time.
struct HiveFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit HiveFileIdentity(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size),
          modified(status.st_mtim), changed(status.st_ctim) {}

    // Size and both timestamps are compared as well as the inode. An in-place edit that keeps the
    // inode still misses the cache.
    bool operator==(const HiveFileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

// The hives parsed last, by file name. A run reads its settings many times and they
// rarely change, so parsing each file once per change saves most of the work.
class ParsedHives {
public:
    // A cached hive is returned only while the file keeps the identity it had when parsed. A stale
    // entry stays until Keep replaces it.
    std::shared_ptr<const Hive> Find(const std::string& file, const HiveFileIdentity& identity) {
        std::lock_guard guard(lock_);
        const auto found = hives_.find(file);
        return found != hives_.end() && found->second.identity == identity ? found->second.hive
                                                                           : nullptr;
    }

    void Keep(const std::string& file, const HiveFileIdentity& identity,
              std::shared_ptr<const Hive> hive) {
        std::lock_guard guard(lock_);
        // One entry per file name. Readers that still hold the older hive keep it alive through
        // their shared_ptr.
        hives_.insert_or_assign(file, Entry{identity, std::move(hive)});
    }

private:
    struct Entry {
        HiveFileIdentity identity;
        std::shared_ptr<const Hive> hive;
    };

    std::mutex lock_;
    std::map<std::string, Entry> hives_;
};

ParsedHives& Parsed() {
    static ParsedHives* const parsed = new ParsedHives; // outlives every static reader
    return *parsed;
}

// Parses the open hive file `fd` into `hive`.
DWORD ParseHiveFile(const HiveLocation& location, int fd, Hive& hive) {
    std::string text;
    if (const int error = ReadAll(fd, text); error != 0) {
        return Win32ErrorFromErrno(error);
    }
    std::vector<RegistrySection> sections;
    RegistryTextError error;
    if (!ReadRegistryText(text, hiveFileHeader, sections, error) ||
        !HiveFromSections(sections, hive, error)) {
        // The tree is reset so a caller never sees a half-built one.
        hive = Hive();
        return Corrupt(location, error);
    }
    return ERROR_SUCCESS;
}

// Opens the hive file; a missing file is no error and leaves `file` invalid.
DWORD OpenHiveFile(const HiveLocation& location, FileDescriptor& file, struct stat& status) {
    file.Reset(platform::SystemCalls().open(location.file.c_str(), O_RDONLY | O_CLOEXEC, 0));
    if (!file.Valid()) {
        // For a missing file, `status` is left as the caller passed it.
        return errno == ENOENT ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    }
    return fstat(file.Get(), &status) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

// The hive as it is now, parsed afresh, for a change to edit.
DWORD ReadHiveToChange(const HiveLocation& location, Hive& hive) {
    // Bypasses the cache. The change edits its own mutable tree, never a hive other readers share,
    // and it runs under the lock, so it sees the latest file.
    hive = Hive();
    FileDescriptor file(-1);
    struct stat status {};
    if (const DWORD error = OpenHiveFile(location, file, status); error != ERROR_SUCCESS) {
        return error;
    }
    return file.Valid() ? ParseHiveFile(location, file.Get(), hive) : ERROR_SUCCESS;
}

} // namespace

DWORD ReadHive(const HiveLocation& location, std::shared_ptr<const Hive>& hive,
               FILETIME* lastChange) {
    // `hive` is set to this shared empty hive before any return, so it is never null on return,
    // not even after an error.
    static const std::shared_ptr<const Hive> empty = std::make_shared<const Hive>();
    hive = empty;
    if (lastChange != nullptr) {
        *lastChange = FILETIME{0, 0};
    }
    // A program reads its settings dozens of times while it starts: a hive parsed before
    // and unchanged since is answered without opening its file. Taking away the right to
    // read it changes its change time, so such a file is opened again and refused.
    struct stat status {};
    // A stat by path is enough to consult the cache, and a hit opens no descriptor.
    if (stat(location.file.c_str(), &status) != 0) {
        return errno == ENOENT ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
    }
    if (std::shared_ptr<const Hive> parsed =
            Parsed().Find(location.file, HiveFileIdentity(status))) {
        if (lastChange != nullptr) {
            *lastChange = FileTimeOf(status);
        }
        hive = std::move(parsed);
        return ERROR_SUCCESS;
    }
    FileDescriptor file(-1);
    // fstat inside OpenHiveFile overwrites `status`, so the cached identity belongs to the file
    // actually read, even if it was replaced after the stat above. A file removed in between gives
    // success with the empty hive.
    if (const DWORD error = OpenHiveFile(location, file, status);
        error != ERROR_SUCCESS || !file.Valid()) {
        return error;
    }
    if (lastChange != nullptr) {
        *lastChange = FileTimeOf(status);
    }
    const HiveFileIdentity identity(status);
    auto parsed = std::make_shared<Hive>();
    // A corrupt hive is not cached. Each read parses it again and records the problem again, while
    // `hive` stays the empty one.
    if (const DWORD error = ParseHiveFile(location, file.Get(), *parsed); error != ERROR_SUCCESS) {
        return error;
    }
    Parsed().Keep(location.file, identity, parsed);
    hive = std::move(parsed);
    return ERROR_SUCCESS;
}

// The folder must exist before the lock file can be created in it. The lock is held from before
// the read until `lock` closes on return. Two updaters therefore never edit the same old hive, so
// neither change is lost. Readers take no lock; they rely on the rename.
DWORD UpdateHive(const HiveLocation& location, const HiveChange& change) {
    const mode_t folderMode = location.privateToUser ? 0700 : 0755;
    if (const int error = MakeFolders(location.folder, folderMode); error != 0) {
        return Win32ErrorFromErrno(error);
    }
    const std::string lockName = location.file + ".lock";
    FileDescriptor lock(platform::SystemCalls().open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                                                     NewFileMode(location)));
    if (!lock.Valid()) {
        return Win32ErrorFromErrno(errno);
    }
    if (const int error = LockExclusively(lock.Get()); error != 0) {
        return Win32ErrorFromErrno(error);
    }
    Hive hive;
    if (const DWORD status = ReadHiveToChange(location, hive); status != ERROR_SUCCESS) {
        return status;
    }
    bool changed = false;
    // The change edits the tree and sets `changed`. On an error or no change nothing is written,
    // and the hive keeps its identity, so cached parses stay valid.
    if (const DWORD status = change(hive, changed); status != ERROR_SUCCESS || !changed) {
        return status;
    }
    const std::string text = WriteRegistryText(hiveFileHeader, HiveToSections(hive));
    return Win32ErrorFromErrno(ReplaceFile(location, text));
}

DWORD CheckHiveWritable(const HiveLocation& location) {
    std::string folder = location.folder;
    struct stat status {};
    while (stat(folder.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            return Win32ErrorFromErrno(errno);
        }
        const size_t slash = folder.rfind('/');
        if (slash == std::string::npos) {
            folder = "."; // a relative POSTLANE_REGISTRY
        } else {
            // A path such as /x climbs to / rather than to an empty string.
            folder = slash == 0 ? "/" : folder.substr(0, slash);
        }
    }
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

// Returns this thread's latest corrupt-hive message; successful calls do not clear it.
std::string LastHiveProblem() {
    return lastHiveProblem;
}
