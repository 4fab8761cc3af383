/*
 * Answers MessageBoxW on the terminal when /dev/tty can be opened, otherwise in a window from
 * OpenDesktop. If neither works, it prints the caption and text to standard error and returns the
 * default button's answer. The low bits of the style pick a ButtonSet from a table, and the
 * default-button bits pick an index within it. All text goes through Output, which converts UTF-16
 * to UTF-8 in a fixed 512-byte buffer and sends it to a file descriptor or into a string for the
 * window. On the terminal the prompt repeats until a line names a button by number, key letter or
 * full label.
 */
#include "platform/messagebox.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

#include "platform/desktop.h"
#include "platform/errors.h"

namespace {

// key is the capital letter that selects the button and is marked inside its label. answer is the
// ID that MessageBoxW returns for it.
struct Button {
    const char* label;
    char key;
    int answer;
};

constexpr size_t mostButtons = 3;

// Only the first count entries are filled in. Every reader stays below count, and MessageBoxW
// keeps the default index below it too.
struct ButtonSet {
    size_t count;
    Button buttons[mostButtons];
};

// Indexed by the style's button type.
constexpr ButtonSet buttonSets[] = {
    {1, {{"OK", 'O', IDOK}}},
    {2, {{"OK", 'O', IDOK}, {"Cancel", 'C', IDCANCEL}}},
    {3, {{"Abort", 'A', IDABORT}, {"Retry", 'R', IDRETRY}, {"Ignore", 'I', IDIGNORE}}},
    {3, {{"Yes", 'Y', IDYES}, {"No", 'N', IDNO}, {"Cancel", 'C', IDCANCEL}}},
    {2, {{"Yes", 'Y', IDYES}, {"No", 'N', IDNO}}},
    {2, {{"Retry", 'R', IDRETRY}, {"Cancel", 'C', IDCANCEL}}},
    {3, {{"Cancel", 'C', IDCANCEL}, {"Try Again", 'T', IDTRYAGAIN}, {"Continue", 'O', IDCONTINUE}}},
};

constexpr char16_t defaultCaption[] = u"Error";

// ASCII only and independent of the C locale, so keys match the same way whatever locale is set.
char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Buffered output to a file descriptor from a fixed buffer: the box must work without
// memory. Write failures lose the text; the answer does not depend on it. Or the same
// bytes collected in a string, for a window.
class Output {
public:
    explicit Output(int file) : file_(file) {}
    explicit Output(std::string& text) : text_(&text) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    // The destructor flushes, so buffered bytes still reach the descriptor or the string. Utf8
    // relies on this, because its temporary Output is destroyed before bytes is returned.
    ~Output() { Flush(); }

    void Ascii(const char* text) {
        while (*text != '\0') {
            Byte(*text++);
        }
    }

    // UTF-16 to UTF-8, with line breaks normalised and control characters neutralised.
    void Text(const char16_t* text) {
        // text must be zero-terminated. For the last character, text[i + 1] is the terminator,
        // which fails every pair test.
        for (size_t i = 0; text[i] != 0; ++i) {
            char32_t c = text[i];
            // A high surrogate followed by a low one is combined: D83D DE00 gives 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD.
            if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            // A CR directly before an LF is dropped, so CRLF becomes one LF. A lone CR turns into
            // LF in CodePoint.
            if (c == u'\r' && text[i + 1] == u'\n') {
                continue;
            }
            CodePoint(c);
        }
    }

    // In string mode the buffer is appended and nothing is written. Otherwise it writes until
    // everything is out, retrying on EINTR. Any other failure, or a write of zero bytes, drops the
    // rest, so used_ is always 0 afterwards.
    void Flush() {
        if (text_ != nullptr) {
            text_->append(buffer_, used_);
            used_ = 0;
            return;
        }
        const char* pending = buffer_;
        while (used_ > 0) {
            const ssize_t written = write(file_, pending, used_);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            pending += written;
            used_ -= static_cast<size_t>(written);
        }
        used_ = 0;
    }

private:
    // C0 controls other than tab and newline, DEL and C1 controls all become '?', so ESC (0x1B)
    // never reaches the terminal. The result is then encoded in one to four bytes: 0xE9 gives 0xC3
    // 0xA9.
    void CodePoint(char32_t c) {
        if (c == u'\r') {
            c = u'\n';
        } else if ((c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7F && c < 0xA0)) {
            c = u'?';
        }
        if (c < 0x80) {
            Byte(static_cast<char>(c));
        } else if (c < 0x800) {
            Byte(static_cast<char>(0xC0 | (c >> 6)));
            Byte(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            Byte(static_cast<char>(0xE0 | (c >> 12)));
            Byte(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            Byte(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            Byte(static_cast<char>(0xF0 | (c >> 18)));
            Byte(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            Byte(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            Byte(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    // The buffer is flushed only when full, so one code point's bytes can be split across two
    // writes.
    void Byte(char byte) {
        if (used_ == sizeof(buffer_)) {
            Flush();
        }
        buffer_[used_++] = byte;
    }

    int file_ = -1;
    std::string* text_ = nullptr;
    size_t used_ = 0;
    char buffer_[512];
};

// The label with its key letter in brackets: "[Y]es", "C[o]ntinue".
void ShowButton(Output& output, const Button& button) {
    // Only the first letter that equals the key, in either case, is bracketed. A label that lacks
    // the key letter is printed plain.
    bool marked = false;
    for (const char* c = button.label; *c != '\0'; ++c) {
        const char letter[2] = {*c, '\0'};
        if (!marked && ToUpper(*c) == button.key) {
            output.Ascii("[");
            output.Ascii(letter);
            output.Ascii("]");
            marked = true;
        } else {
            output.Ascii(letter);
        }
    }
}

// Flushing here makes the prompt visible before ReadLine blocks on the terminal.
void ShowPrompt(Output& output, const ButtonSet& set, size_t defaultIndex) {
    for (size_t i = 0; i < set.count; ++i) {
        ShowButton(output, set.buttons[i]);
        output.Ascii("  ");
    }
    output.Ascii("(Enter: ");
    output.Ascii(set.buttons[defaultIndex].label);
    output.Ascii("): ");
    output.Flush();
}

// Matches only when answer has exactly the label's length, ignoring case, so "ye" does not select
// "Yes".
bool SameLetters(const char* answer, size_t length, const char* label) {
    size_t i = 0;
    for (; i < length && label[i] != '\0'; ++i) {
        if (ToUpper(answer[i]) != ToUpper(label[i])) {
            return false;
        }
    }
    return i == length && label[i] == '\0';
}

// The button an answer names, or -1.
int ChosenButton(const char* answer, size_t length, const ButtonSet& set, size_t defaultIndex) {
    // Spaces and tabs are trimmed at both ends, and a trailing CR as well, so "  no \r" selects
    // No. A blank line picks the default button.
    while (length > 0 && (answer[0] == ' ' || answer[0] == '\t')) {
        ++answer;
        --length;
    }
    while (length > 0 && (answer[length - 1] == ' ' || answer[length - 1] == '\t' ||
                          answer[length - 1] == '\r')) {
        --length;
    }
    if (length == 0) {
        return static_cast<int>(defaultIndex);
    }
    for (size_t i = 0; i < set.count; ++i) {
        // A single character selects a button by position ("1" is the first) or by its key. The
        // first button, in table order, that matches in any way wins.
        const bool byNumber = length == 1 && answer[0] == static_cast<char>('1' + i);
        const bool byKey = length == 1 && ToUpper(answer[0]) == set.buttons[i].key;
        if (byNumber || byKey || SameLetters(answer, length, set.buttons[i].label)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Reads one line; false at the end of the input. A line too long for the buffer is
// consumed whole and comes back unusable (its length set past any button name).
bool ReadLine(int file, char* line, size_t capacity, size_t& length) {
    // Reads one byte at a time so nothing after the newline is taken from the terminal. Bytes past
    // capacity are counted but not stored, and length stops at capacity: with capacity 64, a
    // 70-byte line returns length 64. A last line without a newline is discarded and returns
    // false.
    length = 0;
    for (;;) {
        char c = 0;
        const ssize_t got = read(file, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        if (length < capacity) {
            line[length] = c;
        }
        ++length;
        if (length > capacity) {
            length = capacity;
        }
    }
}

int AskOnTerminal(int terminal, const char16_t* text, const char16_t* caption, const ButtonSet& set,
                  size_t defaultIndex) {
    Output output(terminal);
    output.Ascii("\n");
    output.Text(caption);
    output.Ascii("\n\n");
    output.Text(text);
    output.Ascii("\n\n");
    // With one button there is nothing to choose: the button is shown and its answer returned
    // without reading any input.
    if (set.count == 1) {
        ShowButton(output, set.buttons[0]);
        output.Ascii("\n");
        return set.buttons[0].answer;
    }
    char line[64];
    for (;;) {
        ShowPrompt(output, set, defaultIndex);
        size_t length = 0;
        // End of input or a read error answers with the default button.
        if (!ReadLine(terminal, line, sizeof(line), length)) {
            output.Ascii("\n");
            return set.buttons[defaultIndex].answer;
        }
        // A length equal to the buffer size means the line filled or overflowed it. Such a line is
        // rejected even if its first 64 bytes name a button.
        const int chosen =
            length < sizeof(line) ? ChosenButton(line, length, set, defaultIndex) : -1;
        if (chosen >= 0) {
            return set.buttons[chosen].answer;
        }
        output.Ascii("Please answer with one of the buttons.\n");
    }
}

std::string Utf8(const char16_t* text) {
    std::string bytes;
    Output(bytes).Text(text);
    return bytes;
}

// The label with an underscore before its key letter: "_Yes", "C_ontinue".
std::string MnemonicLabel(const Button& button) {
    std::string label;
    bool marked = false;
    for (const char* c = button.label; *c != '\0'; ++c) {
        if (!marked && ToUpper(*c) == button.key) {
            label += '_';
            marked = true;
        }
        label += *c;
    }
    return label;
}

DesktopIcon IconOf(UINT style) {
    // Only the icon bits are looked at; an icon value not listed here gives no icon.
    switch (style & MB_ICONMASK) {
    case MB_ICONHAND:
        return DESKTOP_ICON_ERROR;
    case MB_ICONQUESTION:
        return DESKTOP_ICON_QUESTION;
    case MB_ICONEXCLAMATION:
        return DESKTOP_ICON_WARNING;
    case MB_ICONASTERISK:
        return DESKTOP_ICON_INFORMATION;
    default:
        return DESKTOP_ICON_NONE;
    }
}

// As on Windows: a box closes (by its close button or Escape) only when it has a Cancel
// button, which closing then answers, or OK alone.
int CloseAnswer(const ButtonSet& set) {
    for (size_t i = 0; i < set.count; ++i) {
        if (set.buttons[i].answer == IDCANCEL) {
            return IDCANCEL;
        }
    }
    // 0 marks a box that has no close answer, such as Yes/No or Abort/Retry/Ignore.
    return set.count == 1 ? set.buttons[0].answer : 0;
}

// The box as a window; 0 when it could not be shown.
int AskOnDesktop(const DesktopInterface& desktop, const char16_t* text, const char16_t* caption,
                 UINT style, const ButtonSet& set, size_t defaultIndex) {
    // labels owns the mnemonic strings, so the c_str pointers stored in buttons stay valid until
    // messageBox returns.
    const std::string captionText = Utf8(caption);
    const std::string messageText = Utf8(text);
    std::string labels[mostButtons];
    DesktopButton buttons[mostButtons];
    for (size_t i = 0; i < set.count; ++i) {
        labels[i] = MnemonicLabel(set.buttons[i]);
        buttons[i] = {labels[i].c_str(), set.buttons[i].answer};
    }
    const DesktopMessage message{captionText.c_str(), messageText.c_str(), IconOf(style),   buttons,
                                 set.count,           defaultIndex,        CloseAnswer(set)};
    return desktop.messageBox(&message);
}

int OpenTerminal() {
    // If this variable is set, to any value, even an empty one, the terminal is skipped and the
    // box goes to a window or to standard error.
    if (std::getenv("POSTLANE_NONINTERACTIVE") != nullptr) {
        return -1;
    }
    // Fails when the process has no controlling terminal. O_NOCTTY keeps the terminal from
    // becoming the controlling one, and O_CLOEXEC keeps the descriptor out of programs the process
    // starts.
    return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

} // namespace

extern "C" {

int MessageBoxW(HWND, LPCWSTR text, LPCWSTR caption, UINT style) {
    const UINT type = style & MB_TYPEMASK;
    // A button type of 7 or more is past the seven sets and gets answer 0.
    if (type >= std::size(buttonSets)) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    const ButtonSet& set = buttonSets[type];
    // The masked bits shifted right by 8 give the index. An index not below count, such as 2 in an
    // OK/Cancel box, falls back to the first button.
    size_t defaultIndex = (style & MB_DEFMASK) >> 8;
    if (defaultIndex >= set.count) {
        defaultIndex = 0;
    }
    // Null text is shown as empty, and a null caption as "Error".
    text = text != nullptr ? text : u"";
    caption = caption != nullptr ? caption : defaultCaption;

    const int terminal = OpenTerminal();
    if (terminal >= 0) {
        // AskOnTerminal returns on every path, so the descriptor is always closed here.
        const int answer = AskOnTerminal(terminal, text, caption, set, defaultIndex);
        close(terminal);
        return answer;
    }
    // The window allocates, unlike the rest: without memory it is not shown, and the box
    // goes on to standard error.
    try {
        if (const DesktopInterface* desktop = OpenDesktop()) {
            const int answer = AskOnDesktop(*desktop, text, caption, style, set, defaultIndex);
            // 0 means the window could not be shown, so the box falls through to standard error.
            if (answer != 0) {
                return answer;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    // This last resort only reports: nobody is asked, and the default button's answer is returned.
    Output output(STDERR_FILENO);
    output.Text(caption);
    output.Ascii("\n");
    output.Text(text);
    output.Ascii("\n");
    return set.buttons[defaultIndex].answer;
}

int MessageBoxIndirectW(const MSGBOXPARAMSW* parameters) {
    // cbSize must equal this structure's size exactly. Only the owner, text, caption and style are
    // passed on.
    if (parameters == nullptr || parameters->cbSize != sizeof(MSGBOXPARAMSW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return MessageBoxW(parameters->hwndOwner, parameters->lpszText, parameters->lpszCaption,
                       parameters->dwStyle);
}

HWND GetLastActivePopup(HWND window) {
    return window;
}

BOOL IsWindowVisible(HWND) {
    return FALSE;
}

} // extern "C"
