// The mail system's message store: a Maildir++ folder that any Maildir client can read.
//
// Layout under the root (every folder mode 0700):
//   cur/ new/ tmp/            the receive folder (Inbox)
//   .Outbox/ .Sent/ .Failed/  subfolders, each with cur/ new/ tmp/ and a `maildirfolder` file
//   .Outbox/claimed/          outgoing messages a spooler is sending, and those whose data went
//   .Outbox/unconfirmed/      out without a final reply (see outbox_queue.h); Maildir clients
//                             look only at cur/ new/ tmp/, so they never show them
//   queue/                    the outgoing queue's journal: one file per message, named as the
//   queue/tmp/                message, written whole in queue/tmp/ and renamed into place
//   compose/                  the private draft area; Maildir++ clients list only folders
//                             whose names start with a dot, so they never show it
//
// A message is one file. Its state is the folder it lies in, and a rename is the commit:
// a message is written whole into tmp/, made durable, then renamed into new/, so a reader
// (or a process that restarts after a crash) sees either nothing or the whole message.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

namespace mailsystem {

enum class StoreFolder { Inbox, Outbox, Sent, Failed };

class MaildirStore {
public:
    // Opens the store at `root` (made absolute), creating every missing folder of the layout
    // and its parents with mode 0700. Throws MailError(Storage) naming the folder that
    // cannot be created or written, with the system's reason, e.g.
    //   The mail store folder "/x/y" cannot be created: Permission denied.
    explicit MaildirStore(std::filesystem::path root);

    const std::filesystem::path& Root() const noexcept { return root_; }

    // The folder of the outgoing queue's journal (its temporary files in tmp/ below it).
    std::filesystem::path JournalFolder() const { return root_ / "queue"; }

    // The Maildir folder (the one holding cur/ new/ tmp/) of `folder`.
    std::filesystem::path FolderPath(StoreFolder folder) const;

    // A new, empty, private (0700) folder in the draft area, unique to one message being
    // composed; its files (encoded attachments) stay until DiscardDraft. The caller
    // discards it once the message is delivered or abandoned. Throws MailError(Storage)
    // naming the draft area when it cannot be created.
    std::filesystem::path CreateDraft();

    // Removes a folder CreateDraft made, with everything in it. Anything that is not
    // directly inside the draft area is left alone; failures are ignored (a leftover draft
    // is harmless, and this runs on error paths).
    void DiscardDraft(const std::filesystem::path& draft) noexcept;

    // Stores one whole message in `folder` and answers its final path in new/.
    // `write` gets an open descriptor of a new file in the folder's tmp/ (named uniquely,
    // `<seconds>.M<microseconds>P<pid>Q<counter>.<host>`) and writes the message to it;
    // it must not close the descriptor, and throws if it cannot write. The file is then
    // fsynced, renamed into new/ under the same name, and new/ is fsynced.
    // On any failure the file is removed, nothing appears in new/, and:
    //  - a MailError(Storage) of `write` and every failure of the store itself throw
    //    MailError(Storage) naming the folder (and carrying the writer's text);
    //  - any other exception of `write` (an invalid message, no memory) propagates as it
    //    is, since it says nothing about the folder.
    std::filesystem::path Deliver(StoreFolder folder, const std::function<void(int fd)>& write);

    // The messages of `folder` (files in new/ and cur/, hidden names skipped), ordered by
    // file name, which begins with the time of delivery. Throws MailError(Storage) naming
    // the folder when it cannot be read.
    std::vector<std::filesystem::path> Messages(StoreFolder folder) const;

private:
    std::filesystem::path DraftArea() const;

    std::filesystem::path root_;
};

} // namespace mailsystem
