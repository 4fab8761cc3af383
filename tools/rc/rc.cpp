// The resource compiler: reads a resource description (see description.h) and writes a
// C++ source that places the compiled resources in the module's resource section, or the
// rows of the module's message table, so that the table and its texts come from one place.
//
//   postlane_rc DESCRIPTION OUTPUT.cpp
//   postlane_rc --message-table DESCRIPTION OUTPUT.inc
//
// The rows are "{id, u"NAME"}," lines in the table's sorted order, for the initialiser of
// an array of (id, name) entries.
//
// Exit code 0 on success; 1 with one line on standard error for a bad description, an
// unreadable input or an unwritable output; 2 for wrong arguments.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "blob.h"
#include "description.h"
#include "resource_blob.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw rc::DescriptionError(path + ": cannot be read");
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Icon files are named relative to the description that names them.
void ReadIconFiles(rc::Description& description, const std::string& input) {
    const std::filesystem::path folder = std::filesystem::path(input).parent_path();
    for (rc::IconGroup& icon : description.icons) {
        const std::string bytes = ReadFile((folder / icon.file).string());
        icon.bytes.assign(bytes.begin(), bytes.end());
    }
}

// The array has internal linkage, so any number of compiled descriptions can go into one
// module; `used` keeps it although nothing refers to it by name.
std::string GeneratedSource(const std::vector<uint8_t>& blob, const std::string& sourceName) {
    std::ostringstream out;
    out << "// Compiled by postlane_rc from " << sourceName << "; edit that file instead.\n"
        << "namespace {\n"
        << "alignas(" << resource_blob::kBlobAlignment << ") __attribute__((section(\""
        << resource_blob::kSectionName << "\"), used)) const unsigned char resources["
        << blob.size() << "] = {";
    for (size_t i = 0; i < blob.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(blob[i]) << ",";
    }
    out << "\n};\n} // namespace\n";
    return out.str();
}

std::string GeneratedMessageRows(const rc::Description& description,
                                 const std::string& sourceName) {
    if (description.messageTables.empty()) {
        throw rc::DescriptionError(sourceName + ": no messages block");
    }
    std::ostringstream out;
    out << "// Compiled by postlane_rc from " << sourceName << "; edit that file instead.\n";
    for (const rc::NamedMessage& message : description.messageTables.front().messages) {
        out << "{" << message.id << ", u\"" << message.name << "\"},\n";
    }
    return out.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw rc::DescriptionError(path + ": cannot be written");
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool messageTable = argc == 4 && std::string_view(argv[1]) == "--message-table";
    if (argc != 3 && !messageTable) {
        std::fprintf(stderr, "usage: postlane_rc DESCRIPTION OUTPUT.cpp\n"
                             "       postlane_rc --message-table DESCRIPTION OUTPUT.inc\n");
        return 2;
    }
    try {
        const std::string input = argv[messageTable ? 2 : 1];
        const std::string output = argv[messageTable ? 3 : 2];
        rc::Description description = rc::ParseDescription(ReadFile(input), input);
        if (messageTable) {
            WriteFile(output, GeneratedMessageRows(description, input));
        } else {
            ReadIconFiles(description, input);
            WriteFile(output, GeneratedSource(rc::BuildBlob(description), input));
        }
    } catch (const rc::DescriptionError& error) {
        std::fprintf(stderr, "postlane_rc: %s\n", error.what());
        return 1;
    }
    return 0;
}
