// The hive files: where each root keeps its hive, reading one as it is now, and changing
// one under the hive's lock so that concurrent writers in any processes lose nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/types.h"
#include "registry_hive.h"

// The registry tool reads and writes hives through these, sharing the store's state (the
// last problem found in a hive) with the library: so they are exported, unlike the rest of
// the library's helpers.
#pragma GCC visibility push(default)

struct HiveLocation {
    std::string folder;
    std::string file;
    bool privateToUser = false; // the per-user hive: created readable by its owner only
};

// The name of a predefined root ("HKEY_CURRENT_USER"), or null for any other handle.
const char16_t* PredefinedRootName(HKEY root);

// Where the hive of a predefined root lives, from POSTLANE_REGISTRY, XDG_CONFIG_HOME and
// HOME as they are now. False for a root that keeps no data (and for other handles).
bool LocateHive(HKEY root, HiveLocation& location);

// Reads the hive as it is now; a missing file is an empty hive. `lastChange` (when not
// null) receives the file's modification time, zero when there is no file. The file is
// opened every time, but parsed again only when it is another file or has changed since
// the last read: the hive handed out is shared and never changes.
// ERROR_REGISTRY_CORRUPT for a file not in the format (see LastHiveProblem), an
// errno-mapped code when the file cannot be read.
DWORD ReadHive(const HiveLocation& location, std::shared_ptr<const Hive>& hive,
               FILETIME* lastChange = nullptr);

// Changes the hive under its exclusive lock: re-reads the file, lets `change` edit the
// tree, and when it succeeded and changed something, writes a temporary file, flushes it
// and renames it over the hive. The folder is created when missing. Returns the first
// failure: ERROR_ACCESS_DENIED (and other errno-mapped codes) when the folder, the lock or
// the file cannot be written, ERROR_REGISTRY_CORRUPT for a malformed hive (never
// rewritten), or what `change` returned.
using HiveChange = std::function<DWORD(Hive& hive, bool& changed)>;
DWORD UpdateHive(const HiveLocation& location, const HiveChange& change);

// ERROR_SUCCESS when this process may write the hive (create files in its folder, or in
// the nearest existing ancestor of a folder not made yet), else the errno-mapped code.
DWORD CheckHiveWritable(const HiveLocation& location);

// Why the last hive found corrupt on this thread was refused: "FILE:LINE: reason".
std::string LastHiveProblem();

#pragma GCC visibility pop
