// The registry tool's command line: one verb, its positional arguments and its switches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

struct RegArguments {
    std::u16string verb;                     // query, add, delete, export, import (lower case)
    std::vector<std::string> positional;     // as given: keys are decoded later, files stay bytes
    std::optional<std::u16string> value;     // /v NAME, or the empty name for /ve
    bool allValues = false;                  // /va
    bool recursive = false;                  // /s with query
    bool force = false;                      // /f, /y: accepted; the tool never asks
    std::optional<std::u16string> type;      // /t TYPE
    std::optional<std::u16string> data;      // /d DATA
    std::optional<std::u16string> separator; // /s SEP with add
};

// Reads the arguments after the program name. False, with the reason, for a missing verb,
// a switch without its argument or a switch given twice.
bool ParseRegArguments(const std::vector<std::string>& arguments, RegArguments& parsed,
                       std::string& reason);

struct RegKeyName {
    HKEY root = nullptr;
    std::u16string rootName; // the full name, HKEY_CURRENT_USER
    std::u16string path;     // below the root, may be empty
};

// Splits "HKCU\Software\X" or "HKEY_CURRENT_USER\Software\X" into root and path.
bool ParseKeyName(const std::u16string& text, RegKeyName& key);
