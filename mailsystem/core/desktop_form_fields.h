// The send form's window holds a message in a few fields: the recipients in one line,
// separated by commas as in a mail header, the subject, the body and a list of
// attachments (the message's own, or files added). These are the fields of a message, and
// the form text (form_text.h) that an edit of the window's fields comes back as, so that
// the window's edits are read and checked exactly as the terminal form's are.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/form.h"

namespace mailsystem {

struct WindowAttachment {
    std::optional<std::size_t> kept; // the index of the message's attachment it keeps
    std::string path;                // the file to attach, when none is kept; absolute
};

struct WindowFields {
    std::string to;
    std::string subject;
    std::string body;
    std::vector<WindowAttachment> attachments;
};

// The fields of `view`: the recipients written as the form text writes them (a name with
// a comma quoted; one given by address alone, without a name or named by its address, as
// that address), joined by ", "; control characters in one-line values as blanks; every
// attachment kept.
WindowFields FieldsOf(const FormView& view);

// The recipients the To field names, blanks at either end removed: it is split at each
// comma or semicolon that is not inside double quotes (where a backslash escapes the next
// character) or angle brackets; empty pieces are dropped.
std::vector<std::string> RecipientTexts(std::string_view field);

// The form text of `fields`, for FormMessage::Edit: no From line (the sender stays), a
// To line per recipient, the subject, an Attach line per attachment, the body. Control
// characters in the one-line values become blanks, so that no value breaks its line.
std::string FormTextOf(const WindowFields& fields);

} // namespace mailsystem
