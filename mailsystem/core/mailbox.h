// A mailbox as the mail system passes it between its parts: a display name (may be empty)
// and an address, both UTF-8. Addresses are validated where they enter (the address
// book); everything past that point may rely on them.
#pragma once

#include <string>

namespace mailsystem {

struct Mailbox {
    std::string name;
    std::string address;

    bool operator==(const Mailbox&) const = default;
};

} // namespace mailsystem
