// The send form: where the user sees a composed message and sends, edits or cancels it.
//
// The MAPI calls that show a message (IMAPISession::ShowForm, MAPISendMail with its
// dialog) ask the form that the profile's form mode chooses. A form sees the message
// through FormMessage: what to show (a FormView), and the one way to change it, an edited
// text (see form_text.h) that the message is rebuilt from. What the form answers decides
// whether the message, as it then stands, is submitted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/mailbox.h"
#include "core/profile.h"

namespace mailsystem {

struct FormAttachment {
    std::string fileName;
    std::uint64_t size = 0;
    std::string sha256; // of the attachment's bytes, in lower-case hexadecimal
};

struct FormView {
    std::string profile; // the profile's name
    Mailbox from;
    std::string transport; // how the message will leave, as the profile names it
    std::vector<Mailbox> to;
    std::string subject;
    std::string body;
    std::vector<FormAttachment> attachments;
};

enum class FormDecision { Send, Cancel };

// A composed message as a form shows and edits it.
class FormMessage {
public:
    virtual ~FormMessage() = default;

    virtual FormView View() const = 0;

    // Rebuilds the message from `text`, an edited form text. When any line cannot be
    // taken, the message stays as it was and the answer says why, one text per problem
    // ("line 2: ..."); an empty answer means the message is now what the text says.
    virtual std::vector<std::string> Edit(std::string_view text) = 0;
};

class Form {
public:
    virtual ~Form() = default;
    virtual FormDecision Show(FormMessage& message) = 0;
};

// The form of the profile's form mode:
//  - send: no form, the message is submitted as it stands; cancel: no form, cancelled;
//  - ask: the form on the terminal (terminal.h), else a window on the desktop
//    (desktop_form.h). With neither, MailError(Invalid) saying that nothing was sent and
//    how to change the mode;
//  - auto: the form on the terminal or the desktop as for `ask`; with neither, as `send`.
std::unique_ptr<Form> MakeForm(const Profile& profile);

} // namespace mailsystem
