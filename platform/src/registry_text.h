// The text form of registry keys and values, shared by the hive files and the registry
// tool's export files (doc/registry-hives.md describes it). Only the first line differs:
// it names the kind of file, so that neither is taken for the other.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry_hive.h"

inline constexpr std::string_view hiveFileHeader = "postlane-hive 1";
inline constexpr std::string_view exportFileHeader = "postlane-export 1";

// The file text: the header line, then each section as "[path]" followed by its values.
std::string WriteRegistryText(std::string_view header,
                              const std::vector<RegistrySection>& sections);

// Reads a file text whose first line must be `header`. False, with the line and the
// reason, for anything that is not in the format; `sections` then holds nothing useful.
bool ReadRegistryText(std::string_view text, std::string_view header,
                      std::vector<RegistrySection>& sections, RegistryTextError& error);
