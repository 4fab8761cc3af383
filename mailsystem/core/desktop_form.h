// The send form as a window on the user's desktop, for a program started there without a
// terminal. The window itself belongs to the desktop module (platform/desktop.h); this
// side gives it the message and its texts, and takes what the user sends as an edit of
// the message's form text (desktop_form_fields.h), so that the same checks apply as on
// the terminal. An edit that is refused keeps the window open with its problems; an edit
// that leaves the message without a recipient is taken, and the window says that one is
// needed.
#pragma once

#include <memory>

#include "core/form.h"
#include "platform/desktop.h"

namespace mailsystem {

class DesktopForm final : public Form {
public:
    // The form on the desktop, or nullptr when the process cannot show windows (see
    // OpenDesktop).
    static std::unique_ptr<DesktopForm> Open();

    explicit DesktopForm(const DesktopInterface& desktop) : desktop_(desktop) {}

    // Rethrows what the message threw (a MailError when an attachment cannot be read)
    // once the window has closed.
    FormDecision Show(FormMessage& message) override;

private:
    const DesktopInterface& desktop_;
};

} // namespace mailsystem
