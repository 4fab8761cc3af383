// Splitting a command line into its argument strings.
//
// Arguments are separated by white space. A double quote toggles quoting and is dropped;
// inside quotes white space belongs to the argument and two quotes in a row give one
// literal quote. A backslash is an ordinary character, also before a quote. An argument
// "@name" is replaced, in place, by the arguments of the text file `name` (read as
// ReadTextFile reads it), split by these same rules; "@@x" gives the literal argument
// "@x". A response file that is already being expanded (one that includes itself,
// directly or through others) is an invalid argument, and so is one nested more than 16
// deep or one whose text brings what the response files of the command line hold beyond
// 4 Mi characters (files naming each other repeatedly would otherwise multiply without
// bound).
#pragma once

#include "pointerarray.h"
#include "unicodestring.h"

namespace TObj {

// Appends the argument strings of text to list, in order.
void SplitCommandLine(CArray<CUnicodeString>& list, const CUnicodeString& text);

// Appends the argument strings of a whole command line (a NUL-terminated text) to list.
// The list is left as it was when splitting fails.
void GetCommandLineArguments(CArray<CUnicodeString>& list, const char16_t* commandLine);

} // namespace TObj
