// Settings written as text: the words of enumerations and the reason a text is refused.
//
// A profile's settings appear in three places: the settings store, the tool's options and
// `profile show`. Each enumeration has one table of words (a Words<Enum> specialisation),
// so the three can never disagree.
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace mailsystem {

// Why a text is not a valid value, as the end of a sentence ("the port must be 1 to
// 65535"). The code that knows which value of what it was adds the rest of the message.
class InvalidValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Specialise with `static constexpr std::array<std::pair<Enum, std::string_view>, N>
// table`, one word per value.
template <typename Enum>
struct Words;

template <typename Enum>
std::string_view WordOf(Enum value) {
    for (const auto& [entry, word] : Words<Enum>::table) {
        if (entry == value) {
            return word;
        }
    }
    return {};
}

// The words as a list to offer the user: "required, implicit or none".
template <typename Enum>
std::string WordChoices() {
    std::string choices;
    const auto& table = Words<Enum>::table;
    for (size_t i = 0; i < table.size(); ++i) {
        if (i > 0) {
            choices += i + 1 == table.size() ? " or " : ", ";
        }
        choices += table[i].second;
    }
    return choices;
}

// The value of a word (exact, lower case); InvalidValue listing the choices otherwise.
template <typename Enum>
Enum ParseWord(std::string_view word) {
    for (const auto& [entry, candidate] : Words<Enum>::table) {
        if (candidate == word) {
            return entry;
        }
    }
    throw InvalidValue("it must be " + WordChoices<Enum>());
}

template <>
struct Words<bool> {
    static constexpr std::array<std::pair<bool, std::string_view>, 2> table{{
        {true, "yes"},
        {false, "no"},
    }};
};

} // namespace mailsystem
