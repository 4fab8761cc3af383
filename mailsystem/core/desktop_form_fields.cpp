/*
 * Converts between the message's form text and the window's fields. FieldsOf reads the message's
 * own form text back to fill the window, and FormTextOf turns the window's fields into form text:
 * one To line per recipient, the Subject line, one Attach line per attachment, then a blank line
 * and the body. RecipientTexts splits the To field on commas and semicolons that stand outside
 * quotes and angle brackets.
 */
#include "core/desktop_form_fields.h"

#include "core/form_text.h"

namespace mailsystem {
namespace {

constexpr std::string_view blanks = " \t";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

// C0 controls and DEL as blanks: the form text has one value to a line. The composer sends
// blanks in their place anyway.
std::string OneLine(std::string_view text) {
    std::string line(text);
    for (char& character : line) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte < 0x20 || byte == 0x7F) {
            character = ' ';
        }
    }
    return line;
}

} // namespace

WindowFields FieldsOf(const FormView& view) {
    // Read back from the message's own form text: the values exactly as an edit of it has
    // them.
    const EditedText text = ReadFormText(FormText(view), view.from, view.attachments.size());
    // The body comes from the view unchanged; only the header values are taken from the read-back
    // text.
    WindowFields fields{{}, text.subject, view.body, {}};
    // Bounded by both lists, since the read-back text may hold fewer recipients than the view.
    for (std::size_t i = 0; i < view.to.size() && i < text.to.size(); ++i) {
        // A recipient given by address alone is named by it: shown once.
        const Mailbox& recipient = view.to[i];
        // A recipient named "a@x" with address "a@x" is shown as "a@x" once, not as a name and the
        // same address in brackets.
        const bool bare = recipient.name.empty() || recipient.name == recipient.address;
        fields.to +=
            (fields.to.empty() ? "" : ", ") + (bare ? OneLine(recipient.address) : text.to[i].text);
    }
    for (std::size_t i = 0; i < view.attachments.size(); ++i) {
        fields.attachments.push_back({i, {}});
    }
    return fields;
}

std::vector<std::string> RecipientTexts(std::string_view field) {
    std::vector<std::string> recipients;
    bool quoted = false;
    bool escaped = false;
    bool bracketed = false;
    std::size_t start = 0;
    // Trims each piece and drops empty ones, so "a, ,b" gives two recipients; start moves past the
    // separator.
    const auto take = [&](std::size_t end) {
        const std::string_view piece = Trimmed(field.substr(start, end - start));
        if (!piece.empty()) {
            recipients.emplace_back(piece);
        }
        start = end + 1;
    };
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char character = field[i];
        if (escaped) {
            escaped = false;
        } else if (quoted) {
            // Inside quotes a backslash escapes the next character, and only an unescaped '"' ends
            // the quote: "\"Doe, J\" <j@x>, k@y" gives two recipients.
            escaped = character == '\\';
            quoted = character != '"';
        } else if (character == '"') {
            quoted = true;
        } else if (character == '<' || character == '>') {
            // Brackets do not nest: any '>' ends the bracketed part.
            bracketed = character == '<';
        } else if (!bracketed && (character == ',' || character == ';')) {
            take(i);
        }
    }
    take(field.size());
    return recipients;
}

std::string FormTextOf(const WindowFields& fields) {
    std::string text;
    for (const std::string& recipient : RecipientTexts(fields.to)) {
        text += "To: " + OneLine(recipient) + "\n";
    }
    text += "Subject: " + OneLine(fields.subject) + "\n";
    for (const WindowAttachment& attachment : fields.attachments) {
        text += "Attach: " +
                (attachment.kept ? "#" + std::to_string(*attachment.kept + 1)
                                 : OneLine(attachment.path)) +
                "\n";
    }
    return text + "\n" + fields.body;
}

} // namespace mailsystem
