// Choosing the profile of a log-on: the one named, or the default one.
#pragma once

#include <string>

#include "core/profile.h"

namespace mailsystem::mapi {

// The named profile, or the default when `name` is empty; MailError(NotFound) when a
// named profile does not exist, MailError(Invalid) when it is damaged.
Profile ProfileForLogon(const std::string& name);

} // namespace mailsystem::mapi
