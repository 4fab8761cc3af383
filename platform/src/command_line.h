// The command-line text of GetCommandLineW, made from a list of arguments.
#pragma once

#include <string>
#include <vector>

// Joins the arguments (bytes as the process got them) into one UTF-16 text that splits
// back into the same arguments; see GetCommandLineW.
std::u16string CommandLineOf(const std::vector<std::string>& arguments);
