// postlane-reg: reads and changes the registry from the command line, for users and tests.
#include <cstdio>
#include <string>
#include <vector>

#include "reg_commands.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string out;
    std::string err;
    const int exitCode = RunRegTool(arguments, out, err);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    return exitCode;
}
