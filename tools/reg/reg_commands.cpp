/*
 * Carries out the registry tool's five operations on top of the Windows registry calls. RunRegTool
 * parses the arguments, wraps them with the out and err buffers in a Context, and dispatches on
 * the lowered verb. Each operation opens or creates keys through KeyHandle, so they close on every
 * return, and reports failure through Context::Fail, which yields exit code 1. Query and Export
 * share ReadValues, ReadSubkeyNames and CollectSections to read keys into RegistrySection records.
 * Export writes those records as text, and Import reads such text back and recreates keys and
 * values with ApplySection.
 */
#include "reg_commands.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "native_text.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "reg_arguments.h"
#include "reg_data.h"
#include "registry_store.h"
#include "registry_text.h"

namespace {

constexpr const char* usage =
    "Usage:\n"
    "  postlane-reg query KEY [/v NAME | /ve] [/s]\n"
    "  postlane-reg add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  postlane-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  postlane-reg export KEY FILE [/y]\n"
    "  postlane-reg import FILE\n"
    "KEY is ROOT\\PATH with ROOT one of HKCU, HKLM, HKCR, HKU, HKCC or their full names.\n"
    "TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD,\n"
    "REG_BINARY or REG_NONE. Hives live in $POSTLANE_REGISTRY when it is set.\n";

constexpr const char* success = "The operation completed successfully.\n";

// Both masks include KEY_WOW64_64KEY, so every open and create in this file uses the same registry
// view.
constexpr REGSAM readAccess = KEY_READ | KEY_WOW64_64KEY;
constexpr REGSAM writeAccess = KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;

// Closes a key on every path out.
class KeyHandle {
public:
    KeyHandle() = default;
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    ~KeyHandle() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    // Out hands the handle's address to an open or create call to fill. Copying is deleted, so one
    // key is never closed twice.
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::string Native(const std::u16string& text) {
    return ToNativeText(text.data(), text.size());
}

// The reason a call failed, in words; a malformed hive names the file and the line.
std::string ErrorText(DWORD code) {
    // A corrupt hive and a missing key or value get fixed texts. Any other code is looked up with
    // FormatMessageW.
    if (code == ERROR_REGISTRY_CORRUPT) {
        return "The hive is not in the hive format and was left untouched: " + LastHiveProblem();
    }
    if (code == ERROR_FILE_NOT_FOUND) {
        return "The key or value does not exist.";
    }
    char16_t text[512];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, text,
                                        std::size(text), nullptr);
    // When the system has no text for the code, the number itself is shown; otherwise the line
    // breaks the system text ends with are stripped.
    if (length == 0) {
        return "The registry call failed with error " + std::to_string(code) + ".";
    }
    std::string reason = Native(std::u16string(text, length));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    return reason;
}

// An empty path gives the root's full name alone, such as HKEY_CURRENT_USER. Otherwise the path is
// joined with a backslash, as in HKEY_CURRENT_USER\Software.
std::u16string FullName(const RegKeyName& key) {
    return key.path.empty() ? key.rootName : key.rootName + u'\\' + key.path;
}

struct Context {
    const RegArguments& arguments;
    std::string& out;
    std::string& err;

    // Each failure adds one "ERROR: " line to err and gives the operation's exit code 1.
    int Fail(const std::string& reason) const {
        err += "ERROR: " + reason + "\n";
        return 1;
    }
    int Fail(DWORD code) const { return Fail(ErrorText(code)); }
};

// Reads every value of a key in order, with the name and data grown to fit.
DWORD ReadValues(HKEY key, std::vector<RegistryValue>& values) {
    values.clear();
    // The buffer starts at 256 units and is kept across values, so a buffer grown for one long
    // name serves all the names after it.
    std::u16string name(256, u'\0');
    for (DWORD index = 0;;) {
        RegistryValue value;
        DWORD nameChars = static_cast<DWORD>(name.size());
        DWORD size = 0;
        // The first call passes no data buffer, only to learn the data size. ERROR_MORE_DATA here
        // means the name did not fit, so the buffer doubles (256, 512, ...) and the same index is
        // tried again.
        LSTATUS status = RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &value.type,
                                       nullptr, &size);
        if (status == ERROR_MORE_DATA) {
            name.resize(name.size() * 2);
            continue;
        }
        if (status == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS) {
            return static_cast<DWORD>(status);
        }
        value.name.assign(name.data(), nameChars);
        value.data.resize(size);
        // The call overwrites nameChars with the name's length, so it is reset to the buffer size
        // before the second call reads the data.
        nameChars = static_cast<DWORD>(name.size());
        status = RegEnumValueW(key, index, name.data(), &nameChars, nullptr, &value.type,
                               value.data.data(), &size);
        if (status == ERROR_MORE_DATA) {
            // The data grew between the two calls, so the same index is read again from the first
            // call.
            continue; // changed between the two calls: read it again
        }
        if (status != ERROR_SUCCESS) {
            return static_cast<DWORD>(status);
        }
        value.data.resize(size);
        values.push_back(std::move(value));
        // The index advances only after a value is stored, so every retry rereads the same
        // position.
        ++index;
    }
}

DWORD ReadSubkeyNames(HKEY key, std::vector<std::u16string>& names) {
    names.clear();
    char16_t name[256];
    for (DWORD index = 0;; ++index) {
        DWORD chars = std::size(name);
        const LSTATUS status =
            RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (status != ERROR_SUCCESS) {
            return static_cast<DWORD>(status);
        }
        names.emplace_back(name, chars);
    }
}

// The key and, when `recursive`, every key below it, depth first.
DWORD CollectSections(HKEY key, const std::u16string& fullName, bool recursive,
                      std::vector<RegistrySection>& sections) {
    // The key's own section is pushed before its subkeys are walked, so each parent comes before
    // its children, for example A, A\B, A\B\C, A\D.
    RegistrySection section{fullName, 0, {}};
    if (const DWORD status = ReadValues(key, section.values); status != ERROR_SUCCESS) {
        return status;
    }
    sections.push_back(std::move(section));
    if (!recursive) {
        return ERROR_SUCCESS;
    }
    std::vector<std::u16string> names;
    if (const DWORD status = ReadSubkeyNames(key, names); status != ERROR_SUCCESS) {
        return status;
    }
    // A subkey that fails to open or to be read stops the whole walk with that status, and the
    // caller reports the failure.
    for (const std::u16string& name : names) {
        KeyHandle subkey;
        DWORD status =
            static_cast<DWORD>(RegOpenKeyExW(key, name.c_str(), 0, readAccess, subkey.Out()));
        if (status == ERROR_SUCCESS) {
            status = CollectSections(subkey.Get(), fullName + u'\\' + name, true, sections);
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    return ERROR_SUCCESS;
}

std::string ValueLine(const RegistryValue& value) {
    // The unnamed default value shows as (Default). Name, type and data are each preceded by four
    // spaces.
    const std::u16string name = value.name.empty() ? u"(Default)" : value.name;
    return "    " + Native(name) + "    " + Native(TypeName(value.type)) + "    " +
           Native(DisplayData(value.type, value.data)) + "\n";
}

bool TakeKey(const Context& context, RegKeyName& key) {
    const std::vector<std::string>& positional = context.arguments.positional;
    if (positional.empty()) {
        return false;
    }
    // Only the first positional word is taken as the key. The result is false when there is no
    // such word or when its root is not known.
    return ParseKeyName(FromNativeText(positional[0].data(), positional[0].size()), key);
}

int Query(const Context& context) {
    RegKeyName name;
    if (!TakeKey(context, name) || context.arguments.positional.size() != 1) {
        return context.Fail("query needs one key such as HKCU\\Software\\Example.");
    }
    KeyHandle key;
    DWORD status =
        static_cast<DWORD>(RegOpenKeyExW(name.root, name.path.c_str(), 0, readAccess, key.Out()));
    if (status != ERROR_SUCCESS) {
        return context.Fail(status);
    }
    // With /v or /ve only that one value is shown. Otherwise the key's values are shown, and with
    // /s the values of every key below it too.
    if (const std::optional<std::u16string>& valueName = context.arguments.value) {
        RegistryValue value{*valueName, 0, {}};
        DWORD size = 0;
        // Starts with an empty buffer and repeats while the call reports ERROR_MORE_DATA, each
        // time resizing the buffer to the size the call reported.
        do {
            value.data.resize(size);
            status = static_cast<DWORD>(RegQueryValueExW(key.Get(), valueName->c_str(), nullptr,
                                                         &value.type, value.data.data(), &size));
        } while (status == ERROR_MORE_DATA);
        if (status != ERROR_SUCCESS) {
            return context.Fail(status);
        }
        value.data.resize(size);
        context.out += "\n" + Native(FullName(name)) + "\n" + ValueLine(value) + "\n";
        return 0;
    }
    std::vector<RegistrySection> sections;
    std::vector<std::u16string> subkeys;
    status = CollectSections(key.Get(), FullName(name), context.arguments.recursive, sections);
    // Without /s, the immediate subkey names are listed after the values as full paths. With /s
    // they already appear as sections of their own.
    if (status == ERROR_SUCCESS && !context.arguments.recursive) {
        status = ReadSubkeyNames(key.Get(), subkeys);
    }
    if (status != ERROR_SUCCESS) {
        return context.Fail(status);
    }
    for (const RegistrySection& section : sections) {
        context.out += "\n" + Native(section.path) + "\n";
        for (const RegistryValue& value : section.values) {
            context.out += ValueLine(value);
        }
    }
    context.out += "\n";
    for (const std::u16string& subkey : subkeys) {
        context.out += Native(FullName(name) + u'\\' + subkey) + "\n";
    }
    return 0;
}

int Add(const Context& context) {
    const RegArguments& arguments = context.arguments;
    RegKeyName name;
    if (!TakeKey(context, name) || arguments.positional.size() != 1) {
        return context.Fail("add needs one key such as HKCU\\Software\\Example.");
    }
    // /t or /d without a value name is refused, because without /v or /ve the code only creates
    // the key and would drop the data.
    if (!arguments.value && (arguments.type || arguments.data)) {
        return context.Fail("name the value with /v NAME, or /ve for the default value.");
    }
    // The type defaults to REG_SZ, which always parses, so a failure here means /t was given, and
    // dereferencing it below is sound.
    const std::optional<DWORD> type = ParseTypeName(arguments.type.value_or(u"REG_SZ"));
    if (!type) {
        return context.Fail("unknown type " + Native(*arguments.type) + ".");
    }
    // An empty separator would leave ParseData's multi-string split stuck at the same position.
    if (arguments.separator && arguments.separator->empty()) {
        return context.Fail("the separator of /s must not be empty.");
    }
    // The data is parsed before the key is created, so bad data leaves the registry unchanged. The
    // default separator is the two characters backslash and zero.
    const std::optional<std::vector<BYTE>> data =
        ParseData(*type, arguments.data.value_or(u""), arguments.separator.value_or(u"\\0"));
    if (!data) {
        return context.Fail("the data does not fit the type " + Native(TypeName(*type)) + ".");
    }
    KeyHandle key;
    // RegCreateKeyExW opens the key or creates it. Without /v or /ve the operation ends after this
    // step.
    DWORD status = static_cast<DWORD>(RegCreateKeyExW(name.root, name.path.c_str(), 0, nullptr,
                                                      REG_OPTION_NON_VOLATILE, writeAccess, nullptr,
                                                      key.Out(), nullptr));
    if (status == ERROR_SUCCESS && arguments.value) {
        status = static_cast<DWORD>(RegSetValueExW(key.Get(), arguments.value->c_str(), 0, *type,
                                                   data->data(), static_cast<DWORD>(data->size())));
    }
    if (status != ERROR_SUCCESS) {
        return context.Fail(status);
    }
    context.out += success;
    return 0;
}

// Deletes from the bottom up: every subkey is removed recursively before the key itself is deleted
// through its parent, because RegDeleteKeyW removes only a key without subkeys. The first failure
// stops the walk and is returned.
DWORD DeleteTree(HKEY parent, const std::u16string& path) {
    KeyHandle key;
    DWORD status =
        static_cast<DWORD>(RegOpenKeyExW(parent, path.c_str(), 0, writeAccess, key.Out()));
    std::vector<std::u16string> names;
    if (status == ERROR_SUCCESS) {
        status = ReadSubkeyNames(key.Get(), names);
    }
    for (const std::u16string& name : names) {
        if (status == ERROR_SUCCESS) {
            status = DeleteTree(key.Get(), name);
        }
    }
    return status == ERROR_SUCCESS ? static_cast<DWORD>(RegDeleteKeyW(parent, path.c_str()))
                                   : status;
}

int Delete(const Context& context) {
    const RegArguments& arguments = context.arguments;
    RegKeyName name;
    if (!TakeKey(context, name) || arguments.positional.size() != 1) {
        return context.Fail("delete needs one key such as HKCU\\Software\\Example.");
    }
    DWORD status = ERROR_SUCCESS;
    // With /v, /ve or /va only values are removed and the key stays. With /va every value is read
    // first, so the list of names is fixed before any deletion starts, and the first failing
    // deletion stops the rest.
    if (arguments.value || arguments.allValues) {
        KeyHandle key;
        status = static_cast<DWORD>(
            RegOpenKeyExW(name.root, name.path.c_str(), 0, writeAccess, key.Out()));
        std::vector<RegistryValue> values;
        if (status == ERROR_SUCCESS && arguments.allValues) {
            status = ReadValues(key.Get(), values);
        } else if (status == ERROR_SUCCESS) {
            values.push_back(RegistryValue{*arguments.value, 0, {}});
        }
        for (const RegistryValue& value : values) {
            if (status == ERROR_SUCCESS) {
                status = static_cast<DWORD>(RegDeleteValueW(key.Get(), value.name.c_str()));
            }
        }
    } else if (name.path.empty()) {
        // Without a value switch the whole key and everything below it goes. A bare root, whose
        // path is empty, is refused.
        return context.Fail("a root key cannot be deleted.");
    } else {
        status = DeleteTree(name.root, name.path);
    }
    if (status != ERROR_SUCCESS) {
        return context.Fail(status);
    }
    context.out += success;
    return 0;
}

int Export(const Context& context) {
    RegKeyName name;
    if (!TakeKey(context, name) || context.arguments.positional.size() != 2) {
        return context.Fail("export needs a key and a file name.");
    }
    while (!name.path.empty() && name.path.back() == u'\\') {
        name.path.pop_back();
    }
    KeyHandle key;
    DWORD status =
        static_cast<DWORD>(RegOpenKeyExW(name.root, name.path.c_str(), 0, readAccess, key.Out()));
    std::vector<RegistrySection> sections;
    if (status == ERROR_SUCCESS) {
        // An export always includes every key below the given one.
        status = CollectSections(key.Get(), FullName(name), true, sections);
    }
    if (status != ERROR_SUCCESS) {
        return context.Fail(status);
    }
    const std::string& file = context.arguments.positional[1];
    // The file is opened only after the registry was read, so a failed read leaves an existing
    // file untouched. Write failures show in the stream state once it is closed.
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream << WriteRegistryText(exportFileHeader, sections);
    stream.close();
    if (!stream) {
        return context.Fail("cannot write the file " + file + ".");
    }
    context.out += success;
    return 0;
}

// RegCreateKeyExW creates any missing keys along the path. Values are then set in order, and the
// first one that fails stops the rest, leaving the earlier ones written.
DWORD ApplySection(const RegistrySection& section) {
    RegKeyName name;
    if (!ParseKeyName(section.path, name)) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyHandle key;
    DWORD status = static_cast<DWORD>(RegCreateKeyExW(name.root, name.path.c_str(), 0, nullptr,
                                                      REG_OPTION_NON_VOLATILE, writeAccess, nullptr,
                                                      key.Out(), nullptr));
    for (const RegistryValue& value : section.values) {
        if (status == ERROR_SUCCESS) {
            status = static_cast<DWORD>(RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type,
                                                       value.data.data(),
                                                       static_cast<DWORD>(value.data.size())));
        }
    }
    return status;
}

int Import(const Context& context) {
    if (context.arguments.positional.size() != 1) {
        return context.Fail("import needs one file name.");
    }
    const std::string& file = context.arguments.positional[0];
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    // A file that could not be opened leaves the input stream failed, and that is caught here.
    if (!stream) {
        return context.Fail("cannot read the file " + file + ".");
    }
    std::vector<RegistrySection> sections;
    RegistryTextError error;
    // The whole file is parsed before anything is written, so a syntax error changes nothing. The
    // error names the file and the line.
    if (!ReadRegistryText(text.str(), exportFileHeader, sections, error)) {
        return context.Fail(file + ":" + std::to_string(error.line) + ": " + error.reason);
    }
    // Checked before anything is written, so a bad key name changes nothing.
    for (const RegistrySection& section : sections) {
        RegKeyName name;
        if (!ParseKeyName(section.path, name)) {
            return context.Fail(file + ":" + std::to_string(section.line) +
                                ": the key does not start with a known root");
        }
    }
    // Sections are applied in file order. A failure stops there, and the sections already applied
    // stay.
    for (const RegistrySection& section : sections) {
        if (const DWORD status = ApplySection(section); status != ERROR_SUCCESS) {
            return context.Fail(file + ":" + std::to_string(section.line) + ": " +
                                ErrorText(status));
        }
    }
    context.out += success;
    return 0;
}

} // namespace

int RunRegTool(const std::vector<std::string>& arguments, std::string& out, std::string& err) {
    RegArguments parsed;
    std::string reason;
    if (!ParseRegArguments(arguments, parsed, reason)) {
        err += "ERROR: " + reason + "\n" + usage;
        return 1;
    }
    const Context context{parsed, out, err};
    // Verbs are compared in lower case, so QUERY and query both match. The unknown-operation
    // message quotes the argument as typed.
    if (parsed.verb == u"query") {
        return Query(context);
    }
    if (parsed.verb == u"add") {
        return Add(context);
    }
    if (parsed.verb == u"delete") {
        return Delete(context);
    }
    if (parsed.verb == u"export") {
        return Export(context);
    }
    if (parsed.verb == u"import") {
        return Import(context);
    }
    if (parsed.verb == u"/?" || parsed.verb == u"-h" || parsed.verb == u"--help") {
        out += usage;
        return 0;
    }
    err += "ERROR: unknown operation " + arguments[0] + "\n" + usage;
    return 1;
}
