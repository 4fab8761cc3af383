/*
 * Builds the tool's usage messages and its option help. Each message quotes what the user typed
 * through Quote, so control characters reach the terminal escaped. The Throw functions are called
 * by ParseCommandLine and ApplyOptions and never return.
 */
#include "tool/options.h"

#include <iomanip>

#include "core/address.h"

namespace mailsystem::tool {

std::string Quote(std::string_view text) {
    return "\"" + EscapeControlCharacters(text) + "\"";
}

void ThrowUnknownOption(std::string_view name, std::string_view command) {
    throw UsageError("unknown option " + Quote(name) + " for " + Quote(command));
}

void ThrowMissingValue(std::string_view name, std::string_view command) {
    throw UsageError("option " + Quote(name) + " for " + Quote(command) + " needs a value");
}

void ThrowUnexpectedValue(std::string_view name, std::string_view command) {
    throw UsageError("option " + Quote(name) + " for " + Quote(command) + " takes no value");
}

void ThrowInvalidValue(std::string_view value, std::string_view name, const InvalidValue& problem) {
    throw UsageError("invalid value " + Quote(value) + " for " + Quote(name) + ": " +
                     problem.what());
}

// For example, with operands {"a", "b"} and a count of 1, the error names "b" as unexpected; with
// a count of 3, it says the command needs `what`.
void ExpectOperands(const std::vector<std::string>& operands, std::size_t count,
                    std::string_view what, std::string_view command) {
    if (operands.size() < count) {
        throw UsageError(Quote(command) + " needs " + std::string(what));
    }
    if (operands.size() > count) {
        throw UsageError("unexpected argument " + Quote(operands[count]) + " for " +
                         Quote(command));
    }
}

void PrintOptionHelp(std::ostream& out, std::string_view name, std::string_view argument,
                     std::string_view help, const std::string& choices) {
    std::string left = "  " + std::string(name);
    if (!argument.empty()) {
        left += " " + std::string(argument);
    }
    // std::left stays set on the stream while setw applies only to `left`, so each help text
    // starts at column 30. A longer name and argument push the help to the right instead of being
    // cut.
    out << std::left << std::setw(29) << left << " " << help;
    if (!choices.empty()) {
        out << ": " << choices;
    }
    out << "\n";
}

} // namespace mailsystem::tool
