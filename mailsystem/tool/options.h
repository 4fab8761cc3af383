// The tool's command lines: options declared once per command in a table that gives each
// its argument and what it does, one parser for every command, and one kind of error.
#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value_text.h"

namespace mailsystem::tool {

using Arguments = std::span<const std::string>;

// A command line the tool cannot take; its text names the command or option. Exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <typename Target>
struct Option {
    std::string_view name;     // "--smtp"
    std::string_view argument; // its argument in the help ("URL"); empty for a switch
    std::string_view help;
    // Applies the option's value (empty for a switch) to what the command builds; throws
    // InvalidValue for a value it cannot take.
    void (*apply)(Target& target, const std::string& value);
    std::string (*choices)() = nullptr; // the words the argument may be, for the help
};

template <typename Target>
struct CommandLine {
    bool help = false;
    std::vector<std::pair<const Option<Target>*, std::string>> options; // in the order given
    std::vector<std::string> operands;
};

// "text" with control characters escaped, for quoting what the user typed.
std::string Quote(std::string_view text);

[[noreturn]] void ThrowUnknownOption(std::string_view name, std::string_view command);
[[noreturn]] void ThrowMissingValue(std::string_view name, std::string_view command);
[[noreturn]] void ThrowUnexpectedValue(std::string_view name, std::string_view command);
[[noreturn]] void ThrowInvalidValue(std::string_view value, std::string_view name,
                                    const InvalidValue& problem);

// UsageError unless there are exactly `count` operands, described as `what`.
void ExpectOperands(const std::vector<std::string>& operands, std::size_t count,
                    std::string_view what, std::string_view command);

void PrintOptionHelp(std::ostream& out, std::string_view name, std::string_view argument,
                     std::string_view help, const std::string& choices);

// Splits the arguments of `command` into options and operands. Options are `--name value`
// or `--name=value` (switches take no value); "--help" asks for help; "--" ends the
// options, and "-" alone is an operand.
template <typename Target>
CommandLine<Target> ParseCommandLine(Arguments arguments, std::span<const Option<Target>> options,
                                     std::string_view command) {
    CommandLine<Target> line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            line.operands.insert(line.operands.end(), arguments.begin() + static_cast<long>(i) + 1,
                                 arguments.end());
            break;
        }
        if (word.size() < 2 || word.front() != '-') {
            line.operands.push_back(word);
            continue;
        }
        const std::size_t equals = word.find('=');
        const std::string_view name = std::string_view(word).substr(0, equals);
        if (name == "--help") {
            line.help = true;
            continue;
        }
        const Option<Target>* option = nullptr;
        for (const Option<Target>& candidate : options) {
            if (candidate.name == name) {
                option = &candidate;
            }
        }
        if (option == nullptr) {
            ThrowUnknownOption(name, command);
        }
        std::string value;
        if (option->argument.empty()) {
            if (equals != std::string::npos) {
                ThrowUnexpectedValue(name, command);
            }
        } else if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            ThrowMissingValue(name, command);
        }
        line.options.emplace_back(option, std::move(value));
    }
    return line;
}

template <typename Target>
void ApplyOptions(const CommandLine<Target>& line, Target& target) {
    for (const auto& [option, value] : line.options) {
        try {
            option->apply(target, value);
        } catch (const InvalidValue& problem) {
            ThrowInvalidValue(value, option->name, problem);
        }
    }
}

template <typename Target>
void PrintOptions(std::ostream& out, std::span<const Option<Target>> options) {
    for (const Option<Target>& option : options) {
        PrintOptionHelp(out, option.name, option.argument, option.help,
                        option.choices == nullptr ? std::string() : option.choices());
    }
}

} // namespace mailsystem::tool
