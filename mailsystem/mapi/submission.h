// Submitting a composed message: the form decides (and the user may edit the message
// there), the store takes the message into the Outbox (whole or not at all), the draft
// goes.
#pragma once

#include <filesystem>

#include "core/composer.h"
#include "mapi/context.h"

namespace mailsystem::mapi {

enum class Submitted { Queued, Cancelled };

// Shows the message in the profile's form when `showForm`, then composes it, as the form
// left it, into the Outbox unless the user cancelled. A message without recipients may
// get them in the form; one that has none when it is to be sent throws MailError(Invalid).
// The draft folder (where the form encodes the files an edit adds) is removed either way.
// Throws MailError when there is no form the profile allows (see MakeForm) or the message
// cannot be stored (nothing is left in the Outbox then).
Submitted Submit(Context& context, const MessageContent& composed,
                 const std::filesystem::path& draft, bool showForm);

} // namespace mailsystem::mapi
