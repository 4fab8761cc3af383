// Submitting a composed message: the form decides, the store takes the message into the
// Outbox (whole or not at all), the draft goes.
#pragma once

#include <filesystem>

#include "core/composer.h"
#include "mapi/context.h"

namespace mailsystem::mapi {

enum class Submitted { Queued, Cancelled };

// Shows the message in the profile's form when `showForm`, then composes it into the
// Outbox unless the user cancelled. The draft folder is removed either way. Throws
// MailError when the message cannot be stored (nothing is left in the Outbox then).
Submitted Submit(Context& context, const MessageContent& content,
                 const std::filesystem::path& draft, bool showForm);

} // namespace mailsystem::mapi
