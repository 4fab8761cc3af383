/*
 * Implements the hive tree: name checks, case folding, path splitting, per-key value lists, subkey
 * maps keyed by folded name, and conversion to and from the flat sections of the text format.
 * Names compare case-insensitively through FoldCharacter, which maps each UTF-16 unit on its own
 * without a locale. A key therefore keeps its first spelling while every lookup uses the folded
 * form. HiveFromSections splits each section path, refuses repeats by folded path and builds keys
 * and missing ancestors through Hive::Obtain. HiveToSections walks the tree depth first back into
 * sections.
 */
#include "registry_hive.h"

#include <algorithm>
#include <set>

namespace {

// Counts UTF-16 code units, so a surrogate pair uses two of the 255.
constexpr size_t MaxKeyNameLength = 255;

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Simple one-to-one case folding for the scripts whose letters users are likely to put in
// key and value names. It does not depend on the process's locale, so every process
// agrees on which names are the same.
char16_t FoldCharacter(char16_t c) {
    // ASCII capitals move up by 0x20; for example 'Q' (0x51) becomes 'q' (0x71).
    if (c >= u'A' && c <= u'Z') {
        return static_cast<char16_t>(c + 0x20);
    }
    // Everything else below 0xC0, such as digits and punctuation, folds to itself.
    if (c < 0xC0) {
        return c;
    }
    // Here c is at least 0xC0, so 0xC9 folds to 0xE9, while 0xD7 is left unchanged.
    if (c <= 0xDE && c != 0xD7) {
        return static_cast<char16_t>(c + 0x20); // Latin-1 capitals
    }
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A pairs capital/small letters, with two shifts in parity.
        const bool evenPairs = (c <= 0x137) || (c >= 0x14A && c <= 0x177);
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        // In the first runs the capital has the even code point, and in the second runs the odd
        // one. So 0x100 folds to 0x101 and 0x139 to 0x13A. The small letter fails the parity test
        // and falls through unchanged.
        if ((evenPairs && c % 2 == 0) || (oddPairs && c % 2 == 1)) {
            return static_cast<char16_t>(c + 1);
        }
        // Only 0x178 maps outside this block, to 0xFF; any other unmatched code point stays.
        return c == 0x178 ? char16_t{0xFF} : c;
    }
    // For example 0x391 folds to 0x3B1; 0x3A2 is skipped and stays.
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) {
        return static_cast<char16_t>(c + 0x20); // Greek capitals
    }
    // 0x400 folds to 0x450, and in the next run 0x410 folds to 0x430.
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 0x50); // Cyrillic capitals with diacritics
    }
    if (c >= 0x410 && c <= 0x42F) {
        return static_cast<char16_t>(c + 0x20); // basic Cyrillic capitals
    }
    return c;
}

// Folding never changes the length, so this agrees with comparing FoldRegistryName results,
// without building strings.
bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return FoldCharacter(x) == FoldCharacter(y); });
}

} // namespace

// The result has the same length as the input. It serves as the subkey map key and as the parts of
// FoldedPath.
std::u16string FoldRegistryName(std::u16string_view name) {
    std::u16string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), FoldCharacter);
    return folded;
}

// A high surrogate must be followed by a low one, and the pair is skipped together. A lone high
// surrogate at the end fails, and so does a low surrogate with no high one before it. DEL (0x7F)
// is refused along with the controls below 0x20.
bool IsValidKeyName(std::u16string_view name) {
    if (name.empty() || name.size() > MaxKeyNameLength) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c < 0x20 || c == 0x7F || c == u'\\') {
            return false;
        }
        if (IsHighSurrogate(c)) {
            if (i + 1 == name.size() || !IsLowSurrogate(name[i + 1])) {
                return false;
            }
            ++i;
        } else if (IsLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& names) {
    names.clear();
    if (!path.empty() && path.back() == u'\\') {
        path.remove_suffix(1);
        if (path.empty()) {
            return false;
        }
    }
    while (!path.empty()) {
        const size_t separator = path.find(u'\\');
        const std::u16string_view name = path.substr(0, separator);
        // Depth is checked before appending, so up to MaxKeyDepth names pass and one more fails.
        if (!IsValidKeyName(name) || names.size() == MaxKeyDepth) {
            return false;
        }
        names.emplace_back(name);
        if (separator == std::u16string_view::npos) {
            break;
        }
        path.remove_prefix(separator + 1);
        if (path.empty()) {
            return false; // a second trailing backslash
        }
    }
    return true;
}

const RegistryValue* HiveKey::FindValue(std::u16string_view name) const {
    for (const RegistryValue& value : values_) {
        if (SameName(value.name, name)) {
            return &value;
        }
    }
    return nullptr;
}

// Matching uses the folded name, but the no-change test compares the exact spelling too. Setting
// 'Foo' over 'foo' with equal type and data therefore replaces the value, takes on the new
// spelling and returns true.
bool HiveKey::SetValue(RegistryValue value) {
    for (RegistryValue& existing : values_) {
        if (SameName(existing.name, value.name)) {
            if (existing.name == value.name && existing.type == value.type &&
                existing.data == value.data) {
                return false;
            }
            existing = std::move(value);
            return true;
        }
    }
    values_.push_back(std::move(value));
    return true;
}

bool HiveKey::DeleteValue(std::u16string_view name) {
    const auto found = std::find_if(values_.begin(), values_.end(),
                                    [&](const RegistryValue& v) { return SameName(v.name, name); });
    if (found == values_.end()) {
        return false;
    }
    values_.erase(found);
    return true;
}

HiveKey* HiveKey::FindSubkey(std::u16string_view name) const {
    const auto found = subkeys_.find(FoldRegistryName(name));
    return found == subkeys_.end() ? nullptr : found->second.get();
}

// operator[] inserts an empty slot for a new folded name, and that slot is filled here with the
// spelling passed in. An existing key keeps its first spelling.
HiveKey& HiveKey::ObtainSubkey(const std::u16string& name, bool& created) {
    std::unique_ptr<HiveKey>& slot = subkeys_[FoldRegistryName(name)];
    created = slot == nullptr;
    if (created) {
        slot = std::make_unique<HiveKey>(name);
    }
    return *slot;
}

// Erasing the map entry destroys the subkey and its whole subtree through the unique_ptr.
bool HiveKey::DeleteSubkey(std::u16string_view name) {
    return subkeys_.erase(FoldRegistryName(name)) != 0;
}

// An empty path gives the root itself.
HiveKey* Hive::Find(const std::vector<std::u16string>& path) {
    HiveKey* key = &root_;
    for (const std::u16string& name : path) {
        key = key->FindSubkey(name);
        if (key == nullptr) {
            return nullptr;
        }
    }
    return key;
}

// The non-const overload only reads the tree, so casting away const changes nothing.
const HiveKey* Hive::Find(const std::vector<std::u16string>& path) const {
    return const_cast<Hive*>(this)->Find(path);
}

// Each level overwrites `created`, so in the end it reflects the last name only. For an empty path
// it stays false and the root is returned.
HiveKey& Hive::Obtain(const std::vector<std::u16string>& path, bool& created) {
    HiveKey* key = &root_;
    created = false;
    for (const std::u16string& name : path) {
        key = &key->ObtainSubkey(name, created);
    }
    return *key;
}

namespace {

// Recursion depth follows key depth. Paths are joined from the stored spellings with backslashes.
// Each key below the root is listed even without values, so empty keys survive a write and a read
// back.
void AppendSections(const HiveKey& key, const std::u16string& path,
                    std::vector<RegistrySection>& sections) {
    if (!path.empty() || !key.Values().empty()) {
        sections.push_back(RegistrySection{path, 0, key.Values()});
    }
    for (const auto& [folded, subkey] : key.Subkeys()) {
        AppendSections(*subkey, path.empty() ? subkey->Name() : path + u'\\' + subkey->Name(),
                       sections);
    }
}

// One spelling per key, whatever way the path was written ("A\B" and "a\b\" are the
// same key), so that a key listed twice is caught however its lines spell it.
std::u16string FoldedPath(const std::vector<std::u16string>& names) {
    // An empty list gives the empty string, which is the root's path, so two root sections also
    // collide.
    std::u16string folded;
    for (const std::u16string& name : names) {
        folded += folded.empty() ? u"" : u"\\";
        folded += FoldRegistryName(name);
    }
    return folded;
}

} // namespace

std::vector<RegistrySection> HiveToSections(const Hive& hive) {
    std::vector<RegistrySection> sections;
    AppendSections(hive.Root(), std::u16string(), sections);
    return sections;
}

// Sections apply in file order. A key already made as an ancestor of an earlier, deeper path may
// still be listed later, because only explicitly listed paths are checked for repeats. AdoptValues
// replaces the key's values outright.
bool HiveFromSections(const std::vector<RegistrySection>& sections, Hive& hive,
                      RegistryTextError& error) {
    std::set<std::u16string> listed;
    std::vector<std::u16string> path;
    for (const RegistrySection& section : sections) {
        if (!SplitKeyPath(section.path, path)) {
            error = {section.line, "the key path is not valid"};
            return false;
        }
        if (!listed.insert(FoldedPath(path)).second) {
            error = {section.line, "the key is listed twice"};
            return false;
        }
        bool created = false;
        HiveKey& key = hive.Obtain(path, created);
        key.AdoptValues(section.values);
    }
    return true;
}
