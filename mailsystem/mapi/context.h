// What every object of one log-on shares: the profile, its store and its address book.
// Objects hold it by shared pointer, so a message may outlive the session that made it,
// as MAPI allows.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "core/address_book.h"
#include "core/maildir_store.h"
#include "core/profile.h"
#include "mapi/spooler_process.h"

namespace mailsystem::mapi {

class Context {
public:
    explicit Context(Profile profile) : profile_(std::move(profile)) {}

    const Profile& GetProfile() const { return profile_; }
    // The profile's store, created on first use; MailError(Storage) names a folder that
    // cannot be created.
    MaildirStore& Store();
    const AddressBook& Contacts();

    // Starts the spooler for this profile ahead of the flush that follows a new message
    // (see StandbySpooler), unless one is waiting already.
    void PrepareSpooler();
    // The spooler started ahead, if any; the flush after it starts its own.
    std::unique_ptr<StandbySpooler> TakeSpooler();

private:
    Profile profile_;
    std::mutex lock_;
    std::optional<MaildirStore> store_;
    std::optional<AddressBook> contacts_;
    std::unique_ptr<StandbySpooler> spooler_;
};

} // namespace mailsystem::mapi
