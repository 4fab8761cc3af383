/*
 * Reads the description language line by line into a Description, throwing DescriptionError with
 * the source name and line number on the first problem. Parse takes the first word of each line
 * and hands the block to a parser that keeps reading lines through the same cursor until its own
 * end line. So position_ and lineNumber_ are shared by all the block parsers, and result_ collects
 * what they build. Only after every line is read does AddMessageTexts copy message texts into the
 * string tables, so it sees every strings block wherever it stands. Quoted texts are decoded from
 * UTF-8 into UTF-16 when a line asks for them.
 */
#include "description.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace rc {

namespace {

// quoted tells a text from a word with the same spelling, so a quoted "end" never closes a block.
struct Token {
    std::string text;
    bool quoted = false;
};

// Decodes UTF-8 into UTF-16, refusing what is not well-formed (overlong forms,
// surrogates, values above U+10FFFF), so that no description can smuggle in bad text.
bool DecodeUtf8(const std::string& bytes, std::u16string& out) {
    // Appends to out rather than replacing it; on failure out keeps whatever was decoded before
    // the bad sequence, and every caller then fails.
    size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        // The lead byte picks the sequence length and its payload bits. minimum is the smallest
        // code that length may carry, so C0 80 decodes to 0 and is refused as overlong. A stray
        // continuation byte (80..BF) or a lead of F8 or above takes the else branch.
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, code = lead & 0x1Fu, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, code = lead & 0x0Fu, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, code = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, which must lie inside the input; a
        // sequence cut off at the end fails here.
        if (i + extra >= bytes.size() && extra > 0) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3Fu);
        }
        // Leads F5..F7 pass the mask test above but decode beyond 0x10FFFF and fail here.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        // U+1F600 minus 0x10000 is 0xF600, which gives the pair 0xD83D and then 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return true;
}

class Parser {
public:
    // Holds references to both strings, so they must outlive the parser; ParseDescription keeps it
    // within one expression.
    Parser(const std::string& text, const std::string& sourceName)
        : input_(text), source_(sourceName) {}

    Description Parse() {
        std::vector<Token> tokens;
        // Blank and comment-only lines never reach here; a line whose first token is quoted fails
        // in Word.
        while (NextLine(tokens)) {
            const std::string& keyword = Word(tokens, 0);
            if (keyword == "strings") {
                ParseStrings(tokens);
            } else if (keyword == "version") {
                ParseVersion(tokens);
            } else if (keyword == "icon") {
                ParseIcon(tokens);
            } else if (keyword == "messages") {
                ParseMessages(tokens);
            } else {
                Fail("expected 'strings', 'version', 'icon' or 'messages', found '" + keyword +
                     "'");
            }
        }
        // Must follow the loop, so a strings block placed after the messages block is still merged
        // and checked.
        AddMessageTexts();
        return std::move(result_);
    }

private:
    // lineNumber_ is the line NextLine read last, so a missing end is reported at the final line
    // of the input.
    [[noreturn]] void Fail(const std::string& what) const {
        throw DescriptionError(source_ + ":" + std::to_string(lineNumber_) + ": " + what);
    }

    // The next line with any tokens; false at the end of the input.
    bool NextLine(std::vector<Token>& tokens) {
        while (position_ < input_.size()) {
            size_t end = input_.find('\n', position_);
            if (end == std::string::npos) {
                end = input_.size();
            }
            std::string line = input_.substr(position_, end - position_);
            // Steps past the newline; on a last line without one, position_ goes one past the size
            // and the loop ends.
            position_ = end + 1;
            // Counts every line, blank ones too, so reported numbers match the file.
            ++lineNumber_;
            tokens = Tokenize(line);
            if (!tokens.empty()) {
                return true;
            }
        }
        return false;
    }

    std::vector<Token> Tokenize(const std::string& line) const {
        std::vector<Token> tokens;
        size_t i = 0;
        while (i < line.size()) {
            const char c = line[i];
            // A carriage return counts as blank, so CRLF files tokenize the same as LF files.
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '"') {
                tokens.push_back(Token{ReadQuoted(line, i), true});
            } else {
                const size_t start = i;
                // A word stops at a quote or #, so name"x" splits into the word name and the text
                // x.
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                       line[i] != '"' && line[i] != '#') {
                    ++i;
                }
                tokens.push_back(Token{line.substr(start, i - start), false});
            }
        }
        return tokens;
    }

    // Reads the text between quotes starting at line[i] == '"', leaving i after the
    // closing quote.
    std::string ReadQuoted(const std::string& line, size_t& i) const {
        std::string text;
        for (++i; i < line.size(); ++i) {
            char c = line[i];
            if (c == '"') {
                ++i;
                return text;
            }
            if (c == '\\') {
                // A backslash as the line's last character leaves the loop and fails as an
                // unclosed text.
                if (++i == line.size()) {
                    break;
                }
                switch (line[i]) {
                case 'n':
                    c = '\n';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case '"':
                    c = '"';
                    break;
                case '\\':
                    c = '\\';
                    break;
                default:
                    // Any escape outside the five listed is refused rather than kept as it stands.
                    Fail(std::string("unknown escape \\") + line[i]);
                }
            }
            text.push_back(c);
        }
        // Reached when the line ends first, since a text cannot continue onto the next line.
        Fail("text without closing quote");
    }

    const std::string& Word(const std::vector<Token>& tokens, size_t index) const {
        if (index >= tokens.size() || tokens[index].quoted) {
            Fail("expected a word");
        }
        return tokens[index].text;
    }

    std::u16string Text(const std::vector<Token>& tokens, size_t index) const {
        if (index >= tokens.size() || !tokens[index].quoted) {
            Fail("expected a quoted text");
        }
        std::u16string text;
        if (!DecodeUtf8(tokens[index].text, text)) {
            Fail("text is not valid UTF-8");
        }
        return text;
    }

    uint16_t Number(const std::string& word) const {
        // 0x needs a digit after it: "0x" alone is parsed as decimal and fails at the x, while
        // 0x1F gives 31.
        const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
        const char* first = word.data() + (hex ? 2 : 0);
        const char* last = word.data() + word.size();
        unsigned value = 0;
        const auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
        // from_chars accepts no minus sign for unsigned and reports overflow itself. end != last
        // refuses trailing characters such as 12a, and the last test caps the value at 65535.
        if (first == last || error != std::errc() || end != last || value > 0xFFFF) {
            Fail("'" + word + "' is not a number from 0 to 65535");
        }
        return static_cast<uint16_t>(value);
    }

    void ExpectCount(const std::vector<Token>& tokens, size_t count) const {
        if (tokens.size() != count) {
            Fail("expected " + std::to_string(count) + " items on the line");
        }
    }

    void ParseStrings(const std::vector<Token>& header) {
        ExpectCount(header, 2);
        StringTable table;
        table.language = Number(Word(header, 1));
        std::vector<Token> tokens;
        while (NextLine(tokens)) {
            // A quoted first token is never taken for end; it then fails in Word below.
            if (!tokens[0].quoted && tokens[0].text == "end") {
                ExpectCount(tokens, 1);
                result_.stringTables.push_back(std::move(table));
                return;
            }
            ExpectCount(tokens, 2);
            const uint16_t id = Number(Word(tokens, 0));
            // emplace keeps the first entry and returns false, catching an id given twice in this
            // block. The same id in another strings block of this language fills the same string
            // block and is refused in the blob builder.
            if (!table.strings.emplace(id, Text(tokens, 1)).second) {
                Fail("string " + std::to_string(id) + " appears twice");
            }
        }
        Fail("'strings' without 'end'");
    }

    // The names are numbered in sorted order, so adding one renumbers those after it: the
    // table and the texts come from this one block and always agree. The block must list
    // them in that order, so that a reader can count the ids off it.
    void ParseMessages(const std::vector<Token>& header) {
        ExpectCount(header, 3);
        if (!result_.messageTables.empty()) {
            Fail("a second messages block");
        }
        MessageTable table;
        table.language = Number(Word(header, 1));
        // The first message gets firstId and each later one the next id.
        table.firstId = Number(Word(header, 2));
        std::vector<Token> tokens;
        while (NextLine(tokens)) {
            const std::string& name = Word(tokens, 0);
            if (name == "end") {
                ExpectCount(tokens, 1);
                result_.messageTables.push_back(std::move(table));
                return;
            }
            ExpectCount(tokens, 2);
            AddMessage(table, name, Text(tokens, 1));
        }
        Fail("'messages' without 'end'");
    }

    // ASCII names compare in UTF-16 code-unit order as they do byte by byte.
    void AddMessage(MessageTable& table, const std::string& name, std::u16string text) const {
        const bool isName = std::all_of(name.begin(), name.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   c == '_';
        });
        if (!isName) {
            Fail("message name '" + name + "' is not made of letters, digits and '_'");
        }
        // Comparing with the previous name alone suffices, because each accepted name exceeds the
        // one before, keeping the list strictly ascending.
        if (!table.messages.empty()) {
            const std::string& previous = table.messages.back().name;
            if (name == previous) {
                Fail("message " + name + " appears twice");
            }
            if (name < previous) {
                Fail("message " + name + " is out of order: names are sorted");
            }
        }
        // firstId 100 gives the third message id 102; the sum is taken in size_t, so it cannot
        // wrap before this check.
        const size_t id = table.firstId + table.messages.size();
        if (id > 0xFFFF) {
            Fail("message " + name + " would have an id above 65535");
        }
        table.messages.push_back(NamedMessage{name, static_cast<uint16_t>(id), std::move(text)});
    }

    // The message texts go into the string table of their language, beside any strings
    // given by id; an id given twice is an error, wherever it comes from.
    void AddMessageTexts() {
        for (const MessageTable& table : result_.messageTables) {
            // The first string table of the language receives the texts; when there is none, an
            // empty one is created.
            auto strings = std::find_if(
                result_.stringTables.begin(), result_.stringTables.end(),
                [&](const StringTable& candidate) { return candidate.language == table.language; });
            if (strings == result_.stringTables.end()) {
                result_.stringTables.push_back(StringTable{table.language, {}});
                // Re-pointed after push_back, since pushing may move the vector's elements.
                strings = result_.stringTables.end() - 1;
            }
            for (const NamedMessage& message : table.messages) {
                if (!strings->strings.emplace(message.id, message.text).second) {
                    // Thrown directly rather than through Fail, because parsing is over and no
                    // single line applies.
                    throw DescriptionError(source_ + ": message " + message.name + " has id " +
                                           std::to_string(message.id) +
                                           ", which a string table uses already");
                }
            }
        }
    }

    void ParseIcon(const std::vector<Token>& tokens) {
        ExpectCount(tokens, 4);
        // Only the file name is recorded here; bytes stays empty for the caller of the parser to
        // fill.
        if (!tokens[3].quoted || tokens[3].text.empty()) {
            Fail("expected the icon's file name in quotes");
        }
        IconGroup icon;
        icon.id = Number(Word(tokens, 1));
        icon.language = Number(Word(tokens, 2));
        icon.file = tokens[3].text;
        result_.icons.push_back(std::move(icon));
    }

    void ParseVersionNumber(const std::vector<Token>& tokens, uint16_t (&parts)[4]) const {
        ExpectCount(tokens, 2);
        std::istringstream stream(Word(tokens, 1));
        std::string part;
        size_t count = 0;
        while (std::getline(stream, part, '.')) {
            if (count == 4) {
                Fail("a version has four parts");
            }
            parts[count++] = Number(part);
        }
        if (count != 4) {
            Fail("a version has four parts");
        }
    }

    void ParseVersionTable(const std::vector<Token>& header, VersionBlock& version) {
        ExpectCount(header, 3);
        VersionTable table;
        table.language = Number(Word(header, 1));
        table.codePage = Number(Word(header, 2));
        std::vector<Token> tokens;
        while (NextLine(tokens)) {
            if (!tokens[0].quoted && tokens[0].text == "end") {
                ExpectCount(tokens, 1);
                version.tables.push_back(std::move(table));
                return;
            }
            ExpectCount(tokens, 2);
            std::u16string name;
            // Value names are unquoted words, decoded like texts so a non-ASCII name still becomes
            // UTF-16.
            if (!DecodeUtf8(Word(tokens, 0), name)) {
                Fail("name is not valid UTF-8");
            }
            table.values.push_back(VersionValue{std::move(name), Text(tokens, 1)});
        }
        Fail("'block' without 'end'");
    }

    void ParseVersion(const std::vector<Token>& header) {
        if (!result_.versions.empty()) {
            Fail("a second version block");
        }
        // Takes 'version' alone or with one language; without one, the language is 0.
        if (header.size() > 2) {
            Fail("expected 'version' and at most a language");
        }
        VersionBlock version;
        version.language = header.size() == 2 ? Number(Word(header, 1)) : 0;
        std::vector<Token> tokens;
        while (NextLine(tokens)) {
            const std::string& keyword = Word(tokens, 0);
            if (keyword == "end") {
                ExpectCount(tokens, 1);
                result_.versions.push_back(std::move(version));
                return;
            }
            // A repeated fileversion, productversion or filetype line overwrites the earlier
            // value, while block and translation lines add to lists.
            if (keyword == "fileversion") {
                ParseVersionNumber(tokens, version.fileVersion);
            } else if (keyword == "productversion") {
                ParseVersionNumber(tokens, version.productVersion);
            } else if (keyword == "filetype") {
                ExpectCount(tokens, 2);
                const std::string& type = Word(tokens, 1);
                if (type != "app" && type != "dll") {
                    Fail("filetype is 'app' or 'dll'");
                }
                version.isLibrary = type == "dll";
            } else if (keyword == "block") {
                ParseVersionTable(tokens, version);
            } else if (keyword == "translation") {
                // The keyword plus whole pairs makes an odd count of at least 3: translation
                // 0x0409 1200 has 3 tokens, and a missing code page leaves an even count.
                if (tokens.size() < 3 || tokens.size() % 2 == 0) {
                    Fail("translation takes pairs of language and code page");
                }
                for (size_t i = 1; i < tokens.size(); i += 2) {
                    version.translations.emplace_back(Number(Word(tokens, i)),
                                                      Number(Word(tokens, i + 1)));
                }
            } else {
                Fail("unknown item '" + keyword + "' in a version block");
            }
        }
        Fail("'version' without 'end'");
    }

    // References into the caller's strings; nothing is copied.
    const std::string& input_;
    const std::string& source_;
    // position_ is the offset of the next unread line, and lineNumber_ the number of the line last
    // read.
    size_t position_ = 0;
    int lineNumber_ = 0;
    Description result_;
};

} // namespace

// The parser lives only for this call, so the references it holds stay valid while it runs.
Description ParseDescription(const std::string& text, const std::string& sourceName) {
    return Parser(text, sourceName).Parse();
}

} // namespace rc
