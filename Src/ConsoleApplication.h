// The console application framework: how a command line becomes argument entries and
// how option names are matched.
#pragma once

#include "unicodestring.h"

namespace Console {

// One argument of the command line, split into its option name and value.
class CCommandLineArgument {
public:
    // An argument of at least two characters that starts with '-' or '/' is an option:
    // its name runs up to the first ':' after the name's first character, and the value
    // is everything after that ':'. Any other argument has no name, and its whole text is
    // the value. Nothing is trimmed or folded.
    explicit CCommandLineArgument(const TObj::CUnicodeString& argument);

    // The argument as the splitter produced it.
    TObj::CUnicodeString text;
    // The option name; empty when the argument is not an option.
    TObj::CUnicodeString name;
    // The option's value (empty when it has none), or the whole text of a non-option.
    TObj::CUnicodeString value;
};

// Whether `name` denotes the option `longName`, ignoring case. With a short name, any
// abbreviation of the long name down to the short name's length matches (so "a", "att"
// and "attachment" all name the option "attachment" with short name "a"); without one,
// only the whole long name does. A short name that is not a prefix of the long name, or
// an empty long name, is an internal error.
bool IsOptionName(const TObj::CUnicodeString& name, const TObj::CUnicodeString& longName,
                  const TObj::CUnicodeString& shortName);

} // namespace Console
