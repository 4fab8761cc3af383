// The send form: where the user sees a composed message and sends or cancels it.
//
// The MAPI calls that show a message (IMAPISession::ShowForm, MAPISendMail with its
// dialog) ask the form of the session's profile. What a form shows comes in a FormView;
// what it answers decides whether the message is submitted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/mailbox.h"
#include "core/profile.h"

namespace mailsystem {

struct FormAttachment {
    std::string fileName;
    std::uint64_t size = 0;
};

struct FormView {
    Mailbox from;
    std::string transport; // how the message will leave, as the profile names it
    std::vector<Mailbox> to;
    std::string subject;
    std::string body;
    std::vector<FormAttachment> attachments;
};

enum class FormDecision { Send, Cancel };

class Form {
public:
    virtual ~Form() = default;
    virtual FormDecision Show(const FormView& view) = 0;
};

// The form for a profile's form mode. `send` submits as composed, `cancel` cancels;
// `auto` and `ask` show the form where there is one. Until the terminal form exists,
// those two submit as composed too.
std::unique_ptr<Form> MakeForm(FormMode mode);

} // namespace mailsystem
