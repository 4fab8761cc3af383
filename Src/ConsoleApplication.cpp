/*
 * Runs one console program. Run starts the library under the path from GetRegistryPath and makes
 * the application the message handler. It then calls OnStart, ParseCommandLine, ProcessArguments
 * and Execute in that order, and hands a thrown CException* to ProcessException before OnFinish.
 * ParseCommandLine must run before ProcessArguments, which reads the entries it appended.
 * CCommandLineArgument splits each entry, and IsOptionName matches option names. Two fields are
 * shared across the run: the logo flag, so the logo prints at most once, and the exit code that
 * ProcessException sets.
 */
#include "ConsoleApplication.h"

#include "ConsoleTools.h"
#include "commandlinefo.h"
#include "errors.h"
#include "filesystem.h"
#include "message.h"
#include "ownedexception.h"
#include "platform/process.h"
#include "resourceinfo.h"
#include "tarnobjects.h"
#include "versioninfo.h"

namespace Console {

using TObj::CException;
using TObj::CUnicodeString;

namespace {
constexpr char16_t SourceName[] = u"ConsoleApplication";

const TObj::CMessage InvalidArgument(u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_ARGUMENT");
const TObj::CMessage InvalidLanguageCode(u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_LANGUAGE_CODE");
const TObj::CMessage LogoTemplate(u"MSG_TOOLS_CONSOLE_APPLICATION_LOGO_TEMPLATE");
// Registered so the message table keeps its text; the help printed is the program's own.
const TObj::CMessage
    CommonArgumentsHelp(u"MSG_TOOLS_CONSOLE_APPLICATION_COMMON_COMMAND_LINE_ARGUMENTS_HELP");

// The running executable's version block; empty when it has none.
TObj::CVersionInfo ExecutableVersion() {
    TObj::CVersionInfo info;
    info.Load(TObj::GetExecutablePath());
    return info;
}

bool IsOptionPrefix(char16_t character) {
    return character == u'-' || character == u'/';
}
} // namespace

CCommandLineArgument::CCommandLineArgument(const CUnicodeString& argument) : text(argument) {
    const int32_t length = argument.GetLength();
    // Examples: "-" alone or "x" becomes a value only; "-out:a.txt" becomes name "out" and value
    // "a.txt"; "-v" becomes name "v" with an empty value.
    if (length < 2 || !IsOptionPrefix(argument[0])) {
        value = argument;
        return;
    }
    // The search starts after the name's first character, so "-:x" names the option ":x".
    for (int32_t index = 2; index < length; ++index) {
        if (argument[index] == u':') {
            name = argument.Mid(1, index - 1);
            value = argument.Mid(index + 1);
            return;
        }
    }
    // When there is no ':' after the name's first character, the whole rest is the name, so
    // "/NoLogo" gives the name "NoLogo" and no value.
    name = argument.Mid(1);
}

bool IsOptionName(const CUnicodeString& name, const CUnicodeString& longName,
                  const CUnicodeString& shortName) {
    // Without a short name only an exact, case-insensitive match counts. The base passes empty
    // short names, so "nologo" matches "NoLogo" but "NoLog" does not.
    if (shortName.IsEmpty()) {
        TOBJ_ASSERT(!longName.IsEmpty());
        return name.CompareNoCase(longName) == 0;
    }
    const int32_t shortLength = shortName.GetLength();
    const int32_t longLength = longName.GetLength();
    TOBJ_ASSERT(longLength >= shortLength);
    if (longLength < shortLength) {
        return false;
    }
    TOBJ_ASSERT(longName.Mid(0, shortLength).CompareNoCase(shortName) == 0);

    const int32_t nameLength = name.GetLength();
    // Example: name "att", long name "attachment", short name "a". The length 3 lies between 1 and
    // 10, and the first three characters of the long name equal "att", so it matches;
    // "attachments" fails the length bound.
    return nameLength >= shortLength && nameLength <= longLength &&
           longName.Mid(0, nameLength).CompareNoCase(name) == 0;
}

int32_t CConsoleApplication::Run() {
    const CUnicodeString path = GetRegistryPath();
    // The exit code is still 0 here, so a failed start returns 0.
    if (!TObj::InitializeLibrary(path.GetString(), path.GetString())) {
        return exitCode;
    }
    const TObj::CMessageHandlerSwitcher switcher(this, false);
    try {
        try {
            TObj::SetApplicationTitle(GetApplicationName());
            OnStart();
            ParseCommandLine();
            ProcessArguments();
            Execute();
        } catch (CException* exception) {
            ProcessException(exception);
        }
        OnFinish();
    } catch (...) {
        // Whatever escapes the run (a failure while printing an error, say) still finds
        // the library shut down and the previous handler back.
        TObj::DeinitializeLibrary();
        throw;
    }
    TObj::DeinitializeLibrary();
    return exitCode;
}

// The owner window and the caption have no use on a console; only the text is printed.
int32_t CConsoleApplication::ShowMessage(HWND, const char16_t* text, const char16_t*,
                                         uint32_t style) {
    PrintToConsole(u"%s\n", text);
    return TObj::DefaultAnswer(style);
}

void CConsoleApplication::ProcessArguments() {
    // Entry 0 is the program path, which ParseCommandLine appended first, so it is skipped.
    for (int32_t index = 1; index < arguments.GetCount(); ++index) {
        ProcessArgument(arguments[index]);
    }
}

void CConsoleApplication::ProcessArgument(const CCommandLineArgument& argument) {
    // A non-option has an empty name and matches none of these names, so it ends up reported as an
    // invalid argument with its full text.
    if (IsOptionName(argument.name, u"NoLogo", u"")) {
        isLogoPending = false;
        return;
    }
    if (IsOptionName(argument.name, u"UiLanguage", u"")) {
        const CUnicodeString& value = argument.value;
        int32_t code = 0;
        // A value that is not an integer and a code the library has no language for are both
        // reported with the value as typed.
        if (!CUnicodeString::ParseInteger(value.GetString(), value.GetLength(), code) ||
            TObj::IsLanguageAvailable(code) == -1) {
            TObj::GenerateCheck(InvalidLanguageCode, value.GetString());
            return;
        }
        TObj::SetCurrentLanguage(code);
        return;
    }
    if (IsOptionName(argument.name, u"Help", u"") || IsOptionName(argument.name, u"?", u"")) {
        ShowHelp();
        TObj::GenerateAbort();
    }
    TObj::GenerateCheck(InvalidArgument, argument.text.GetString());
}

void CConsoleApplication::Execute() {
    PrintLogoIfPending();
}

void CConsoleApplication::ProcessException(CException* exception) {
    TOBJ_ASSERT(exception != nullptr);
    const TObj::OwnedException owned = TObj::TakeOwnership(exception);
    // This is set before the silent-end test, so a CUserException ends the run quietly but still
    // with -1.
    exitCode = -1;
    if (exception == nullptr || dynamic_cast<TObj::CUserException*>(exception) != nullptr) {
        return;
    }
    PrintLogoIfPending();
    PrintToConsole(u"\n%s\n\n", exception->GetText());
}

CUnicodeString CConsoleApplication::GetRegistryPath() {
    // GetApplicationName is called with a qualified name here, so virtual dispatch is skipped and
    // an override does not change this path.
    CUnicodeString path = u"Software\\Orvex\\" + CConsoleApplication::GetApplicationName();
    VS_FIXEDFILEINFO fixed{};
    // Example: a file version of 3.5.x.x appends "\3.05". Without a version block the path ends at
    // the application name.
    if (ExecutableVersion().GetFixedInfo(fixed)) {
        path += CUnicodeString::Format(u"\\%d.%02d", HIWORD(fixed.dwFileVersionMS),
                                       LOWORD(fixed.dwFileVersionMS));
    }
    return path;
}

CUnicodeString CConsoleApplication::GetApplicationName() {
    const CUnicodeString name = ExecutableVersion().GetString(u"InternalName");
    return name.IsEmpty() ? TObj::ExtractFileTitle(TObj::GetExecutablePath()) : name;
}

CUnicodeString CConsoleApplication::GetLogo() {
    const TObj::CVersionInfo version = ExecutableVersion();
    VS_FIXEDFILEINFO fixed{};
    if (!version.GetFixedInfo(fixed)) {
        return {};
    }
    return TObj::GetMessageText(
        LogoTemplate, version.GetString(u"InternalName"), version.GetString(u"FileDescription"),
        version.GetString(u"ProductVersion"), version.GetString(u"LegalCopyright"));
}

void CConsoleApplication::ParseCommandLine() {
    TObj::CArray<CUnicodeString> strings;
    // Splits the process's raw command line, so entry 0 is the program path.
    TObj::GetCommandLineArguments(strings, GetCommandLineW());
    for (const CUnicodeString& text : strings) {
        arguments.Append(CCommandLineArgument(text));
    }
}

void CConsoleApplication::ShowHelp() {
    PrintLogoIfPending();
    PrintToConsole(u"\n%s\n\n", GetHelp());
}

void CConsoleApplication::PrintLogoIfPending() {
    if (isLogoPending) {
        // The flag is cleared before printing. If printing raises, the error path's
        // PrintLogoIfPending then does not print the logo a second time.
        isLogoPending = false;
        PrintToConsole(u"\n%s\n\n", GetLogo());
    }
}

} // namespace Console
