// The registry tool's operations: query, add, delete, export and import.
#pragma once

#include <string>
#include <vector>

// Runs one command line (the arguments after the program name). What the user should
// see goes to `out`, errors to `err`; returns the exit code: 0 for success, 1 for failure.
int RunRegTool(const std::vector<std::string>& arguments, std::string& out, std::string& err);
