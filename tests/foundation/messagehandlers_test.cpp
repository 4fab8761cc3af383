/*
 * Tests the message handlers: DefaultAnswer's mapping from a style to the default button's answer,
 * the choice among the console, message-box and event-log handlers, and each handler's output. It
 * also covers how ShowMessage and ReportException pass through the current handler and the message
 * log, how CMessageHandlerSwitcher nests, the lock order between start-up and a report, and how
 * the process ends on a double error. Console tests write through real files, a pipe and a
 * redirected standard output; message boxes and event-log lines are captured by overrides or a
 * sink. Death tests run in a process of their own because they change process-wide state.
 */
#include "messagehandlers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/registry_test_support.h"
#include "filesystem.h"
#include "libraryflags.h"
#include "message.h"
#include "module_log_lock.h"
#include "owned_exception.h"
#include "platform/console.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "recorded_texts.h"
#include "row_name.h"
#include "scratch_files.h"
#include "tarnobjects.h"

using TObj::CMessageHandler;
using TObj::CMessageHandlerSwitcher;
using TObj::CUnicodeString;

namespace {

// --- The button table ---------------------------------------------------------------------

struct AnswerRow {
    const char* name;
    uint32_t style;
    int32_t answer;
};

class DefaultAnswerTable : public testing::TestWithParam<AnswerRow> {};

TEST_P(DefaultAnswerTable, IsTheDefaultButtonsAnswer) {
    EXPECT_EQ(TObj::DefaultAnswer(GetParam().style), GetParam().answer);
}

// The low four bits pick the button set and bits 0x300 pick the default button. A default past the
// set's last button falls back to the first: 0x201 and 0x301 give 1. Answers are Windows button
// ids: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No. For example 0x103 is Yes/No/Cancel
// with its second button, giving 7. Bits above 0x300 are ignored, and the unknown types 6 and 15
// give 3.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultAnswerTable,
    testing::Values(
        AnswerRow{"ok", 0x0, 1}, AnswerRow{"ok-second", 0x100, 1},
        AnswerRow{"okcancel-first", 0x1, 1}, AnswerRow{"okcancel-second", 0x101, 2},
        AnswerRow{"okcancel-third", 0x201, 1}, AnswerRow{"okcancel-fourth-is-first", 0x301, 1},
        AnswerRow{"yesno-first", 0x4, 6}, AnswerRow{"yesno-second", 0x104, 7},
        AnswerRow{"yesnocancel-second", 0x103, 7}, AnswerRow{"yesnocancel-third", 0x203, 2},
        AnswerRow{"retrycancel", 0x5, 4}, AnswerRow{"retrycancel-second", 0x105, 2},
        AnswerRow{"abortretryignore", 0x2, 3}, AnswerRow{"abortretryignore-third", 0x202, 5},
        AnswerRow{"icon-and-modality-ignored", 0x1011, 1}, AnswerRow{"unknown-type-6", 0x6, 3},
        AnswerRow{"unknown-type-15", 0xF, 3}),
    RowName());

// --- Choice of the default handler ------------------------------------------------------

struct ChoiceRow {
    const char* name;
    const char16_t* value;
    HANDLE output;
    TObj::TMessageHandlerKind kind;
};

class HandlerChoice : public testing::TestWithParam<ChoiceRow> {};

TEST_P(HandlerChoice, FollowsTheVersionBlockThenTheOutput) {
    EXPECT_EQ(TObj::ChooseMessageHandlerKind(CUnicodeString(GetParam().value), GetParam().output),
              GetParam().kind);
}

// The value is matched without regard to case. "console" picks the console even with no output
// handle, while an empty or unknown value falls back to the message box when there is no valid
// output.
INSTANTIATE_TEST_SUITE_P(
    Table, HandlerChoice,
    testing::Values(
        ChoiceRow{"eventlog-any-case", u"EventLog", nullptr, TObj::TMessageHandlerKind::EventLog},
        ChoiceRow{"messagebox", u"MESSAGEBOX", nullptr, TObj::TMessageHandlerKind::MessageBox},
        ChoiceRow{"console-without-output", u"console", nullptr,
                  TObj::TMessageHandlerKind::Console},
        ChoiceRow{"nothing-and-no-output", u"", nullptr, TObj::TMessageHandlerKind::MessageBox},
        ChoiceRow{"unknown-and-invalid-output", u"popup", INVALID_HANDLE_VALUE,
                  TObj::TMessageHandlerKind::MessageBox}),
    RowName());

// With no value, any open standard output or error handle picks the console. Null handles are
// skipped because the test runner may not have them.
TEST(HandlerChoice, AnyOpenStandardOutputSelectsTheConsole) {
    for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        HANDLE output = GetStdHandle(which);
        if (output == nullptr) {
            continue;
        }
        EXPECT_EQ(TObj::ChooseMessageHandlerKind(CUnicodeString(), output),
                  TObj::TMessageHandlerKind::Console);
    }
}

// --- The console handler ----------------------------------------------------------------

// How the output file reaches the handler.
enum class Opening {
    ReadWriteAtEnd, // a handle that can read, positioned at the end
    ShellAppend,    // a shell's ">>": standard output, write-only in append mode at 0
};

class ConsoleHandlerTest : public testing::Test {
protected:
    // OPEN_ALWAYS creates the file or opens an existing one, and moving to the end makes writes
    // follow any prefilled content. The handle can read, so the handler can see the file's first
    // bytes.
    HANDLE OpenOutput() const {
        const std::u16string name = files_.Native(OutputName).u16string();
        HANDLE file = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        SetFilePointer(file, 0, nullptr, FILE_END);
        return file;
    }

    // Shows each text through a new handler on the file and gives the file's bytes.
    std::string ShowAll(std::initializer_list<const char16_t*> texts,
                        Opening opening = Opening::ReadWriteAtEnd) const {
        // The append case goes through file descriptor 1 rather than a handle opened here.
        if (opening == Opening::ShellAppend) {
            return ShowThroughShellAppend(texts);
        }
        HANDLE file = OpenOutput();
        Show(file, texts);
        CloseHandle(file);
        return files_.Read(OutputName);
    }

    void Prefill(const std::string& bytes) const { files_.Write(OutputName, bytes); }

    static constexpr const char* OutputName = "out.txt";
    ScratchFiles files_;

private:
    // A handler is built for each call and destroyed at its end, so every ShowAll sees the file as
    // a new handler does.
    static void Show(HANDLE file, std::initializer_list<const char16_t*> texts) {
        TObj::CConsoleMessageHandler handler(file);
        for (const char16_t* text : texts) {
            handler.ShowMessage(nullptr, text, u"caption", 0);
        }
    }

    // stdout is flushed first so that no buffered bytes land in the file. The file is placed on
    // descriptor 1 with dup2, so GetStdHandle(STD_OUTPUT_HANDLE) reaches it. The saved descriptor
    // is put back afterwards and closed.
    std::string ShowThroughShellAppend(std::initializer_list<const char16_t*> texts) const {
        const int appended = open(files_.Native(OutputName).c_str(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(appended, 0);
        std::fflush(stdout);
        const int savedOutput = dup(STDOUT_FILENO);
        dup2(appended, STDOUT_FILENO);
        close(appended);
        Show(GetStdHandle(STD_OUTPUT_HANDLE), texts);
        dup2(savedOutput, STDOUT_FILENO);
        close(savedOutput);
        return files_.Read(OutputName);
    }
};

// Gives the UTF-16 bytes of a text as a string, for building the expected file contents.
std::string Utf16(std::u16string_view text) {
    const std::vector<BYTE> bytes = Utf16Bytes(text);
    return std::string(bytes.begin(), bytes.end());
}

struct OutputFileRow {
    const char* name;
    Opening opening;
    std::string before; // the file's content before; empty: a new file
    std::string after;
};

class ConsoleHandlerFile : public ConsoleHandlerTest,
                           public testing::WithParamInterface<OutputFileRow> {};

// A new file gets the byte-order mark once and UTF-16 lines; a file with content keeps
// the encoding its first two bytes show, whether the handle can read them or not.
TEST_P(ConsoleHandlerFile, KeepsTheEncodingOfWhatIsThere) {
    if (!GetParam().before.empty()) {
        Prefill(GetParam().before);
    }
    EXPECT_EQ(ShowAll({u"a\nb", u"c"}, GetParam().opening), GetParam().after);
}

// A file that already holds the FF FE mark and one UTF-16 line.
const std::string MarkedFile = "\xFF\xFE" + Utf16(u"x\r\n");

// A new file gets the mark once, followed by UTF-16 text. A marked file gets UTF-16 with no second
// mark, and a file without the mark gets single-byte text. In each case every "\n" becomes CRLF
// and a final CRLF ends each text.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleHandlerFile,
    testing::Values(OutputFileRow{"new-file", Opening::ReadWriteAtEnd, "",
                                  "\xFF\xFE" + Utf16(u"a\r\nb\r\nc\r\n")},
                    OutputFileRow{"marked-file", Opening::ReadWriteAtEnd, MarkedFile,
                                  MarkedFile + Utf16(u"a\r\nb\r\nc\r\n")},
                    OutputFileRow{"ansi-file", Opening::ReadWriteAtEnd, "xy\r\n",
                                  "xy\r\na\r\nb\r\nc\r\n"},
                    OutputFileRow{"new-file-appended", Opening::ShellAppend, "",
                                  "\xFF\xFE" + Utf16(u"a\r\nb\r\nc\r\n")},
                    OutputFileRow{"marked-file-appended", Opening::ShellAppend, MarkedFile,
                                  MarkedFile + Utf16(u"a\r\nb\r\nc\r\n")},
                    OutputFileRow{"ansi-file-appended", Opening::ShellAppend, "xy\r\n",
                                  "xy\r\na\r\nb\r\nc\r\n"}),
    RowName());

// "\n" alone becomes two CRLFs, its own break plus the completed end. An existing "\r\n" is not
// doubled, and "d" still gets its closing CRLF.
TEST_F(ConsoleHandlerTest, LineEndsAreCompletedOnceAndEmptyLinesKept) {
    Prefill("xy\r\n");
    EXPECT_EQ(ShowAll({u"a\nb", u"\n", u"c\r\nd"}), "xy\r\na\r\nb\r\n\r\n\r\nc\r\nd\r\n");
}

// The console asks nothing and returns DefaultAnswer: 0x1 gives 1, 0x101 gives 2, 0x203 gives 2
// and the unknown type 7 gives 3.
TEST_F(ConsoleHandlerTest, AnswersForTheStyleWithoutAsking) {
    HANDLE file = OpenOutput();
    TObj::CConsoleMessageHandler handler(file);
    EXPECT_EQ(handler.ShowMessage(nullptr, u"q", nullptr, 0x1), 1);
    EXPECT_EQ(handler.ShowMessage(nullptr, u"q", nullptr, 0x101), 2);
    EXPECT_EQ(handler.ShowMessage(nullptr, u"q", nullptr, 0x203), 2);
    EXPECT_EQ(handler.ShowMessage(nullptr, u"q", nullptr, 0x7), 3);
    CloseHandle(file);
}

// A pipe holds no mark to read, so it gets single-byte text. The write end is closed after the
// handler's scope so that the read sees everything written, at most 16 bytes.
TEST(ConsoleHandler, PipeGetsTheAnsiCodePage) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int savedOutput = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    {
        TObj::CConsoleMessageHandler handler(GetStdHandle(STD_OUTPUT_HANDLE));
        handler.ShowMessage(nullptr, u"a\nb", nullptr, 0);
    }
    dup2(savedOutput, STDOUT_FILENO);
    close(savedOutput);
    close(ends[1]);
    char bytes[16] = {};
    const ssize_t count = read(ends[0], bytes, sizeof(bytes));
    close(ends[0]);
    EXPECT_EQ(std::string(bytes, count > 0 ? static_cast<size_t>(count) : 0), "a\r\nb\r\n");
}

// --- The message-box handler ------------------------------------------------------------

class CWatchedBoxHandler final : public TObj::CMessageBoxHandler {
public:
    // Overrides both show paths so that no window opens. Each call's style or parameters are
    // recorded, and the returns of 1 and 2 tell which path ran.
    std::vector<uint32_t> styles;
    std::vector<MSGBOXPARAMSW> indirect;

protected:
    int32_t ShowBox(HWND /*owner*/, const char16_t* /*text*/, const char16_t* /*caption*/,
                    uint32_t style) override {
        styles.push_back(style);
        return 1;
    }
    int32_t ShowBoxIndirect(const MSGBOXPARAMSW& parameters) override {
        indirect.push_back(parameters);
        return 2;
    }
};

struct BoxStyleRow {
    const char* name;
    uint32_t style;
    uint32_t shown;
};

class MessageBoxStyle : public testing::TestWithParam<BoxStyleRow> {};

// ShowMessage ORs 0x52000 into every style. Types 0, 1, 3 and 4 with no icon bits also get 0x30,
// while types 2 and 5 do not. 0x1041 already has icon bits 0x40, so it becomes 0x1041 | 0x52000 =
// 0x53041.
TEST_P(MessageBoxStyle, AddsTheExclamationWhereItAsksAndStaysOnTop) {
    CWatchedBoxHandler handler;
    handler.ShowMessage(nullptr, u"text", u"caption", GetParam().style);
    ASSERT_EQ(handler.styles.size(), 1u);
    EXPECT_EQ(handler.styles[0], GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageBoxStyle,
                         testing::Values(BoxStyleRow{"ok-gets-exclamation", 0x0, 0x52030},
                                         BoxStyleRow{"okcancel-gets-exclamation", 0x1, 0x52031},
                                         BoxStyleRow{"yesnocancel-gets-exclamation", 0x3, 0x52033},
                                         BoxStyleRow{"yesno-gets-exclamation", 0x4, 0x52034},
                                         BoxStyleRow{"retrycancel-stays-without", 0x5, 0x52005},
                                         BoxStyleRow{"abortretryignore-stays-without", 0x2,
                                                     0x52002},
                                         BoxStyleRow{"own-icon-kept", 0x1041, 0x53041}),
                         RowName());

// With a null icon name, both calls go through ShowBoxIndirect (answer 2) with no instance and no
// icon. cbSize is 80, the structure's size, and the styles follow the same rule as in the style
// table.
TEST(MessageBoxWithIcon, WithoutANameFollowsTheExclamationRule) {
    CWatchedBoxHandler handler;
    EXPECT_EQ(handler.ShowMessageWithIcon(nullptr, u"text", u"caption", 0x1, nullptr), 2);
    EXPECT_EQ(handler.ShowMessageWithIcon(nullptr, u"text", u"caption", 0x5, nullptr), 2);
    ASSERT_EQ(handler.indirect.size(), 2u);
    const MSGBOXPARAMSW& shown = handler.indirect[0];
    EXPECT_EQ(shown.cbSize, 80u);
    EXPECT_EQ(shown.hInstance, nullptr);
    EXPECT_EQ(shown.lpszIcon, nullptr);
    EXPECT_EQ(std::u16string(shown.lpszText), u"text");
    EXPECT_EQ(std::u16string(shown.lpszCaption), u"caption");
    EXPECT_EQ(shown.dwStyle, 0x52031u);
    EXPECT_EQ(handler.indirect[1].dwStyle, 0x52005u);
}

// No module of this program holds an icon, so a named icon is an internal error; shown
// instead of thrown, the box still comes with the user-icon style and the name.
TEST(MessageBoxWithIcon, NamedIconReplacesTheStandardOneOrIsAnInternalError) {
    CWatchedBoxHandler handler;
    auto error = CatchInternalError(
        [&] { handler.ShowMessageWithIcon(nullptr, u"text", u"caption", 0x31, u"MAIL"); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), u"messagehandlers");

    // With noCatcher set, the internal error is shown, giving one recorded text, and the box still
    // opens. Icon bits 0x30 are replaced by 0x80 and the rest follows the style table: 0x1031
    // becomes 0x53081.
    CRecordedTexts recorded;
    TObj::GetCatchState().noCatcher = true;
    handler.ShowMessageWithIcon(nullptr, u"text", u"caption", 0x1031, u"MAIL");
    EXPECT_EQ(CRecordedTexts::Texts().size(), 1u);
    ASSERT_EQ(handler.indirect.size(), 1u);
    EXPECT_EQ(handler.indirect[0].dwStyle, 0x53081u);
    EXPECT_EQ(std::u16string(handler.indirect[0].lpszIcon), u"MAIL");
}

// --- The event-log handler --------------------------------------------------------------

struct CapturedEvent {
    std::string identity;
    int priority;
    std::string message;
};

// A function-local static exists before its first use, whatever order the test objects are built
// in.
std::vector<CapturedEvent>& CapturedEvents() {
    static std::vector<CapturedEvent> events;
    return events;
}

class EventLogHandlerTest : public TemporaryRegistry {
protected:
    // SetEventLogSink returns the previous sink, which the destructor puts back. The title is
    // reset so that later tests see the library's name.
    EventLogHandlerTest() : previous_(SetEventLogSink(&Capture)) { CapturedEvents().clear(); }
    ~EventLogHandlerTest() override {
        SetEventLogSink(previous_);
        TObj::SetApplicationTitle(CUnicodeString());
    }

    // Returns "<no key>" or "<not REG_SZ>" when the source is missing or its value is not a
    // string. A value is trusted only if it ends in a zero unit: size / 2 - 1 is its last index,
    // so 20 bytes check value[9].
    static std::u16string EventMessageFile(const char16_t* source) {
        HKEY key = nullptr;
        const std::u16string path =
            std::u16string(u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
            source;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return u"<no key>";
        }
        char16_t value[1024] = {};
        DWORD size = sizeof(value);
        DWORD type = 0;
        RegQueryValueExW(key, u"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(value),
                         &size);
        RegCloseKey(key);
        return type == REG_SZ && size >= 2 && value[size / 2 - 1] == 0 ? value : u"<not REG_SZ>";
    }

private:
    static void Capture(const EventLogLine& line) {
        CapturedEvents().push_back({line.identity, line.priority, line.message});
    }
    EventLogSink previous_;
};

struct EventTypeRow {
    const char* name;
    uint32_t style;
    int priority;
};

class EventLogType : public EventLogHandlerTest,
                     public testing::WithParamInterface<EventTypeRow> {};

constexpr int ErrorPriority = 3;
constexpr int WarningPriority = 4;
constexpr int InformationPriority = 6;

// Each answer matches DefaultAnswer, and the event text is "caption: text".
TEST_P(EventLogType, FollowsTheIconThenTheButtons) {
    TObj::CEventLogMessageHandler handler;
    EXPECT_EQ(handler.ShowMessage(nullptr, u"text", u"caption", GetParam().style),
              TObj::DefaultAnswer(GetParam().style));
    ASSERT_EQ(CapturedEvents().size(), 1u);
    EXPECT_EQ(CapturedEvents()[0].priority, GetParam().priority);
    EXPECT_EQ(CapturedEvents()[0].message, "caption: text");
}

// Icon bits decide first: 0x10 gives error, 0x30 warning and 0x20 information. With no icon the
// buttons decide: 0x1 gives warning, 0x5 error, and 0 or the unknown 0x6 information.
INSTANTIATE_TEST_SUITE_P(
    Table, EventLogType,
    testing::Values(EventTypeRow{"stop-is-error", 0x1010, ErrorPriority},
                    EventTypeRow{"exclamation-is-warning", 0x31, WarningPriority},
                    EventTypeRow{"plain-is-information", 0x0, InformationPriority},
                    EventTypeRow{"question-is-information", 0x24, InformationPriority},
                    EventTypeRow{"okcancel-is-warning", 0x1, WarningPriority},
                    EventTypeRow{"retrycancel-is-error", 0x5, ErrorPriority},
                    EventTypeRow{"unknown-buttons-are-information", 0x6, InformationPriority}),
    RowName());

// The title becomes the event's identity, and the source's registry entry points at
// TObjEventSrc.dll in the module folder. Failure output prints only the length of what was read.
TEST_F(EventLogHandlerTest, SourceIsTheTitleRegisteredOnceWithTheMessageFile) {
    TObj::SetApplicationTitle(CUnicodeString(u"Mailer"));
    TObj::CEventLogMessageHandler handler;
    handler.ShowMessage(nullptr, u"one", u"c", 0);
    handler.ShowMessage(nullptr, u"two", u"c", 0);
    ASSERT_EQ(CapturedEvents().size(), 2u);
    EXPECT_EQ(CapturedEvents()[1].identity, "Mailer");
    const std::u16string file = EventMessageFile(u"Mailer");
    EXPECT_TRUE(file.starts_with(Str(TObj::GetModuleFolder()))) << file.size();
    EXPECT_TRUE(file.ends_with(u"TObjEventSrc.dll")) << file.size();
}

// The invalid key name is expected to make writing the source key fail, yet the event is still
// captured.
TEST_F(EventLogHandlerTest, EventsFlowEvenWhenTheSourceKeyCannotBeWritten) {
    // A control character cannot be part of a key's name.
    TObj::SetApplicationTitle(CUnicodeString(u"Bad\x01Title"));
    TObj::CEventLogMessageHandler handler;
    handler.ShowMessage(nullptr, u"text", u"c", 0);
    EXPECT_EQ(CapturedEvents().size(), 1u);
}

// CUserException produces no event. The named handler uses its own name, while the unnamed one
// uses the library's name because the title is unset.
TEST_F(EventLogHandlerTest, ExceptionsAreErrorEventsUnlessSilent) {
    TObj::CEventLogMessageHandler named(CUnicodeString(u"Source"));
    TObj::CEventLogMessageHandler unnamed;
    TObj::CUserException silent;
    TObj::CLastErrorException failure(0);
    named.HandleException(&silent);
    named.HandleException(&failure);
    unnamed.HandleException(&failure);
    ASSERT_EQ(CapturedEvents().size(), 2u);
    EXPECT_EQ(CapturedEvents()[0].priority, ErrorPriority);
    EXPECT_EQ(CapturedEvents()[0].message, "Source: Unknown error. Error code: 0x0");
    EXPECT_EQ(CapturedEvents()[1].message, "Tarn Objects: Unknown error. Error code: 0x0");
}

// --- Routing ------------------------------------------------------------------------------

class RoutingTest : public TemporaryRegistry {
protected:
    // Takes the log lock, removes any old log and switches logging on in the machine hive.
    // u16string(u"on", 3) keeps the terminator, so 6 bytes are stored.
    RoutingTest()
        : lock_(std::filesystem::path(Str(TObj::GetModuleFolder()))),
          log_(std::filesystem::path(Str(TObj::GetModuleFolder())) / "TarnObjLog.txt") {
        std::filesystem::remove(log_);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Orvex\\Tarn Objects", 0, nullptr,
                                  0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::vector<BYTE> on = Utf16Bytes(std::u16string(u"on", 3));
        RegSetValueExW(key, u"WriteMessageLog", 0, REG_SZ, on.data(),
                       static_cast<DWORD>(on.size()));
        RegCloseKey(key);
    }
    ~RoutingTest() override { std::filesystem::remove(log_); }

    std::string Log() const { return ReadWhole(log_); }

    CModuleLogLock lock_;
    std::filesystem::path log_;
};

// The recorder's answer 7 comes back to the caller. The title is passed as the caption, and the
// shown text is also appended to the log.
TEST_F(RoutingTest, ShowMessageLogsAndAsksTheCurrentHandlerWithTheTitle) {
    CRecordedTexts recorded;
    CRecordedTexts::Answer() = 7;
    TObj::SetApplicationTitle(CUnicodeString(u"Mailer"));
    const int32_t answer = TObj::ShowMessage(CUnicodeString(u"Send it?"), 0x24);
    TObj::SetApplicationTitle(CUnicodeString());
    EXPECT_EQ(answer, 7);
    ASSERT_EQ(CRecordedTexts::Texts().size(), 1u);
    EXPECT_EQ(CRecordedTexts::Texts()[0].text, u"Send it?");
    EXPECT_EQ(CRecordedTexts::Texts()[0].caption, u"Mailer");
    EXPECT_EQ(CRecordedTexts::Texts()[0].flags, 0x24u);
    EXPECT_TRUE(Log().ends_with(" Send it?\r\n"));
}

// The report is shown with style 0. The log gains two lines, one from the report and one from the
// text it shows, and reportingError is cleared afterwards.
TEST_F(RoutingTest, ReportedExceptionIsLoggedAndShownByItsOwnReport) {
    CRecordedTexts recorded;
    TObj::CLastErrorException failure(0);
    TObj::ReportException(&failure);
    ASSERT_EQ(CRecordedTexts::Texts().size(), 1u);
    EXPECT_EQ(CRecordedTexts::Texts()[0].text, u"Unknown error. Error code: 0x0");
    EXPECT_EQ(CRecordedTexts::Texts()[0].flags, 0u);
    // Logged once by the report and once by the text it shows.
    const std::string log = Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
    EXPECT_FALSE(TObj::GetErrorState().reportingError);
}

// A CUserException gives nothing through the recorder, the console file, the box or the log,
// whichever handler is current.
TEST_F(RoutingTest, UserExceptionIsNeitherLoggedNorShown) {
    TObj::CUserException silent;
    {
        CRecordedTexts recorded;
        TObj::ReportException(&silent);
        EXPECT_TRUE(CRecordedTexts::Texts().empty());
    }
    const std::u16string path = (Folder() / "console.txt").u16string();
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    TObj::CConsoleMessageHandler console(file);
    TObj::CEventLogMessageHandler eventLog;
    CWatchedBoxHandler box;
    for (CMessageHandler* handler :
         std::initializer_list<CMessageHandler*>{&console, &eventLog, &box}) {
        CMessageHandlerSwitcher switcher(handler, true);
        TObj::ReportException(&silent);
    }
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    CloseHandle(file);
    EXPECT_TRUE(box.styles.empty());
    EXPECT_FALSE(std::filesystem::exists(log_));
}

// --- Switchers ----------------------------------------------------------------------------

class CNamedHandler final : public CMessageHandler {
public:
    int32_t ShowMessage(HWND, const char16_t*, const char16_t*, uint32_t) override { return 1; }
};

// false fills the process slot and true the thread slot, which wins while it is set. The switchers
// are destroyed in reverse order, each putting back what it found.
TEST(MessageHandlerSwitcher, ThreadBeatsProcessAndEachRestoresInReverseOrder) {
    CNamedHandler process1;
    CNamedHandler process2;
    CNamedHandler thread;
    CMessageHandler* const before = TObj::GetCurrentMessageHandler();
    {
        CMessageHandlerSwitcher first(&process1, false);
        EXPECT_EQ(TObj::GetCurrentMessageHandler(), &process1);
        {
            CMessageHandlerSwitcher second(&process2, false);
            CMessageHandlerSwitcher third(&thread, true);
            EXPECT_EQ(TObj::GetCurrentMessageHandler(), &thread);
        }
        EXPECT_EQ(TObj::GetCurrentMessageHandler(), &process1);
    }
    EXPECT_EQ(TObj::GetCurrentMessageHandler(), before);
}

// Another thread sees some handler, though never this thread's.
TEST(MessageHandlerSwitcher, ThreadHandlerIsSeenOnlyByItsThread) {
    CNamedHandler mine;
    CMessageHandlerSwitcher switcher(&mine, true);
    CMessageHandler* seenElsewhere = nullptr;
    std::thread([&] { seenElsewhere = TObj::GetCurrentMessageHandler(); }).join();
    EXPECT_NE(seenElsewhere, &mine);
    EXPECT_NE(seenElsewhere, nullptr);
}

// Ending the outer switcher first is an internal error, reported through the thread's
// handler; the process slot ends up wrong, so each run has a process of its own.
TEST(MessageHandlerSwitcherDeathTest, WrongOrderIsAnInternalError) {
    // std::_Exit ends the child without destructors, which would otherwise run with the process
    // slot wrong. The exit code is 0 only if exactly one text, naming messagehandlers with style
    // 0x1011, was shown.
    EXPECT_EXIT(
        {
            CRecordedTexts recorded;
            CNamedHandler outerHandler;
            CNamedHandler innerHandler;
            auto outer = std::make_unique<CMessageHandlerSwitcher>(&outerHandler, false);
            auto inner = std::make_unique<CMessageHandlerSwitcher>(&innerHandler, false);
            outer.reset();
            const bool reported =
                CRecordedTexts::Texts().size() == 1 &&
                CRecordedTexts::Texts()[0].text.find(u"messagehandlers") != std::u16string::npos &&
                CRecordedTexts::Texts()[0].flags == 0x1011u;
            std::_Exit(reported ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// --- Lock order ---------------------------------------------------------------------------

// Signals when it starts showing a text, then reads the application title while it shows
// it, as the console application's handler does.
class CTitleReadingHandler final : public CMessageHandler {
public:
    int32_t ShowMessage(HWND, const char16_t*, const char16_t*, uint32_t) override {
        // exchange lets only the first call set the promise; a second set_value would throw.
        if (!started_.exchange(true)) {
            inside_.set_value();
        }
        TObj::GetApplicationTitle();
        return 1;
    }
    std::future<void> Inside() { return inside_.get_future(); }

private:
    std::atomic<bool> started_{false};
    std::promise<void> inside_;
};

// Start-up shows texts while it holds the settings lock; another thread reports an
// exception meanwhile, and its handler reads the title. Taken in two orders, the locks
// would deadlock here, and the alarm would end the process.
TEST(MessageHandlerLockDeathTest, StartUpAndAReportOnAnotherThreadTakeTheLocksInOneOrder) {
    EXPECT_EXIT(
        {
            alarm(30);
            CTitleReadingHandler handler;
            std::future<void> inside = handler.Inside();
            CMessageHandlerSwitcher switcher(&handler, false);
            EnterCriticalSection(&TObj::GetLibrarySettingsLock());
            std::thread reporter([] {
                TObj::CLastErrorException failure(0);
                TObj::ReportException(&failure);
            });
            // Give the reporter the chance to get as far as it can before start-up shows.
            inside.wait_for(std::chrono::milliseconds(500));
            TObj::ShowMessage(CUnicodeString(u"TarnObj: step failed"), 0);
            LeaveCriticalSection(&TObj::GetLibrarySettingsLock());
            reporter.join();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// --- Double errors ------------------------------------------------------------------------

// Shows texts on standard error, where a death test can see them.
class CStandardErrorHandler final : public CMessageHandler {
public:
    int32_t ShowMessage(HWND, const char16_t* text, const char16_t*, uint32_t) override {
        // Each UTF-16 unit is narrowed to one byte, which is enough for the ASCII texts the death
        // tests match.
        std::fprintf(stderr, "%s\n",
                     std::string(text, text + std::char_traits<char16_t>::length(text)).c_str());
        return 1;
    }
};

// With reportingError already set, a second report ends the process with exit code 3 after showing
// the double-error text.
TEST(MessageHandlerDeathTest, ReportWhileReportingEndsTheProcess) {
    EXPECT_EXIT(
        {
            CStandardErrorHandler errors;
            CMessageHandlerSwitcher switcher(&errors, true);
            TObj::CLastErrorException failure(0);
            TObj::GetErrorState().reportingError = true;
            TObj::ReportException(&failure);
        },
        testing::ExitedWithCode(3), "Double internal error!\nApplication terminated.");
}

// The string heap is the last thing the process takes down, and its leak report must
// still find a handler to show it.
TEST(MessageHandlerDeathTest, HandlersOutliveTheStringHeapsLeakReport) {
    // The handler, the switcher and the 200-character string are allocated and never freed. The
    // handler and switcher therefore still exist when the string heap reports the leaked string at
    // exit, and the report reaches standard error.
    EXPECT_EXIT(
        {
            TObj::SetLibraryFlags(TObj::ShowHeapMemoryLeaks);
            static CStandardErrorHandler* const errors = new CStandardErrorHandler;
            static CMessageHandlerSwitcher* const switcher =
                new CMessageHandlerSwitcher(errors, false);
            static CUnicodeString* const leaked =
                new CUnicodeString(std::u16string(200, u'x').c_str());
            std::exit(leaked->GetLength() == 200 && switcher != nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "Internal error: memory leak.");
}

} // namespace
