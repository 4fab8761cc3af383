/*
 * Creates the store and the address book on first use under one mutex, so concurrent first calls
 * make exactly one of each.
 */
#include "mapi/context.h"

namespace mailsystem::mapi {

MaildirStore& Context::Store() {
    std::lock_guard guard(lock_);
    if (!store_) {
        store_.emplace(profile_.storeFolder);
    }
    return *store_;
}

const AddressBook& Context::Contacts() {
    std::lock_guard guard(lock_);
    if (!contacts_) {
        contacts_.emplace(profile_.contactsFolder);
    }
    return *contacts_;
}

void Context::PrepareSpooler() {
    std::lock_guard guard(lock_);
    if (!spooler_) {
        spooler_ = std::make_unique<StandbySpooler>(SpoolerProgram(), profile_);
    }
}

// Moving out leaves spooler_ null, so a later PrepareSpooler starts a new spooler.
std::unique_ptr<StandbySpooler> Context::TakeSpooler() {
    std::lock_guard guard(lock_);
    return std::move(spooler_);
}

} // namespace mailsystem::mapi
