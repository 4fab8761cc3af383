/*
 * Tests the Maildir-style store. Opening builds a private tree: the inbox at the root, the other
 * folders as dot folders, each with cur, new and tmp, plus a draft area, claim areas and a
 * journal. Deliver hands a writer callback a file descriptor and returns the path the finished
 * message has under new. Messages lists new and cur in delivery order, and drafts are folders
 * under compose that are created and discarded whole. Each test works in its own TemporaryFolder,
 * so stores share no state. The failure tests check the MailError's kind, its exact text, and that
 * no partial file stays in new or tmp.
 */
#include "core/maildir_store.h"

#include <csignal>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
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

using mailsystem::ErrorKind;
using mailsystem::MaildirStore;
using mailsystem::MailError;
using mailsystem::StoreFolder;
namespace fs = std::filesystem;

// Every folder the store creates, so the layout checks can loop over each one.
constexpr StoreFolder allFolders[] = {StoreFolder::Inbox, StoreFolder::Outbox, StoreFolder::Sent,
                                      StoreFolder::Failed};

// Reports only the permission bits; masking with 07777 drops the file-type bits, so a directory
// compares equal to 0700. A failed stat is recorded as a test failure, and the zeroed mode is
// still returned.
unsigned ModeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Lists every entry, hidden files included, in directory_iterator order, which is unspecified.
// Callers therefore compare the result only with empty or one-element vectors.
std::vector<fs::path> Entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry.path());
    }
    return entries;
}

void WriteAll(int fd, std::string_view text) {
    // An ASSERT inside a void helper returns only from this helper, so a short write fails the
    // test while the calling test goes on running.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// What a folder holds after a delivery that failed: nothing visible, nothing left over.
void ExpectNothingStored(const MaildirStore& store, StoreFolder folder) {
    EXPECT_TRUE(store.Messages(folder).empty());
    // Checking tmp as well as new also catches a half-written file that was never moved into
    // place.
    EXPECT_TRUE(Entries(store.FolderPath(folder) / "new").empty());
    EXPECT_TRUE(Entries(store.FolderPath(folder) / "tmp").empty());
}

// Opens the store twice over the same root. The first store creates profiles/home and the parents
// below the temporary folder; the second must accept the existing tree as it stands.
TEST(MaildirStore, CreatesThePrivateTreeAndParentsAndOpensItAgain) {
    TemporaryFolder temporary;
    const fs::path root = temporary / "profiles/home/mail";
    {
        const MaildirStore store(root);
        EXPECT_EQ(store.Root(), root);
    }
    const MaildirStore store(root); // an existing store opens as it is
    // Parents created on the way are private too, not only the store's own folders.
    EXPECT_EQ(ModeOf(temporary / "profiles"), 0700u);
    EXPECT_EQ(store.FolderPath(StoreFolder::Inbox), root);
    EXPECT_EQ(store.FolderPath(StoreFolder::Outbox), root / ".Outbox");
    EXPECT_EQ(store.FolderPath(StoreFolder::Sent), root / ".Sent");
    EXPECT_EQ(store.FolderPath(StoreFolder::Failed), root / ".Failed");
    for (const StoreFolder folder : allFolders) {
        const fs::path base = store.FolderPath(folder);
        // The empty string checks the folder itself, so the folder and each of its three state
        // folders must be 0700 directories.
        for (const char* state : {"", "cur", "new", "tmp"}) {
            EXPECT_TRUE(fs::is_directory(base / state)) << base / state;
            EXPECT_EQ(ModeOf(base / state), 0700u) << base / state;
        }
        // Only the dot folders carry a maildirfolder marker; the inbox is the root itself and has
        // none.
        EXPECT_EQ(fs::exists(base / "maildirfolder"), folder != StoreFolder::Inbox) << base;
    }
    EXPECT_EQ(store.JournalFolder(), root / "queue");
    // The draft, claim, unconfirmed and journal areas are created along with the folders and get
    // the same private mode.
    for (const char* queueFolder :
         {"compose", ".Outbox/claimed", ".Outbox/unconfirmed", "queue", "queue/tmp"}) {
        EXPECT_TRUE(fs::is_directory(root / queueFolder)) << queueFolder;
        EXPECT_EQ(ModeOf(root / queueFolder), 0700u) << queueFolder;
    }
}

// The working directory is restored right after construction, so Root must already hold the
// absolute path. The trailing slash in "mail/" must not survive either, because a path with a
// trailing separator would not compare equal to temporary / "mail".
TEST(MaildirStore, TakesARelativeRootAsAbsolute) {
    TemporaryFolder temporary;
    const fs::path saved = fs::current_path();
    fs::current_path(temporary.Path());
    const MaildirStore store("mail/");
    fs::current_path(saved);
    EXPECT_EQ(store.Root(), temporary / "mail");
    EXPECT_TRUE(fs::is_directory(temporary / "mail/.Outbox/new"));
}

// One row per place where a plain file stands in the way of a folder the store must create.
struct BlockedRoot {
    std::string name;
    std::string file;    // created as a plain file, in the way of a folder
    std::string root;    // the store's root, below the temporary folder
    std::string blocked; // the folder the error must name
};

// Makes gtest print the row's name, not its bytes, when a parameterized test fails.
void PrintTo(const BlockedRoot& row, std::ostream* out) {
    *out << row.name;
}

class MaildirStoreBlocked : public testing::TestWithParam<BlockedRoot> {};

TEST_P(MaildirStoreBlocked, NamesTheFolderThatCannotBeCreated) {
    const BlockedRoot& row = GetParam();
    TemporaryFolder temporary;
    // Parent folders of the blocking file are created first, so only the last component is a plain
    // file. For example, mail/.Sent/new makes mail/.Sent a folder and new a file.
    fs::create_directories((temporary / row.file).parent_path());
    std::ofstream(temporary / row.file) << "in the way";
    try {
        // The error must name the first folder that cannot be created. For parent-is-a-file the
        // store asks for home/user/mail, yet the text must name home, which is where creation
        // stops.
        MaildirStore store(temporary / row.root);
        FAIL() << "the store opened";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Storage);
        EXPECT_EQ(std::string(error.what()), "The mail store folder \"" +
                                                 (temporary / row.blocked).string() +
                                                 "\" cannot be created: File exists.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MaildirStoreBlocked,
    testing::Values(BlockedRoot{"root-is-a-file", "mail", "mail", "mail"},
                    BlockedRoot{"parent-is-a-file", "home", "home/user/mail", "home"},
                    BlockedRoot{"state-folder-is-a-file", "mail/.Sent/new", "mail",
                                "mail/.Sent/new"},
                    BlockedRoot{"draft-area-is-a-file", "mail/compose", "mail", "mail/compose"},
                    BlockedRoot{"journal-folder-is-a-file", "mail/queue", "mail", "mail/queue"}),
    RowName());

TEST(MaildirStore, DeliverMovesOneWholeFileIntoNew) {
    TemporaryFolder temporary;
    MaildirStore store(temporary / "mail");
    const std::string message = "Subject: one\r\n\r\nbody\r\n";
    // The writer only writes to the descriptor; Deliver picks the file name and returns the final
    // path.
    const fs::path stored =
        store.Deliver(StoreFolder::Outbox, [&](int fd) { WriteAll(fd, message); });

    EXPECT_EQ(stored.parent_path(), store.FolderPath(StoreFolder::Outbox) / "new");
    // The name must be digits, then M with six digits, P and Q each followed by digits, then a
    // last part free of slash and colon. A colon would start the flag suffix that names in cur
    // carry, such as ":2,S" in the next test.
    EXPECT_TRUE(
        std::regex_match(stored.filename().string(), std::regex(R"(\d+\.M\d{6}P\d+Q\d+\.[^/:]+)")))
        << stored;
    EXPECT_EQ(ReadWhole(stored), message);
    // The stored message is 0600 even though the writer never set a mode.
    EXPECT_EQ(ModeOf(stored), 0600u);
    EXPECT_EQ(Entries(store.FolderPath(StoreFolder::Outbox) / "new"), std::vector{stored});
    EXPECT_TRUE(Entries(store.FolderPath(StoreFolder::Outbox) / "tmp").empty());
    // Messages of one folder never include another folder's deliveries.
    EXPECT_EQ(store.Messages(StoreFolder::Outbox), std::vector{stored});
    EXPECT_TRUE(store.Messages(StoreFolder::Sent).empty());
}

TEST(MaildirStore, MessagesListsNewAndCurInDeliveryOrderWithoutHiddenFiles) {
    TemporaryFolder temporary;
    MaildirStore store(temporary / "mail");
    std::vector<fs::path> delivered;
    for (int i = 0; i < 3; ++i) {
        // Three deliveries in a row, whose names must list in the order they were made.
        delivered.push_back(store.Deliver(StoreFolder::Inbox, [&](int fd) {
            WriteAll(fd, "Subject: " + std::to_string(i) + "\r\n\r\n");
        }));
    }
    // A client that has read the second message moves it to cur/ with its flags.
    const fs::path read = store.Root() / "cur" / (delivered[1].filename().string() + ":2,S");
    fs::rename(delivered[1], read);
    // A dot file in new must be skipped by Messages.
    std::ofstream(store.Root() / "new/.hidden") << "not a message";

    // The read message must keep its place between the other two, even though it now lies in cur
    // with a flag suffix on its name.
    EXPECT_EQ(store.Messages(StoreFolder::Inbox),
              (std::vector<fs::path>{delivered[0], read, delivered[2]}));
}

// A named writer that fails in its own way after Deliver has started the file.
struct FailingWriter {
    std::string name;
    std::function<void(int)> write;
};

void PrintTo(const FailingWriter& row, std::ostream* out) {
    *out << row.name;
}

class MaildirStoreFailingWriter : public testing::TestWithParam<FailingWriter> {};

TEST_P(MaildirStoreFailingWriter, LeavesNothingAndNamesTheFolder) {
    TemporaryFolder temporary;
    MaildirStore store(temporary / "mail");
    try {
        store.Deliver(StoreFolder::Outbox, GetParam().write);
        FAIL() << "the delivery succeeded";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Storage);
        const std::string text = error.what();
        // Whatever the writer's failure, the text must start with the store's sentence naming the
        // folder, followed by ". " and further text. rfind at position 0 tests only that prefix.
        EXPECT_EQ(text.rfind("The message cannot be stored in the mail store folder \"" +
                                 store.FolderPath(StoreFolder::Outbox).string() + "\". ",
                             0),
                  0u)
            << text;
    }
    ExpectNothingStored(store, StoreFolder::Outbox);
}

// A message larger than the file may grow: the composer's write fails as on a full disk.
void ComposeLargeMessage(int fd) {
    // While the limit object lives, the file cannot grow past 64 KiB. The 1 MiB body is far
    // larger, so ComposeMessage's write fails partway through the message.
    const FileSizeLimit limit(64 * 1024);
    mailsystem::MessageContent content;
    content.from = {"Ann", "ann@example.com"};
    content.subject = "large";
    content.body = std::string(1024 * 1024, 'x');
    mailsystem::ComposeMessage(content, fd);
}

// Both a writer's own Storage MailError and the composer's failed write come back with the store's
// folder text in front, not the writer's text alone.
INSTANTIATE_TEST_SUITE_P(Table, MaildirStoreFailingWriter,
                         testing::Values(FailingWriter{"writer-throws-after-writing",
                                                       [](int fd) {
                                                           WriteAll(fd, "Subject: torn\r\n");
                                                           throw MailError(ErrorKind::Storage,
                                                                           "The writer failed.");
                                                       }},
                                         FailingWriter{"disk-full", ComposeLargeMessage}),
                         RowName());

// Only storage failures are rewritten. A foreign exception and a MailError of another kind must
// reach the caller exactly as thrown, and no file may remain in either case.
TEST(MaildirStore, AWriterErrorAboutTheMessagePassesUnchanged) {
    TemporaryFolder temporary;
    MaildirStore store(temporary / "mail");
    EXPECT_THROW(store.Deliver(StoreFolder::Sent,
                               [](int fd) {
                                   WriteAll(fd, "Subject: x\r\n");
                                   throw std::runtime_error("out of luck");
                               }),
                 std::runtime_error);
    try {
        store.Deliver(StoreFolder::Sent,
                      [](int) { throw MailError(ErrorKind::Invalid, "The address is wrong."); });
        FAIL() << "the delivery succeeded";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Invalid);
        EXPECT_STREQ(error.what(), "The address is wrong.");
    }
    ExpectNothingStored(store, StoreFolder::Sent);
}

// Replacing new with a plain file lets the writing succeed but makes the final move fail. The
// error then ends in the system's text after a colon, unlike the ". " that a writer failure gets,
// and tmp must hold nothing.
TEST(MaildirStore, AFailedRenameLeavesNothingInTmp) {
    TemporaryFolder temporary;
    MaildirStore store(temporary / "mail");
    const fs::path sent = store.FolderPath(StoreFolder::Sent);
    fs::remove(sent / "new");
    std::ofstream(sent / "new") << "in the way";
    try {
        store.Deliver(StoreFolder::Sent, [](int fd) { WriteAll(fd, "Subject: x\r\n\r\n"); });
        FAIL() << "the delivery succeeded";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Storage);
        EXPECT_EQ(std::string(error.what()),
                  "The message cannot be stored in the mail store folder \"" + sent.string() +
                      "\": Not a directory.");
    }
    EXPECT_TRUE(Entries(sent / "tmp").empty());
}

// The child dies inside the writer, so no destructor or cleanup runs. A store opened later in the
// parent must still show no message, so a delivery is visible only after its writer returns. tmp
// is not checked, because a killed process cannot remove its own file.
TEST(MaildirStore, AProcessKilledWhileWritingLeavesNoMessage) {
    TemporaryFolder temporary;
    const fs::path root = temporary / "mail";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MaildirStore store(root);
        store.Deliver(StoreFolder::Outbox, [](int fd) {
            WriteAll(fd, "Subject: half a mess");
            raise(SIGKILL);
        });
        // Reached only if the signal did not end the child; _exit keeps the child from running
        // gtest's exit handling in a copy of the parent's state.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Confirms the child ended by a signal rather than by exiting.
    ASSERT_TRUE(WIFSIGNALED(status));
    const MaildirStore store(root);
    EXPECT_TRUE(store.Messages(StoreFolder::Outbox).empty());
    EXPECT_TRUE(Entries(store.FolderPath(StoreFolder::Outbox) / "new").empty());
}

TEST(MaildirStore, DraftsArePrivateUniqueAndDiscardedWhole) {
    TemporaryFolder temporary;
    MaildirStore store(temporary / "mail");
    // Each draft is its own 0700 folder under compose, and two calls never give the same path.
    const fs::path first = store.CreateDraft();
    const fs::path second = store.CreateDraft();
    EXPECT_NE(first, second);
    EXPECT_EQ(first.parent_path(), store.Root() / "compose");
    EXPECT_EQ(ModeOf(first), 0700u);
    std::ofstream(first / "attachment-0") << "encoded";

    // Discarding removes the draft folder together with the files inside it, and leaves other
    // drafts alone.
    store.DiscardDraft(first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));

    // Only drafts are removed, whatever path a caller hands in.
    for (const fs::path& notADraft : {store.Root() / "cur", store.Root(), store.Root() / "compose/",
                                      store.Root() / "compose/.", second / ".."}) {
        // Each path here must be ignored without throwing: a state folder, the root, compose
        // written with a trailing slash or as compose/., and second/.., which names compose
        // itself.
        store.DiscardDraft(notADraft);
    }
    EXPECT_TRUE(fs::is_directory(store.Root() / "cur"));
    EXPECT_TRUE(fs::exists(second));
}

} // namespace
