/*
 * Writes a form view as the editable text and reads an edited text back. FormText puts the guide,
 * one header line per value and the body after an empty line. ReadFormText stops at the first
 * empty line and hands each non-comment line before it to a HeaderReader, which fills an
 * EditedText. Recipients and files are only recorded here; checking them is left to the caller.
 */
#include "core/form_text.h"

#include <charconv>
#include <memory>

#include <gmime/gmime.h>

#include "core/address.h"
#include "core/gmime_runtime.h"

namespace mailsystem {
namespace {

// Only space and tab count as blanks around values and after an #N.
constexpr std::string_view blanks = " \t";

constexpr std::string_view guide =
    "# Edit the message, save it and quit the editor; the form then shows it again.\n"
    "# One recipient to a To: line. An Attach: line with a file's path adds that file;\n"
    "# removing an Attach: line drops that attachment. The body follows the empty line.\n";

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(blanks) + 1 - first);
}

// Every control character (C0, DEL, C1) as a blank: a line break in a value would end
// its line, and the composer sends blanks there anyway.
std::string Blanked(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F are encoded in UTF-8 as 0xC2 followed by 0x80 to 0x9F; the pair becomes
        // one blank and the second byte is skipped.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            clean += ' ';
            i += c1 ? 1 : 0;
        } else {
            clean += text[i];
        }
    }
    return clean;
}

struct AddressFree {
    void operator()(InternetAddress* address) const { g_object_unref(address); }
};

// "Name <address>" as a mail header writes it: the name quoted where it holds a special
// character such as a comma, so that it reads back as one mailbox.
std::string MailboxText(const Mailbox& mailbox) {
    EnsureGMime();
    const std::string name = Blanked(mailbox.name);
    const std::string address = Blanked(mailbox.address);
    const std::unique_ptr<InternetAddress, AddressFree> entry(
        internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), address.c_str()));
    // FALSE asks GMime not to encode non-ASCII names, so the user sees them as written; the string
    // it returns is freed with g_free.
    char* text = internet_address_to_string(entry.get(), nullptr, FALSE);
    std::string result(text);
    g_free(text);
    return result;
}

std::string Quoted(std::string_view text) {
    return "\"" + EscapeControlCharacters(text) + "\"";
}

// ASCII case is ignored and the lengths must match: "to" is To, "Tos" and "To " are not.
bool SameName(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() &&
           g_ascii_strncasecmp(name.data(), wanted.data(), name.size()) == 0;
}

// Only a leading "~/" is expanded; "~" alone or "~user/" stays a literal path.
std::filesystem::path FilePath(std::string_view value) {
    if (value.starts_with("~/")) {
        return std::filesystem::path(g_get_home_dir()) / value.substr(2);
    }
    return std::filesystem::path(value);
}

// Reads the header lines into `edited`, one at a time.
class HeaderReader {
public:
    HeaderReader(const Mailbox& sender, std::size_t attachments, EditedText& edited)
        : from_(MailboxText(sender)), attachments_(attachments), edited_(edited) {}

    void Read(std::size_t line, std::string_view text) {
        const std::size_t colon = text.find(':');
        // The name is not trimmed, so "To : x" is refused as an unknown header, while blanks
        // around the value are dropped.
        const std::string_view name = text.substr(0, colon);
        const std::string_view value =
            colon == std::string_view::npos ? std::string_view() : Trimmed(text.substr(colon + 1));
        if (colon == std::string_view::npos) {
            Problem(line, Quoted(text) + " is not a header line: they are From:, To:, Subject: "
                                         "and Attach:, and an empty line comes before the body.");
        } else if (SameName(name, "From")) {
            ReadFrom(line, value);
        } else if (SameName(name, "To")) {
            // An empty To line, as FormText writes when there is none, adds no recipient and no
            // problem.
            if (!value.empty()) {
                edited_.to.push_back({line, std::string(value)});
            }
        } else if (SameName(name, "Subject")) {
            ReadSubject(line, value);
        } else if (SameName(name, "Attach")) {
            ReadAttach(line, value);
        } else {
            Problem(line, Quoted(name) + " is not a header of the form: they are From:, To:, "
                                         "Subject: and Attach:.");
        }
    }

private:
    void Problem(std::size_t line, std::string text) {
        edited_.problems.push_back({line, std::move(text)});
    }

    void ReadFrom(std::size_t line, std::string_view value) {
        // Compared as text with the sender written by MailboxText, so the same address written
        // differently is refused.
        if (value != from_) {
            Problem(line, "the sender is the profile's (" + EscapeControlCharacters(from_) +
                              ") and cannot be changed here.");
        }
    }

    void ReadSubject(std::size_t line, std::string_view value) {
        if (subjectSeen_) {
            Problem(line, "the message has one subject: this is a second Subject: line.");
            return;
        }
        subjectSeen_ = true;
        edited_.subject = value;
    }

    void ReadAttach(std::size_t line, std::string_view value) {
        if (value.empty()) {
            return;
        }
        if (const std::optional<std::size_t> kept = KeptNumber(value)) {
            const std::size_t digits = value.find_first_of(blanks);
            const std::string_view name = digits == std::string_view::npos
                                              ? std::string_view()
                                              : Trimmed(value.substr(digits));
            // A number that overflowed reads as 0 and fails here as well; the message's
            // attachments are numbered from 1.
            if (*kept < 1 || *kept > attachments_) {
                Problem(line, Quoted(value.substr(0, digits)) +
                                  " names no attachment: the message has " +
                                  std::to_string(attachments_) + ".");
                return;
            }
            // Stored 0-based: "#2 report.pdf" keeps index 1 under the name report.pdf; "#2" alone
            // leaves the name empty, keeping its own.
            edited_.attachments.push_back({line, *kept - 1, std::string(name), {}});
            return;
        }
        const std::filesystem::path file = FilePath(value);
        const std::string name = file.filename().string();
        // A path without a last component, such as "docs/", is named by the whole path instead.
        edited_.attachments.push_back(
            {line, std::nullopt, name.empty() ? file.string() : name, file});
    }

    // N of a value that starts "#N" (followed by a blank or nothing).
    static std::optional<std::size_t> KeptNumber(std::string_view value) {
        if (!value.starts_with('#')) {
            return std::nullopt;
        }
        std::size_t number = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data() + 1, end, number);
        // No digit, or something other than a blank after the digits, means the value is a path:
        // "#notes.txt" and "#3x" are files.
        if (stop == value.data() + 1 ||
            (stop != end && blanks.find(*stop) == std::string_view::npos)) {
            return std::nullopt;
        }
        // On overflow from_chars leaves number unset, so 0 is returned to be rejected as out of
        // range.
        return error == std::errc() ? number : 0;
    }

    std::string from_;
    std::size_t attachments_;
    EditedText& edited_;
    bool subjectSeen_ = false;
};

} // namespace

std::string FormText(const FormView& view) {
    std::string text(guide);
    text += "From: " + MailboxText(view.from) + "\n";
    for (const Mailbox& recipient : view.to) {
        text += "To: " + MailboxText(recipient) + "\n";
    }
    if (view.to.empty()) {
        text += "To: \n";
    }
    text += "Subject: " + Blanked(view.subject) + "\n";
    for (std::size_t i = 0; i < view.attachments.size(); ++i) {
        text += "Attach: #" + std::to_string(i + 1) + " " + Blanked(view.attachments[i].fileName) +
                "\n";
    }
    return text + "\n" + view.body;
}

EditedText ReadFormText(std::string_view text, const Mailbox& sender, std::size_t attachments) {
    EditedText edited;
    HeaderReader headers(sender, attachments, edited);
    // Lines are counted from 1, comment lines included, so problems name the line the user sees.
    std::size_t line = 0;
    while (!text.empty()) {
        ++line;
        const std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A trailing carriage return is dropped, so a text saved with CRLF line ends reads the
        // same and its blank line still starts the body.
        if (current.ends_with('\r')) {
            current.remove_suffix(1);
        }
        if (current.empty()) {
            // The rest of the text is taken verbatim as the body; a text with no empty line has an
            // empty body.
            edited.body = text;
            break;
        }
        // Only a '#' in the very first column makes a comment; the guide lines are skipped this
        // way.
        if (!current.starts_with('#')) {
            headers.Read(line, current);
        }
    }
    return edited;
}

std::string ProblemText(const TextProblem& problem) {
    return "line " + std::to_string(problem.line) + ": " + problem.text;
}

} // namespace mailsystem
