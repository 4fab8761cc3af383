/*
 * Drives the console framework through a subclass that opens its protected steps, with standard
 * output sent to a file that already holds "data", and compares what it prints and the exit code
 * it keeps. The fixture points the settings-store variables at its temp folder and initializes the
 * library before each test, then deinitializes it afterwards. Argument rows feed texts one by one
 * through ProcessArgument and then Execute, so a failing argument skips the rest. Other tests call
 * ProcessException and ShowMessage directly, or read the names taken from the version block.
 */
#include "ConsoleApplication.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "owned_exception.h"
#include "redirected_output.h"
#include "row_name.h"
#include "tarnobjects.h"

namespace {

using TObj::CUnicodeString;

// The test program carries the program's version block and texts.
const std::string logo = "\r\nPostlane\r\nUtility for sending mail via MAPI\r\n5.0.0.82\r\n"
                         "Copyright (C) 2026 Orvex. All rights reserved.\r\n\r\n";
// The help as printed: GetHelp's "usage: test" framed by a blank line before it and two line ends
// after it.
const std::string help = "\r\nusage: test\r\n\r\n";

// Each UTF-16 unit becomes one char, so only ASCII texts come through unchanged; the length bounds
// the copy, so no terminator is needed.
std::string Narrow(const CUnicodeString& text) {
    return std::string(text.GetString(), text.GetString() + text.GetLength());
}

// The framework's steps opened up, with a help text of its own.
class CFrameworkUnderTest : public Console::CConsoleApplication {
public:
    using CConsoleApplication::Execute;
    using CConsoleApplication::GetApplicationName;
    using CConsoleApplication::GetExitCode;
    using CConsoleApplication::GetLogo;
    using CConsoleApplication::GetRegistryPath;
    using CConsoleApplication::ProcessException;
    using CConsoleApplication::ShowMessage;

    // Takes the arguments as the run does, stopping at the first failure, then works.
    void TakeAndExecute(const std::vector<std::u16string>& texts) {
        // Any CException pointer thrown by ProcessArgument or Execute lands in ProcessException,
        // so after a bad argument neither the later arguments nor Execute run.
        try {
            for (const std::u16string& text : texts) {
                ProcessArgument(Console::CCommandLineArgument(text.c_str()));
            }
            Execute();
        } catch (TObj::CException* exception) {
            ProcessException(exception);
        }
    }

protected:
    // Replaces the framework's help with a short text, so the rows can expect the fixed help
    // string.
    CUnicodeString GetHelp() override { return u"usage: test"; }
};

// Output to a non-empty file, so it arrives as code-page bytes after "data"; the library
// runs with its settings store in the test's folder.
class ConsoleApplicationTest : public RedirectedOutput {
protected:
    void SetUp() override {
        // Each variable is overwritten with the temp folder's path, whatever value the environment
        // already gave it.
        for (const char* variable : {"POSTLANE_REGISTRY", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            setenv(variable, folder_.path.c_str(), 1);
        }
        // An assertion failure here ends the test before output is redirected.
        ASSERT_TRUE(TObj::InitializeLibrary(u"Software\\Orvex\\ConsoleTest",
                                            u"Software\\Orvex\\ConsoleTest"));
        RedirectTo("non-empty-file");
    }
    // Undoes InitializeLibrary so the next test starts the library afresh.
    void TearDown() override { TObj::DeinitializeLibrary(); }

    // RedirectTo left "data" in the file, so dropping the first four bytes leaves only what the
    // application wrote.
    std::string Printed() { return Received("non-empty-file").substr(4); }

    CFrameworkUnderTest application_;
};

struct ArgumentRow {
    const char* name;
    std::vector<std::u16string> arguments;
    std::string expected;
    // 0 when the run ends normally, and -1 after help or any error, as the rows show.
    int32_t exitCode;
};

class CommonOptions : public ConsoleApplicationTest,
                      public testing::WithParamInterface<ArgumentRow> {};

// One run per row; both the printed text and the exit code must match.
TEST_P(CommonOptions, PrintWhatTheRunShows) {
    application_.TakeAndExecute(GetParam().arguments);
    EXPECT_EQ(Printed(), GetParam().expected);
    EXPECT_EQ(application_.GetExitCode(), GetParam().exitCode);
}

// Frames a message the way the framework prints an error; for example Error("x") gives
// "\r\nx\r\n\r\n".
std::string Error(const std::string& text) {
    return "\r\n" + text + "\r\n\r\n";
}

// The rows show that the logo comes first unless -nologo precedes, that a value after /NOLOGO: is
// ignored, and that /help, -HELP and /? all print help with exit -1. An '=' does not separate an
// option from its value, so "/UiLanguage=5" is an invalid argument. An empty language value leaves
// nothing between "argument" and "specifies", hence the double space.
INSTANTIATE_TEST_SUITE_P(
    Table, CommonOptions,
    testing::Values(
        ArgumentRow{"no-arguments-prints-the-logo", {}, logo, 0},
        ArgumentRow{"nologo-any-case-value-ignored", {u"/NOLOGO:x"}, "", 0},
        ArgumentRow{"help-after-nologo", {u"-nologo", u"-?"}, help, -1},
        ArgumentRow{"help-long-name", {u"/help"}, logo + help, -1},
        ArgumentRow{"help-any-case", {u"-HELP"}, logo + help, -1},
        ArgumentRow{"help-question-mark", {u"/?"}, logo + help, -1},
        ArgumentRow{"help-is-never-abbreviated",
                    {u"-hel"},
                    logo + Error("The argument -hel is invalid."),
                    -1},
        ArgumentRow{
            "not-an-option", {u"plain"}, logo + Error("The argument plain is invalid."), -1},
        ArgumentRow{"language-not-a-number",
                    {u"/UiLanguage:abc"},
                    logo + Error("The argument abc specifies an invalid language code."),
                    -1},
        ArgumentRow{"language-empty",
                    {u"-nologo", u"/UiLanguage:"},
                    Error("The argument  specifies an invalid language code."),
                    -1},
        ArgumentRow{"language-not-available",
                    {u"-nologo", u"/uilanguage:1049"},
                    Error("The argument 1049 specifies an invalid language code."),
                    -1},
        ArgumentRow{"language-with-equals-sign",
                    {u"-nologo", u"/UiLanguage=5"},
                    Error("The argument /UiLanguage=5 is invalid."),
                    -1}),
    RowName());

// A user exception prints nothing, not even the logo. The first reported error brings the logo and
// the second does not repeat it. Each error text is framed like Error, and the exit code becomes
// -1.
TEST_F(ConsoleApplicationTest, PrintsTheLogoOnceAndReportsEveryError) {
    application_.ProcessException(new TObj::CUserException);
    EXPECT_EQ(Printed(), "");
    application_.ProcessException(new TObj::CLastErrorException(ERROR_FILE_NOT_FOUND));
    application_.ProcessException(new TObj::CLastErrorException(ERROR_ACCESS_DENIED));
    // The texts come from fresh exceptions with the same codes, so the expectation follows
    // whatever wording the system gives.
    const std::string notFound = Narrow(TObj::CLastErrorException(ERROR_FILE_NOT_FOUND).GetText());
    const std::string denied = Narrow(TObj::CLastErrorException(ERROR_ACCESS_DENIED).GetText());
    EXPECT_EQ(Printed(), logo + "\r\n" + notFound + "\r\n\r\n\r\n" + denied + "\r\n\r\n");
    EXPECT_EQ(application_.GetExitCode(), -1);

    // A null exception is not printed but raised as an internal error that names the framework's
    // file.
    const auto error = CatchInternalError([this] { application_.ProcessException(nullptr); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), u"ConsoleApplication");
}

struct AnswerRow {
    const char* name;
    uint32_t style;
    int32_t answer;
};

class ShownMessages : public ConsoleApplicationTest,
                      public testing::WithParamInterface<AnswerRow> {};

// The text is printed with "\n" turned into "\r\n" and a line end added, the caption is not
// printed, and the return value is the answer of the style's default button.
TEST_P(ShownMessages, ArePrintedAndAnsweredWithTheDefaultButton) {
    EXPECT_EQ(application_.ShowMessage(nullptr, u"line\nnext", u"caption", GetParam().style),
              GetParam().answer);
    EXPECT_EQ(Printed(), "line\r\nnext\r\n");
}

// Each row pairs a style with the answer of the default button that its name gives, including a
// button set the framework does not know.
INSTANTIATE_TEST_SUITE_P(Table, ShownMessages,
                         testing::Values(AnswerRow{"ok", 0x30, 1},
                                         AnswerRow{"ok-cancel-second", 0x101, 2},
                                         AnswerRow{"yes-no-cancel-third", 0x203, 2},
                                         AnswerRow{"yes-no-second", 0x104, 7},
                                         AnswerRow{"retry-cancel-first", 0x5, 4},
                                         AnswerRow{"unknown-button-set", 0x6, 3}),
                         RowName());

TEST_F(ConsoleApplicationTest, NamesComeFromTheVersionBlock) {
    EXPECT_EQ(Narrow(application_.GetApplicationName()), "Postlane");
    EXPECT_EQ(Narrow(application_.GetRegistryPath()), "Software\\Orvex\\Postlane\\5.00");
    EXPECT_EQ(Narrow(application_.GetLogo()),
              "Postlane\nUtility for sending mail via MAPI\n5.0.0.82\n"
              "Copyright (C) 2026 Orvex. All rights reserved.");
}

} // namespace
