// Hive files are text that people edit by hand, so any bytes must be either read as a
// hive or refused with the line and the reason. A hive that was read is written out and
// read again: the second reading must give the same keys and values byte for byte, and
// writing that again must give the same text (export and import lose nothing).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "registry_hive.h"
#include "registry_text.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool SameValues(const std::vector<RegistryValue>& a, const std::vector<RegistryValue>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].name != b[i].name || a[i].type != b[i].type || a[i].data != b[i].data) {
            return false;
        }
    }
    return true;
}

bool SameKeys(const HiveKey& a, const HiveKey& b) {
    if (a.Name() != b.Name() || !SameValues(a.Values(), b.Values()) ||
        a.Subkeys().size() != b.Subkeys().size()) {
        return false;
    }
    for (auto left = a.Subkeys().begin(), right = b.Subkeys().begin(); left != a.Subkeys().end();
         ++left, ++right) {
        if (left->first != right->first || !SameKeys(*left->second, *right->second)) {
            return false;
        }
    }
    return true;
}

size_t CountLines(std::string_view text) {
    size_t lines = 0;
    for (size_t at = 0; at < text.size(); ++lines) {
        const size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return lines;
}

size_t CountValues(const HiveKey& key) {
    size_t count = key.Values().size();
    for (const auto& [folded, subkey] : key.Subkeys()) {
        count += CountValues(*subkey);
    }
    return count;
}

// Reads a hive text; a refusal must say where and why. A hive that is accepted keeps
// every value line it lists: one that another line would silently replace is a key or
// value listed twice, which must be refused.
bool ReadHiveText(std::string_view text, Hive& hive) {
    std::vector<RegistrySection> sections;
    RegistryTextError error;
    if (!ReadRegistryText(text, hiveFileHeader, sections, error) ||
        !HiveFromSections(sections, hive, error)) {
        Require(!error.reason.empty());
        Require(error.line >= 1 && error.line <= std::max<size_t>(CountLines(text), 1));
        return false;
    }
    size_t listed = 0;
    for (const RegistrySection& section : sections) {
        listed += section.values.size();
    }
    Require(CountValues(hive.Root()) == listed);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Hive hive;
    if (!ReadHiveText(text, hive)) {
        return 0;
    }
    const std::string written = WriteRegistryText(hiveFileHeader, HiveToSections(hive));
    Hive again;
    Require(ReadHiveText(written, again));
    Require(SameKeys(hive.Root(), again.Root()));
    Require(WriteRegistryText(hiveFileHeader, HiveToSections(again)) == written);

    // The same sections under the export header are an export file, and only that.
    std::vector<RegistrySection> sections;
    RegistryTextError error;
    const std::string exported = WriteRegistryText(exportFileHeader, HiveToSections(hive));
    Require(ReadRegistryText(exported, exportFileHeader, sections, error));
    Require(!ReadRegistryText(exported, hiveFileHeader, sections, error) && error.line == 1);
    return 0;
}
