// The text description that the resource compiler reads.
//
//   # a comment runs to the end of the line; blank lines are ignored
//   strings <language>                  a string table in one language
//       <id> "<text>"                   id 0..65535, each id once per language
//   end
//   version [<language>]                the version block (at most one; language 0 if
//       fileversion <a>.<b>.<c>.<d>     omitted); each part 0..65535
//       productversion <a>.<b>.<c>.<d>
//       filetype app|dll                default app
//       block <language> <codepage>     the text values of one translation
//           <Name> "<text>"
//       end
//       translation <language> <codepage> ...   the translation list, in order
//   end
//   icon <id> <language> "<file>"       an icon group read from an .ico file (a path
//                                       relative to the description's folder); its images
//                                       become icon resources numbered from 1 in the
//                                       order they appear
//   messages <language> <first id>      the module's message table (at most one): names
//       <NAME> "<text>"                 of letters, digits and '_', in ascending code-unit
//   end                                 order, numbered from the first id; their texts
//                                       join the string table of the language under
//                                       those ids
//
// Numbers are decimal or 0x hexadecimal. Texts are UTF-8 in double quotes with the
// escapes \n \t \r \" and \\; a text cannot span lines. Any other input is an error
// reported as "file:line: what".
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rc {

struct StringTable {
    uint16_t language = 0;
    std::map<uint16_t, std::u16string> strings;
};

struct VersionValue {
    std::u16string name;
    std::u16string text;
};

struct VersionTable {
    uint16_t language = 0;
    uint16_t codePage = 0;
    std::vector<VersionValue> values;
};

struct VersionBlock {
    uint16_t language = 0;
    uint16_t fileVersion[4] = {};
    uint16_t productVersion[4] = {};
    bool isLibrary = false;
    std::vector<VersionTable> tables;
    std::vector<std::pair<uint16_t, uint16_t>> translations;
};

struct IconGroup {
    uint16_t id = 0;
    uint16_t language = 0;
    std::string file;           // as the description spells it
    std::vector<uint8_t> bytes; // the file's content, read by the caller of the parser
};

// One entry of the message table, with the id its place in the sorted table gives it.
struct NamedMessage {
    std::string name;
    uint16_t id = 0;
    std::u16string text;
};

struct MessageTable {
    uint16_t language = 0;
    uint16_t firstId = 0;
    std::vector<NamedMessage> messages; // sorted by name; ids ascending from firstId
};

struct Description {
    std::vector<StringTable> stringTables;   // the message table's texts included
    std::vector<MessageTable> messageTables; // zero or one
    std::vector<VersionBlock> versions;      // zero or one
    std::vector<IconGroup> icons;
};

class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a whole description; `sourceName` prefixes the error messages.
Description ParseDescription(const std::string& text, const std::string& sourceName);

} // namespace rc
