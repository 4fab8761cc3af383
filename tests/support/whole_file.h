// Reading back what a test or the program under test wrote: a whole file, as bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Everything in the file at `path`; empty when it cannot be read.
inline std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
