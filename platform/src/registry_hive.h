// The in-memory form of one hive: a tree of keys, each with its values, and the rules
// for the names in it. The hive store reads a file into this form, the calls change it,
// and the store writes it back.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

struct RegistryValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

// One key of a hive or export file with its values, as the text format lists it. `line`
// is where the key's header stands in the file (0 for sections not read from a file).
struct RegistrySection {
    std::u16string path;
    size_t line = 0;
    std::vector<RegistryValue> values;
};

struct RegistryTextError {
    size_t line = 0;
    std::string reason;
};

// Names compare by their folded form; the key keeps the spelling it was created with.
std::u16string FoldRegistryName(std::u16string_view name);

// A key name is 1 to 255 characters without a backslash, a control character or an
// unpaired surrogate: the hive file writes key paths as plain text, so nothing in a name
// may need escaping.
bool IsValidKeyName(std::u16string_view name);

// How many levels below its root a key may lie. Readers and writers of a hive walk the tree
// recursively, so a deeper path in a hand-edited file would overflow their stack.
constexpr size_t MaxKeyDepth = 512;

// Splits a backslash-separated key path into names. An empty path gives no names; one
// trailing backslash is ignored. False when a name is not valid (so also for an empty
// name between two backslashes or a leading backslash) or when there are more than
// MaxKeyDepth names.
bool SplitKeyPath(std::u16string_view path, std::vector<std::u16string>& names);

class HiveKey {
public:
    explicit HiveKey(std::u16string name) : name_(std::move(name)) {}

    const std::u16string& Name() const { return name_; }

    // Values in the order they were first set.
    const std::vector<RegistryValue>& Values() const { return values_; }
    const RegistryValue* FindValue(std::u16string_view name) const;
    // Replaces the value of that name in place, or appends it. False when the value was
    // already exactly so (nothing changed).
    bool SetValue(RegistryValue value);
    bool DeleteValue(std::u16string_view name);
    // Gives a key that has no values yet all of its values at once, in linear time: for a
    // hive being read, whose reader has already refused a value listed twice in a key.
    void AdoptValues(std::vector<RegistryValue> values) { values_ = std::move(values); }

    // Subkeys in the order of their folded names.
    const std::map<std::u16string, std::unique_ptr<HiveKey>>& Subkeys() const { return subkeys_; }
    HiveKey* FindSubkey(std::u16string_view name) const;
    // The subkey of that name, created when missing; `created` tells which.
    HiveKey& ObtainSubkey(const std::u16string& name, bool& created);
    bool DeleteSubkey(std::u16string_view name);

private:
    std::u16string name_;
    std::vector<RegistryValue> values_;
    std::map<std::u16string, std::unique_ptr<HiveKey>> subkeys_;
};

class Hive {
public:
    Hive() : root_(std::u16string()) {}

    HiveKey& Root() { return root_; }
    const HiveKey& Root() const { return root_; }

    // The key at `path` (names from SplitKeyPath), or null.
    HiveKey* Find(const std::vector<std::u16string>& path);
    const HiveKey* Find(const std::vector<std::u16string>& path) const;
    // The key at `path`, creating it and its missing ancestors; `created` tells whether
    // the last one was new.
    HiveKey& Obtain(const std::vector<std::u16string>& path, bool& created);

private:
    HiveKey root_;
};

// The hive as the file lists it: every key depth first, subkeys in folded-name order,
// each with its path below the root. The root appears (as the empty path) only when it
// has values, since it always exists.
std::vector<RegistrySection> HiveToSections(const Hive& hive);

// Builds a hive from the sections of a file. False, with the line and the reason, for a
// malformed key path or a key listed twice.
bool HiveFromSections(const std::vector<RegistrySection>& sections, Hive& hive,
                      RegistryTextError& error);
