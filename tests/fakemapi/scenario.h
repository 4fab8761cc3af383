// The scenario: how the scripted mail system behaves in one test. Read once when the
// library is loaded, from the file named by POSTLANE_FAKEMAPI_SCENARIO; the grammar is
// written down in README.md.
#pragma once

#include <climits>
#include <string>
#include <vector>

#include "platform/mapi_extended.h"

namespace fakemapi {

// A row of the stores table (value = PR_RESOURCE_FLAGS) or of the status table
// (value = PR_RESOURCE_TYPE).
struct TableRow {
    ULONG value = 0;
    std::vector<BYTE> entryId;
};

enum class ActionKind { Fail, Null, Crash, Jump };

// What a named call does instead of its normal work, for the calls numbered
// skip+1 .. skip+times (counted from 1 per load of the library, or across loads when the
// scenario keeps its counters in a file).
struct Action {
    ActionKind kind = ActionKind::Fail;
    std::string call;
    ULONG code = 0;
    unsigned skip = 0;
    unsigned times = UINT_MAX;
    std::string description; // UTF-8; handed over as the thread's error information
};

struct Scenario {
    bool hasProfile = true;
    bool formCancelled = false;
    bool dialogCancelled = false;
    std::vector<TableRow> stores;
    std::vector<TableRow> statuses;
    std::vector<Action> actions;
    // Where the call counters survive an unload, so that one scenario can script the
    // separate loads of one run (Simple MAPI loads the library once per recipient); as
    // written in the scenario, relative to the scenario's folder. Empty: each load counts
    // from 1.
    std::string countersFile;
};

// The system that runs when no scenario is named: one profile with one default store,
// a spooler row in the status table, every call succeeds, the form and the dialog send.
Scenario DefaultScenario();

// Parses a scenario text; on a malformed line answers false with "line N: why" in error.
bool ParseScenario(std::string_view text, Scenario& scenario, std::string& error);

// Every call name the log writes and a scenario may name.
bool IsKnownCall(std::string_view name);

} // namespace fakemapi
