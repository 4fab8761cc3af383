// The text of a message as the user edits it from the send form, and reading it back.
//
//   # Edit the message, save it and quit the editor. ...
//   From: Sam Sender <sam@example.org>
//   To: Ann Example <ann@example.com>
//   To: bob@example.com
//   Subject: Quarterly report
//   Attach: #1 report.pdf
//
//   The body, as it stands, up to the end of the text.
//
// Header lines come first, one to a line; their names may be written in any case, and
// blanks around a value do not count. The first empty line ends them, and everything
// after it is the body. A line that starts with '#' before the body is a comment.
//  - From: the sender. It is the profile's and cannot be changed here: a From line that
//    differs from it is refused, one that is missing is no change.
//  - To: one recipient: "Name <address>", an address, or a name to look up among the
//    contacts. An empty To line is skipped (the text offers one when there is none).
//  - Subject: at most one line.
//  - Attach: "#N" keeps the message's N-th attachment, under the name that follows it (or
//    its own name when none does); any other value is the path of a file to attach
//    (relative to the current folder, "~/" the home folder), named by its last
//    component. An attachment without an Attach line is dropped.
// Control characters in the values are written as blanks, as they would be sent, so that
// no value can break its line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/form.h"

namespace mailsystem {

// The text of the message a form shows.
std::string FormText(const FormView& view);

struct EditedRecipient {
    std::size_t line; // counted from 1
    std::string text; // as written, blanks at either end removed
};

struct EditedAttachment {
    std::size_t line;
    std::optional<std::size_t> kept; // the index of the message's attachment it keeps
    std::string name;                // the name to give; empty keeps a kept one's own
    std::filesystem::path file;      // the file to attach, when none is kept
};

struct TextProblem {
    std::size_t line;
    std::string text; // a sentence; what the user wrote appears with its controls escaped
};

struct EditedText {
    std::vector<EditedRecipient> to;
    std::string subject;
    std::string body;
    std::vector<EditedAttachment> attachments;
    std::vector<TextProblem> problems; // the lines that cannot be read, in order
};

// Reads `text` back, for a message from `sender` with `attachments` attachments. A line
// that cannot be read is a problem and is otherwise left out; the recipients and files
// are not checked here.
EditedText ReadFormText(std::string_view text, const Mailbox& sender, std::size_t attachments);

// "line 3: ..." for the user.
std::string ProblemText(const TextProblem& problem);

} // namespace mailsystem
