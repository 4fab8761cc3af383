// Reading the scripted mail system's call log in a test: one entry a line, each starting
// with the call's name.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> ReadCallLog(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines of one call name, in order.
inline std::vector<std::string> CallLines(const std::vector<std::string>& log,
                                          const std::string& call) {
    std::vector<std::string> found;
    for (const std::string& line : log) {
        if (line == call || line.starts_with(call + " ")) {
            found.push_back(line);
        }
    }
    return found;
}
