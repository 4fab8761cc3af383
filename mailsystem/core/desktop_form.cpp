/*
 * Shows a message as a desktop window and turns what the window sends back into an edit of the
 * message. DesktopForm::Show builds a Session whose Request hands the desktop module plain
 * function pointers, with the session as their context: the window calls view for the fields to
 * show and send when the user sends. Send rebuilds form text from the window's fields and passes
 * it to the message's Edit, so the window is checked like any other edit; problems come back as a
 * notice that keeps the window open. An exception inside a callback is held in the session and
 * rethrown by Show only after showForm has returned.
 */
#include "core/desktop_form.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/address.h"
#include "core/desktop_form_fields.h"

namespace mailsystem {
namespace {

// The window's texts: an underscore marks the letter that Alt takes to the field or button.
constexpr DesktopFormTexts texts{
    .title = "Send Mail",
    .from = "From:",
    .to = "_To:",
    .subject = "S_ubject:",
    .attachments = "Attac_hments:",
    .body = "_Message:",
    .add = "_Add…",
    .remove = "_Remove",
    .send = "_Send",
    .cancel = "_Cancel",
    .chooseFiles = "Attach Files",
};

// Each problem of a refused edit follows this text on a line of its own.
constexpr std::string_view refusedText = "The message was not sent; these fields need a change:";
constexpr std::string_view noRecipientText =
    "The message was not sent: it has no recipient yet. Add one under To.";

std::string Shown(std::string_view text) {
    return EscapeControlCharacters(text);
}

std::string MailboxShown(const Mailbox& mailbox) {
    return mailbox.name.empty() ? Shown(mailbox.address)
                                : Shown(mailbox.name) + " <" + Shown(mailbox.address) + ">";
}

// A problem of an edit without its "line N: " (see ProblemText): the window has no lines.
std::string_view WithoutLine(std::string_view problem) {
    constexpr std::string_view prefix = "line ";
    const std::size_t colon = problem.find(": ");
    if (!problem.starts_with(prefix) || colon == std::string_view::npos || colon == prefix.size()) {
        return problem;
    }
    const std::string_view number = problem.substr(prefix.size(), colon - prefix.size());
    const bool numbered = std::ranges::all_of(
        number, [](char digit) { return std::isdigit(static_cast<unsigned char>(digit)) != 0; });
    return numbered ? problem.substr(colon + 2) : problem;
}

// What the window shows of the message and hears back, for one Show. The window's
// callbacks run inside the toolkit's C code: nothing may be thrown through it, so a failure
// is kept and the window told to close.
class Session {
public:
    // The session refers to the message rather than copying it; it lives only for one Show.
    explicit Session(FormMessage& message) : message_(message) {}

    DesktopFormRequest Request() {
        return {.texts = &texts,
                .context = this,
                .view = [](void* self) { return static_cast<Session*>(self)->View(); },
                .send =
                    [](void* self, const DesktopFormFields* fields, const char** notice) {
                        return static_cast<Session*>(self)->Send(*fields, *notice);
                    }};
    }

    void RethrowFailure() const {
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    // Every pointer in view_ points into this session's members, so the returned view stays valid
    // until the next View call. names_ is filled completely before attachments_ takes its c_str
    // pointers, since a push_back into names_ may move the strings that earlier pointers refer to.
    const DesktopFormView* View() noexcept {
        try {
            const FormView view = message_.View();
            fields_ = FieldsOf(view);
            from_ = MailboxShown(view.from);
            fromDetail_ =
                "profile \"" + Shown(view.profile) + "\", transport " + Shown(view.transport);
            names_.clear();
            for (const FormAttachment& attachment : view.attachments) {
                names_.push_back(Shown(attachment.fileName));
            }
            attachments_.clear();
            for (std::size_t i = 0; i < names_.size(); ++i) {
                attachments_.push_back({names_[i].c_str(), view.attachments[i].size});
            }
            view_ = {.from = from_.c_str(),
                     .fromDetail = fromDetail_.c_str(),
                     .to = fields_.to.c_str(),
                     .subject = fields_.subject.c_str(),
                     .body = fields_.body.c_str(),
                     .attachments = attachments_.data(),
                     .attachmentCount = attachments_.size()};
            return &view_;
        } catch (...) {
            // Returning nullptr tells the window that no view could be made.
            failure_ = std::current_exception();
            return nullptr;
        }
    }

    // A choice with kept >= 0 is an attachment the message already has, by index; a negative kept
    // means a new file at its path.
    DesktopFormOutcome Send(const DesktopFormFields& fields, const char*& notice) noexcept {
        try {
            WindowFields edited{fields.to, fields.subject, fields.body, {}};
            for (std::size_t i = 0; i < fields.attachmentCount; ++i) {
                const DesktopFormChoice& choice = fields.attachments[i];
                edited.attachments.push_back(
                    choice.kept >= 0 ? WindowAttachment{static_cast<std::size_t>(choice.kept), {}}
                                     : WindowAttachment{std::nullopt, choice.path});
            }
            const std::vector<std::string> problems = message_.Edit(FormTextOf(edited));
            if (!problems.empty()) {
                // The notice is built in a member so that the pointer handed back outlives this
                // call.
                notice_ = refusedText;
                for (const std::string& problem : problems) {
                    notice_ += "\n" + std::string(WithoutLine(problem));
                }
                notice = notice_.c_str();
                return DESKTOP_FORM_REFUSED;
            }
            // A fresh View of the message as just edited: an accepted edit may still leave it with
            // no recipient, which the window reports as an update rather than a send.
            if (message_.View().to.empty()) {
                notice_ = noRecipientText;
                notice = notice_.c_str();
                return DESKTOP_FORM_UPDATED;
            }
            return DESKTOP_FORM_SEND;
        } catch (...) {
            failure_ = std::current_exception();
            return DESKTOP_FORM_FAILED;
        }
    }

    FormMessage& message_;
    std::exception_ptr failure_;
    WindowFields fields_;
    std::string from_;
    std::string fromDetail_;
    std::vector<std::string> names_;
    std::vector<DesktopFormAttachment> attachments_;
    DesktopFormView view_{};
    std::string notice_;
};

} // namespace

std::unique_ptr<DesktopForm> DesktopForm::Open() {
    // Without a desktop the caller gets nullptr.
    const DesktopInterface* desktop = OpenDesktop();
    return desktop != nullptr ? std::make_unique<DesktopForm>(*desktop) : nullptr;
}

FormDecision DesktopForm::Show(FormMessage& message) {
    Session session(message);
    const DesktopFormRequest request = session.Request();
    const bool sent = desktop_.showForm(&request);
    // The window's answer decides between Send and Cancel only when no callback failed.
    session.RethrowFailure();
    return sent ? FormDecision::Send : FormDecision::Cancel;
}

} // namespace mailsystem
