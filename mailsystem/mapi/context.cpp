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

} // namespace mailsystem::mapi
