// The send form on the user's terminal:
//
//   Send this message?
//
//     From:     Sam Sender <sam@example.org>
//               (profile "Work", transport smtp://mail.example.com:587)
//     To:       Ann Example <ann@example.com>
//     Subject:  Quarterly report
//     Attached: report.pdf (48213 bytes, SHA-256 9f86d081...)
//
//     The first lines of the body, each cut to the terminal's width,
//     ... and 12 more lines
//
//   [s]end  [e]dit  [c]ancel?
//
// `s` sends, once the message has a recipient. `e` opens the editor ($VISUAL, else
// $EDITOR, else vi; split into words as a shell would) on the message's text
// (form_text.h) in a private temporary file; when the editor ends well the message is
// rebuilt from the text and shown again, with the lines that could not be taken and why.
// Such a text is what the next edit starts from, and nothing changes until it is taken;
// an editor that fails leaves the message as it was. `c` cancels, and so do Ctrl-C,
// Ctrl-D and the end of input.
//
// Everything that comes from the message is shown with its control characters as
// visible escapes (\x1b, \n, \u009b), so that no subject, name, file name or body can
// move the cursor, recolour the screen or answer the form.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/form.h"
#include "core/terminal.h"

namespace mailsystem {

class TerminalForm final : public Form {
public:
    explicit TerminalForm(std::unique_ptr<Terminal> terminal);

    FormDecision Show(FormMessage& message) override;

private:
    enum class Choice { Send, Edit, Cancel };

    Choice ReadChoice() const;
    // Edits the message; answers what the form is to say about it (empty when all went
    // well).
    std::string Edit(FormMessage& message);

    std::unique_ptr<Terminal> terminal_;
    std::optional<std::string> unfinished_; // an edited text that was not taken
};

} // namespace mailsystem
