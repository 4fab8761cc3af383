/*
 * Turns the tool's argument bytes into a RegArguments and splits a key name into its root handle
 * and its path. ParseRegArguments decodes each word from native text and lowers it for matching.
 * It sends switches to their fields and keeps every other word, as its original bytes, in
 * positional order. ParseKeyName is applied later to whichever positional word is a key.
 */
#include "reg_arguments.h"

#include "native_text.h"
#include "platform/registry.h"

namespace {

// Only A to Z are lowered, so switches and root names match regardless of ASCII case, and every
// other unit passes through unchanged.
std::u16string Lower(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + 0x20);
        }
    }
    return text;
}

std::u16string Decode(const std::string& bytes) {
    return FromNativeText(bytes.data(), bytes.size());
}

struct RootAlias {
    const char16_t* shortName;
    const char16_t* fullName;
    HKEY root;
};

} // namespace

bool ParseRegArguments(const std::vector<std::string>& arguments, RegArguments& parsed,
                       std::string& reason) {
    // Cleared first so that a reused RegArguments keeps nothing from an earlier parse.
    parsed = RegArguments{};
    if (arguments.empty()) {
        reason = "no operation given";
        return false;
    }
    parsed.verb = Lower(Decode(arguments[0]));
    const bool adding = parsed.verb == u"add";
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::u16string word = Lower(Decode(arguments[i]));
        std::optional<std::u16string>* slot = nullptr;
        if (word == u"/v") {
            slot = &parsed.value;
        } else if (word == u"/t") {
            slot = &parsed.type;
        } else if (word == u"/d") {
            slot = &parsed.data;
        } else if (word == u"/s" && adding) {
            slot = &parsed.separator;
        } else if (word == u"/s") {
            parsed.recursive = true;
        } else if (word == u"/ve") {
            if (parsed.value) {
                reason = "the value is named twice";
                return false;
            }
            parsed.value = std::u16string();
        } else if (word == u"/va") {
            parsed.allValues = true;
        } else if (word == u"/f" || word == u"/y") {
            parsed.force = true;
        } else {
            parsed.positional.push_back(arguments[i]);
        }
        if (slot == nullptr) {
            continue;
        }
        // A switch with a slot consumes the following word, so its argument is never read as a
        // switch or a positional. A field that is already filled is refused, and that includes
        // value when /ve set it.
        if (*slot) {
            reason = "the switch " + arguments[i] + " is given twice";
            return false;
        }
        if (i + 1 == arguments.size()) {
            reason = "the switch " + arguments[i] + " needs an argument";
            return false;
        }
        *slot = Decode(arguments[++i]);
    }
    return true;
}

bool ParseKeyName(const std::u16string& text, RegKeyName& key) {
    static const RootAlias aliases[] = {
        {u"hkcr", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {u"hkcu", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {u"hklm", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {u"hku", u"HKEY_USERS", HKEY_USERS},
        {u"hkcc", u"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    // The root is the text before the first backslash. For example, "HKCU\Software\X" gives the
    // root word "hkcu" and the path "Software\X", while a bare "HKLM" gives an empty path.
    const size_t separator = text.find(u'\\');
    const std::u16string rootWord = Lower(text.substr(0, separator));
    for (const RootAlias& alias : aliases) {
        // Either the short or the full name matches, in any ASCII case.
        if (rootWord == alias.shortName || rootWord == Lower(alias.fullName)) {
            key.root = alias.root;
            key.rootName = alias.fullName;
            key.path =
                separator == std::u16string::npos ? std::u16string() : text.substr(separator + 1);
            return true;
        }
    }
    return false;
}
