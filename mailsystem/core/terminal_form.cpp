/*
 * Renders the send form from the message's current view, reads one key per choice, and runs the
 * user's editor on a temporary copy of the message text. Show loops until the user sends or
 * cancels, showing any notice from the last round once. Edit writes the text to an EditFile, runs
 * the editor through the terminal, reads the file back and hands it to FormMessage::Edit. A text
 * that is refused is kept in unfinished_ so the next edit starts from it. Everything taken from
 * the message passes through Shown before it is written.
 */
#include "core/terminal_form.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <glib.h>

#include "core/address.h"
#include "core/form_text.h"
#include "core/mail_error.h"
#include "core/utf8.h"

namespace mailsystem {
namespace {

constexpr std::size_t bodyLinesShown = 10;
constexpr std::size_t problemsShown = 10;
constexpr std::string_view choices = "[s]end  [e]dit  [c]ancel? ";
constexpr std::string_view indent = "  ";
constexpr std::string_view continued = "            ";

constexpr char controlC = 0x03;
constexpr char controlD = 0x04;
constexpr char escape = 0x1B;

// Text from the message, safe to show: every control character an escape.
std::string Shown(std::string_view text) {
    return EscapeControlCharacters(text);
}

std::string MailboxShown(const Mailbox& mailbox) {
    return mailbox.name.empty() ? Shown(mailbox.address)
                                : Shown(mailbox.name) + " <" + Shown(mailbox.address) + ">";
}

// Pads the indented label to the width of `continued` (12) so values line up: "From:" gives two
// blanks, the label, then five blanks; a longer label would be cut by the resize.
std::string Label(std::string_view label) {
    std::string text(indent);
    text += label;
    text.resize(continued.size(), ' ');
    return text;
}

// Tabs as blanks up to the next multiple of 8, as a terminal would show them.
std::string TabsExpanded(std::string_view line) {
    std::string text;
    for (const char character : line) {
        if (character == '\t') {
            // Counts the bytes built so far, so "ab\tc" gives "ab", six blanks and "c", with c in
            // column 8.
            text.append(8 - text.size() % 8, ' ');
        } else {
            text += character;
        }
    }
    return text;
}

// `shown` (valid UTF-8, escaped) cut to `columns`, wide characters counting two.
std::string Fitted(const std::string& shown, std::size_t columns) {
    constexpr std::string_view more = "...";
    std::size_t used = 0;
    std::size_t cut = std::string::npos;
    const char* const end = shown.data() + shown.size();
    for (const char* at = shown.data(); at < end; at = NextCharacter(at)) {
        const gunichar character = g_utf8_get_char(at);
        const std::size_t width = g_unichar_iszerowidth(character) ? 0
                                  : g_unichar_iswide(character)    ? 2
                                                                   : 1;
        // The cut is the first character that leaves no room for the dots, used only once the text
        // proves too long. With 10 columns, "Quarterly report" sets the cut at 7 and answers
        // "Quarter...", exactly 10 columns; a text of 10 columns or fewer comes back whole.
        if (used + width + more.size() > columns && cut == std::string::npos) {
            cut = static_cast<std::size_t>(at - shown.data());
        }
        used += width;
        if (used > columns) {
            return shown.substr(0, cut) + std::string(more);
        }
    }
    return shown;
}

void AppendBody(std::string& text, std::string_view body, unsigned columns) {
    std::vector<std::string_view> lines;
    // A final line feed ends the last line without adding an empty one, so "a\r\n" is one line "a"
    // and an empty body has none.
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    if (lines.empty()) {
        text += std::string(indent) + "(the message has no text)\n";
        return;
    }
    // The indent and one further column are kept out of each line: 80 columns give 77, and a
    // terminal of 10 columns or fewer gets 8.
    const std::size_t width = columns > indent.size() + 8 ? columns - indent.size() - 1 : 8;
    for (std::size_t i = 0; i < lines.size() && i < bodyLinesShown; ++i) {
        // Tabs are expanded before escaping so that none turns into a visible escape, and escaping
        // comes before fitting so the escapes count in the width.
        text += std::string(indent) + Fitted(Shown(TabsExpanded(lines[i])), width) + "\n";
    }
    if (lines.size() > bodyLinesShown) {
        const std::size_t rest = lines.size() - bodyLinesShown;
        text += std::string(indent) + "... and " + std::to_string(rest) +
                (rest == 1 ? " more line\n" : " more lines\n");
    }
}

std::string Rendered(const FormView& view, unsigned columns) {
    std::string text = "\nSend this message?\n\n";
    text += Label("From:") + MailboxShown(view.from) + "\n";
    text += std::string(continued) + "(profile \"" + Shown(view.profile) + "\", transport " +
            Shown(view.transport) + ")\n";
    if (view.to.empty()) {
        text += Label("To:") + "nobody yet: add a recipient with [e]dit\n";
    }
    for (std::size_t i = 0; i < view.to.size(); ++i) {
        text += (i == 0 ? Label("To:") : std::string(continued)) + MailboxShown(view.to[i]) + "\n";
    }
    text += Label("Subject:") + Shown(view.subject) + "\n";
    for (const FormAttachment& attachment : view.attachments) {
        text += Label("Attached:") + Shown(attachment.fileName) + " (" +
                std::to_string(attachment.size) + " bytes, SHA-256 " + attachment.sha256 + ")\n";
    }
    text += "\n";
    AppendBody(text, view.body, columns);
    return text + "\n";
}

std::string ProblemsShown(const std::vector<std::string>& problems) {
    std::string text = "The edit was not taken; the message is still as shown above:\n";
    // At most ten problems are listed, then a count of the rest: 13 problems show ten and "... and
    // 3 more".
    for (std::size_t i = 0; i < problems.size() && i < problemsShown; ++i) {
        text += std::string(indent) + Shown(problems[i]) + "\n";
    }
    if (problems.size() > problemsShown) {
        text += std::string(indent) + "... and " + std::to_string(problems.size() - problemsShown) +
                " more\n";
    }
    return text + "Press e to correct the text.\n\n";
}

struct Strings {
    void operator()(char** strings) const { g_strfreev(strings); }
};

// The editor command with the file to edit as its last argument.
std::vector<std::string> EditorCommand(const std::string& file) {
    std::vector<std::string> words;
    // The first of VISUAL and EDITOR that is set and non-empty is used; one that cannot be split
    // throws instead of falling back to the other.
    for (const char* variable : {"VISUAL", "EDITOR"}) {
        const char* command = std::getenv(variable);
        if (command == nullptr || *command == '\0') {
            continue;
        }
        char** parsed = nullptr;
        if (!g_shell_parse_argv(command, nullptr, &parsed, nullptr)) {
            throw MailError(ErrorKind::Invalid, "The editor command $" + std::string(variable) +
                                                    " (\"" + Shown(command) +
                                                    "\") cannot be split into words.");
        }
        const std::unique_ptr<char*, Strings> owner(parsed);
        for (char** word = parsed; *word != nullptr; ++word) {
            words.emplace_back(*word);
        }
        break;
    }
    if (words.empty()) {
        words.emplace_back("vi");
    }
    // The path goes after all words of the command, so an EDITOR of "ed -s" runs ed, -s and the
    // file.
    words.push_back(file);
    return words;
}

// The text to edit in a new private file in the temporary folder, removed when it goes.
class EditFile {
public:
    explicit EditFile(std::string_view text) {
        GError* error = nullptr;
        char* name = nullptr;
        // GLib fills in the template, creates the file in the temporary folder and answers an open
        // descriptor and the full name, which is freed once copied.
        const int fd = g_file_open_tmp("postlane-mail-XXXXXX.txt", &name, &error);
        if (fd < 0) {
            const std::string reason = error->message;
            g_error_free(error);
            throw MailError(ErrorKind::Storage,
                            "The message cannot be written for the editor: " + reason + ".");
        }
        path_ = name;
        g_free(name);
        int failure = 0;
        for (std::string_view rest = text; !rest.empty() && failure == 0;) {
            const ssize_t written = ::write(fd, rest.data(), rest.size());
            // An interrupted write removes nothing and is tried again; any other failure ends the
            // loop with its errno.
            if (written < 0 && errno != EINTR) {
                failure = errno;
            }
            rest.remove_prefix(written < 0 ? 0 : static_cast<std::size_t>(written));
        }
        // A failed close is reported only when every write went well, so the first errno is the
        // one named.
        if (::close(fd) != 0 && failure == 0) {
            failure = errno;
        }
        if (failure != 0) {
            ::unlink(path_.c_str());
            throw MailError(ErrorKind::Storage,
                            "The message cannot be written for the editor to \"" + Shown(path_) +
                                "\": " + std::strerror(failure) + ".");
        }
    }
    ~EditFile() { ::unlink(path_.c_str()); }
    EditFile(const EditFile&) = delete;
    EditFile& operator=(const EditFile&) = delete;

    const std::string& Path() const { return path_; }

    std::string Read() const {
        std::ifstream file(path_, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        // A file that cannot be opened reads as empty, so the open state is checked after reading
        // to tell that from a text the user emptied.
        if (!file.is_open() || file.bad()) {
            throw MailError(ErrorKind::Storage,
                            "The edited message \"" + Shown(path_) + "\" cannot be read back.");
        }
        return text;
    }

private:
    std::string path_;
};

} // namespace

TerminalForm::TerminalForm(std::unique_ptr<Terminal> terminal) : terminal_(std::move(terminal)) {}

FormDecision TerminalForm::Show(FormMessage& message) {
    std::string notice;
    for (;;) {
        // The view is taken anew each round, since an edit may have changed the message.
        const FormView view = message.View();
        terminal_->Write(Rendered(view, terminal_->Columns()) + notice + std::string(choices));
        notice.clear();
        switch (ReadChoice()) {
        case Choice::Send:
            terminal_->Write("send\n");
            // Send is refused while there is no recipient; the form is drawn again with a notice
            // saying so.
            if (!view.to.empty()) {
                return FormDecision::Send;
            }
            notice = "The message has no recipient yet: add one with [e]dit.\n\n";
            break;
        case Choice::Edit:
            terminal_->Write("edit\n");
            notice = Edit(message);
            break;
        case Choice::Cancel:
            terminal_->Write("cancel\nThe message was not sent.\n");
            return FormDecision::Cancel;
        }
    }
}

TerminalForm::Choice TerminalForm::ReadChoice() const {
    for (;;) {
        const std::string key = terminal_->ReadKey();
        // End of input or an unreadable terminal gives an empty key, taken as cancel; it also
        // keeps key.front() below from reading an empty string.
        if (key.empty()) {
            return Choice::Cancel;
        }
        // An escape sequence (a function or arrow key) is no choice; of keys typed
        // faster than they are read, the first counts.
        if (key.front() != escape) {
            switch (key.front()) {
            case 's':
            case 'S':
                return Choice::Send;
            case 'e':
            case 'E':
                return Choice::Edit;
            case 'c':
            case 'C':
            case controlC:
            case controlD:
                return Choice::Cancel;
            default:
                break;
            }
        }
        // Any other key, escape sequences included, asks again without drawing the form again.
        terminal_->Write("\nPlease press s to send, e to edit or c to cancel: ");
    }
}

std::string TerminalForm::Edit(FormMessage& message) {
    // A text the message refused last time is offered again, so nothing typed is lost; otherwise
    // the text is built from the current view.
    const std::string text = unfinished_ ? *unfinished_ : FormText(message.View());
    std::string edited;
    try {
        // The EditFile lives only inside the try block, so the temporary file is removed before
        // the edited text is applied.
        const EditFile file(text);
        const ChildExit exit = terminal_->Run(EditorCommand(file.Path()));
        if (!exit.Succeeded()) {
            return "The editor ended with " + exit.Text() + ": the message is as it was.\n\n";
        }
        edited = file.Read();
    } catch (const MailError& error) {
        return Shown(error.what()) + "\n\n";
    }
    const std::vector<std::string> problems = message.Edit(edited);
    if (problems.empty()) {
        unfinished_.reset();
        return {};
    }
    // The message keeps its old content; the refused text waits for the next edit.
    unfinished_ = edited;
    return ProblemsShown(problems);
}

} // namespace mailsystem
