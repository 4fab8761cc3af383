// The console application framework: the run of one console program from its command
// line to its exit code, how a command line becomes argument entries, and how option
// names are matched.
#pragma once

#include <cstdint>

#include "errors.h"
#include "messagehandlers.h"
#include "pointerarray.h"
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

// The base of a console program. Run takes one invocation from start to exit code: it
// starts the library under the program's own settings path, shows every message of the
// run on standard output (the application is the process's message handler meanwhile),
// takes the command line, and turns a failure into its text and the exit code -1.
//
// A program derives from it, takes its own options in ProcessArgument (handing every
// other entry to the base, which knows "NoLogo", "UiLanguage", "Help" and "?" and rejects
// the rest), does its work in Execute and supplies GetHelp. The logo is printed at most
// once: before help or an error, or by the base's Execute; "NoLogo" suppresses it.
class CConsoleApplication : private TObj::CMessageHandler {
public:
    CConsoleApplication() = default;
    ~CConsoleApplication() override = default;
    CConsoleApplication(const CConsoleApplication&) = delete;
    CConsoleApplication& operator=(const CConsoleApplication&) = delete;

    // Runs the program once; returns 0, or -1 when the run ended with an exception or
    // with help. 0 also when the library could not start (it reported that itself).
    int32_t Run();

protected:
    // Prints the text and its line end; answers as the style's default button would.
    int32_t ShowMessage(HWND owner, const char16_t* text, const char16_t* caption,
                        uint32_t style) override;

    virtual void OnStart() {}
    // Hands the entries after the program path to ProcessArgument, in order.
    virtual void ProcessArguments();
    // Takes the common options; any other entry is an invalid argument.
    virtual void ProcessArgument(const CCommandLineArgument& argument);
    // Prints the logo if it is still pending.
    virtual void Execute();
    // Takes ownership: sets the exit code -1 and prints the text of anything but a silent
    // end (after the logo, if pending).
    virtual void ProcessException(TObj::CException* exception);
    virtual void OnFinish() {}
    // "Software\Orvex\" + the application name + "\major.minor" of the file version.
    virtual TObj::CUnicodeString GetRegistryPath();
    // The executable's InternalName, else its file title.
    virtual TObj::CUnicodeString GetApplicationName();
    // Internal name, description, product version and copyright from the executable's
    // version block, one per line; empty without a version block.
    virtual TObj::CUnicodeString GetLogo();
    virtual TObj::CUnicodeString GetHelp() = 0;

    // Appends one entry per argument of the process command line, the program path first.
    void ParseCommandLine();
    // The logo (if pending) and the help text.
    void ShowHelp();

    const TObj::CArray<CCommandLineArgument>& GetArguments() const noexcept { return arguments; }
    // -1 once an exception ended the run, else 0.
    int32_t GetExitCode() const noexcept { return exitCode; }

private:
    void PrintLogoIfPending();

    TObj::CArray<CCommandLineArgument> arguments;
    int32_t exitCode = 0;
    bool isLogoPending = true;
};

} // namespace Console
