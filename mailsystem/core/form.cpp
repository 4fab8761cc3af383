/*
 * Picks the send form for a profile's form mode: send and cancel get a FixedForm that answers at
 * once without showing anything, while ask and auto try the terminal, then a desktop window, and
 * differ only when neither opens.
 */
#include "core/form.h"

#include "core/address.h"
#include "core/desktop_form.h"
#include "core/mail_error.h"
#include "core/terminal.h"
#include "core/terminal_form.h"

namespace mailsystem {
namespace {

// Answers every Show with the decision it was built with and never touches the message.
class FixedForm final : public Form {
public:
    explicit FixedForm(FormDecision decision) : decision_(decision) {}
    FormDecision Show(FormMessage&) override { return decision_; }

private:
    FormDecision decision_;
};

[[noreturn]] void ThrowNowhereToAsk(const Profile& profile) {
    const std::string name = EscapeControlCharacters(profile.name);
    throw MailError(ErrorKind::Invalid,
                    "The mail profile \"" + name +
                        "\" has the form mode \"ask\", which shows every message on the "
                        "terminal or the desktop before it is sent, but there is neither: "
                        "nothing was sent. For scripts and scheduled jobs, set the form mode "
                        "to \"auto\" or \"send\": postlane-mail profile set \"" +
                        name + "\" --form auto");
}

} // namespace

std::unique_ptr<Form> MakeForm(const Profile& profile) {
    switch (profile.form) {
    case FormMode::Send:
        return std::make_unique<FixedForm>(FormDecision::Send);
    case FormMode::Cancel:
        return std::make_unique<FixedForm>(FormDecision::Cancel);
    case FormMode::Ask:
    case FormMode::Auto:
        break;
    }
    // A terminal that opens wins: the desktop window is only tried when Terminal::Open returns
    // null.
    std::unique_ptr<Terminal> terminal = Terminal::Open();
    if (terminal != nullptr) {
        return std::make_unique<TerminalForm>(std::move(terminal));
    }
    if (std::unique_ptr<DesktopForm> window = DesktopForm::Open()) {
        return window;
    }
    if (profile.form == FormMode::Ask) {
        ThrowNowhereToAsk(profile);
    }
    // Only auto reaches here: with nowhere to ask, the message goes out as it stands.
    return std::make_unique<FixedForm>(FormDecision::Send);
}

} // namespace mailsystem
