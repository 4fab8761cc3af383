/*
 * Tests how errors become exceptions or shown messages: file errors mapped from system codes,
 * system and COM error texts, internal errors with and without a catcher, memory errors, checks
 * and silent aborts. Catch and CatchInternalError run a callable and hand back what it threw.
 * While a CRecordedTexts object lives, Texts() holds each shown text and its flags. Several tests
 * set the thread's noCatcher mark or turn exception throwing off, so the generators show their
 * text and return instead of throwing. Death tests run in a child process and expect exit code 3
 * with a given message on standard error.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors.h"
#include "message.h"
#include "messagehandlers.h"
#include "owned_exception.h"
#include "platform/com.h"
#include "recorded_texts.h"
#include "row_name.h"

using TObj::CUnicodeString;

namespace {

constexpr char16_t SourceName[] = u"errors_test";

template <class Exception, class Callable>
std::unique_ptr<Exception> Catch(Callable&& callable) {
    // When nothing was thrown the caught exception is null, and the cast then gives null too.
    TObj::OwnedException exception = CatchException(callable);
    Exception* typed = dynamic_cast<Exception*>(exception.get());
    if (typed == nullptr) {
        return nullptr;
    }
    // Ownership passes to the typed pointer only after the cast has succeeded; otherwise exception
    // keeps the caught object.
    exception.release();
    return std::unique_ptr<Exception>(typed);
}

// GetSystemErrorText supplies the expected system texts, so the rows do not depend on the
// platform's wording.
std::u16string SystemText(uint32_t code) {
    return Str(TObj::GetSystemErrorText(code));
}

// --- Files -----------------------------------------------------------------------------

struct FileErrorRow {
    const char* name;
    uint32_t win32;
    uint32_t fileError;
    std::u16string text;
};

class FileError : public testing::TestWithParam<FileErrorRow> {};

TEST_P(FileError, MapsTheWin32CodeAndNamesTheFile) {
    auto exception = Catch<TObj::CFileException>(
        [] { TObj::ThrowFileException(GetParam().win32, CUnicodeString(u"a.txt")); });
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->win32Error, GetParam().win32);
    EXPECT_EQ(exception->fileErrorCode, GetParam().fileError);
    EXPECT_EQ(Str(exception->GetText()), GetParam().text);
}

// Code 80 maps to the access-denied file error 5, not to "already exists". A code without a listed
// mapping becomes file error 1 with the generic text, followed after a line break by the system's
// text for that code. The system has no text for 12345, so the unknown-error form shows it in hex
// as 0x3039.
INSTANTIATE_TEST_SUITE_P(
    Table, FileError,
    testing::Values(
        FileErrorRow{"already-exists-183", 183, 15,
                     u"Cannot create a.txt. The specified file already exists."},
        FileErrorRow{"file-exists-80-is-access-denied", 80, 5, u"Access to a.txt was denied."},
        FileErrorRow{"sharing-violation-32", 32, 11, u"ERR_FILE_SHARING_VIOLATION a.txt"},
        FileErrorRow{"unlisted-is-generic-with-system-text", 1, 1,
                     u"An error occurred while accessing a.txt: \n" + SystemText(1)},
        FileErrorRow{
            "unlisted-high-code", 12345, 1,
            u"An error occurred while accessing a.txt: \nUnknown error. Error code: 0x3039"}),
    RowName());

// Zero means no system error, so it cannot be thrown as a file error.
TEST(FileError, Win32CodeZeroIsAnInternalError) {
    EXPECT_NE(CatchInternalError([] { TObj::ThrowFileException(0, CUnicodeString(u"a")); }),
              nullptr);
}

TEST(FileError, FromFileErrorCodeCarriesNoWin32Error) {
    auto notFound = Catch<TObj::CFileException>(
        [] { TObj::ThrowFileErrorCode(TObj::FileErrorNotFound, CUnicodeString(u"x")); });
    ASSERT_NE(notFound, nullptr);
    // An exception thrown from a file error code alone keeps no system code, and its generic text
    // then shows 0x0.
    EXPECT_EQ(notFound->win32Error, 0u);
    EXPECT_EQ(Str(notFound->GetText()), u"x was not found.");
    auto generic = Catch<TObj::CFileException>(
        [] { TObj::ThrowFileErrorCode(TObj::FileErrorGeneric, CUnicodeString(u"x")); });
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(Str(generic->GetText()),
              u"An error occurred while accessing x: \nUnknown error. Error code: 0x0");
}

// --- System and COM texts ------------------------------------------------------------------

TEST(SystemErrorText, UnknownCodesUseTheUnknownErrorMessage) {
    // The hex is lower case with no padding, so 0x1ABCD prints as 0x1abcd.
    EXPECT_EQ(Str(TObj::CLastErrorException(0).GetText()), u"Unknown error. Error code: 0x0");
    EXPECT_EQ(Str(TObj::CLastErrorException(0x1ABCD).GetText()),
              u"Unknown error. Error code: 0x1abcd");
    const std::u16string known = Str(TObj::CLastErrorException(5).GetText());
    EXPECT_EQ(known.substr(known.size() - 2), u"\r\n"); // as the system gives it
}

TEST(ComErrorText, EmptyDescriptionFallsBackToTheWin32TextWithoutLineBreak) {
    IErrorInfo* info = nullptr;
    // An empty description makes the exception fall back to the system text.
    ASSERT_EQ(CreateErrorInfoObject(u"source", u"", &info), S_OK);
    const HRESULT accessDenied = static_cast<HRESULT>(0x80070005);
    TObj::CCOMException exception(accessDenied, info); // takes the reference
    std::u16string expected = SystemText(5);
    // The system text ends in "\r\n", which the COM text leaves off.
    expected.resize(expected.size() - 2);
    EXPECT_EQ(Str(exception.GetText()), expected);
}

TEST(ComErrorText, DescriptionWinsAndUnknownCodesAreShownInHex) {
    IErrorInfo* info = nullptr;
    ASSERT_EQ(CreateErrorInfoObject(u"source", u"The store is closed.", &info), S_OK);
    TObj::CCOMException described(E_FAIL, info);
    EXPECT_EQ(Str(described.GetText()), u"The store is closed.");
    // Without error information, the code is shown in hex.
    TObj::CCOMException unknown(static_cast<HRESULT>(0x80041234), nullptr);
    EXPECT_EQ(Str(unknown.GetText()), u"Unknown COM error. Error code: 0x80041234");
}

TEST(ComErrorText, GenerateComErrorTakesTheThreadsErrorInformation) {
    IErrorInfo* info = nullptr;
    ASSERT_EQ(CreateErrorInfoObject(u"source", u"From the thread.", &info), S_OK);
    // SetErrorInfo keeps its own reference, so this one is released. GenerateComError then takes
    // the description from the thread.
    SetErrorInfo(0, info);
    info->Release();
    auto exception = Catch<TObj::CCOMException>([] { TObj::GenerateComError(E_FAIL); });
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->result, E_FAIL);
    EXPECT_EQ(Str(exception->GetText()), u"From the thread.");
}

// --- Internal errors -------------------------------------------------------------------------

TEST(InternalError, ThrownFormCarriesFileLineAndCode) {
    // An Assertion without a code ends with the file and line; AssertionWithCode adds a line with
    // the code in lower-case hex.
    auto plain = CatchInternalError([] {
        TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"", SourceName, 42,
                                    0);
    });
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Str(plain->GetText()), u"Internal Program Error:\nerrors_test, 42.");
    auto withCode = CatchInternalError([] {
        TObj::GenerateInternalError(TObj::TInternalErrorKind::AssertionWithCode, u"", u"",
                                    SourceName, 7, 0xBEEF);
    });
    ASSERT_NE(withCode, nullptr);
    EXPECT_EQ(Str(withCode->GetText()),
              u"Internal Program Error:\nerrors_test, 7.\nError code: 0xbeef");
}

TEST(InternalError, WithoutCatcherIsShownOnceAndTheCallerGoesOn) {
    CRecordedTexts shown;
    // With no catcher the error is shown instead of thrown, and GenerateInternalError returns to
    // its caller.
    TObj::GetCatchState().noCatcher = true;
    TObj::GenerateInternalError(TObj::TInternalErrorKind::AssertionWithCode, u"detail", u"x > 0",
                                SourceName, 109, 6);
    // The flag is read right after the call, before any assertion runs.
    const bool reported = TObj::GetCatchState().errorReported;
    ASSERT_EQ(CRecordedTexts::Texts().size(), 1u);
    EXPECT_EQ(CRecordedTexts::Texts()[0].flags, 0x1010u);
    // The shown text carries the expression, the detail in parentheses, and the code followed by
    // the system's text for it.
    EXPECT_EQ(CRecordedTexts::Texts()[0].text,
              u"Internal Program Error:\nAssertion failed: ( x > 0 )\nerrors_test, 109.\n( detail "
              u").\nError code: 0x6 - " +
                  SystemText(6));
    EXPECT_TRUE(reported);
    // The reporting mark is cleared once the report has been shown.
    EXPECT_FALSE(TObj::GetErrorState().reportingError);
}

TEST(InternalError, ThrowExceptionsOffReportsEvenWithACatcher) {
    CRecordedTexts shown;
    // With throwing off, both generators show their texts even though noCatcher is not set.
    TObj::SetThrowExceptions(false);
    TObj::GenerateInternalError(TObj::TInternalErrorKind::Presumption, u"", u"p", SourceName, 5, 0);
    TObj::GenerateLastError(0);
    // Throwing is switched back on before the assertions, so a failing assertion cannot leave it
    // off for later tests.
    TObj::SetThrowExceptions(true);
    ASSERT_EQ(CRecordedTexts::Texts().size(), 2u);
    // An empty detail still gets its parentheses, as "(  )".
    EXPECT_EQ(CRecordedTexts::Texts()[0].text,
              u"Internal Program Error:\nPresumption failed: ( p )\nerrors_test, 5.\n(  ).");
    EXPECT_EQ(CRecordedTexts::Texts()[1].text, u"Unknown error. Error code: 0x0");
}

TEST(InternalError, ReportAsksOkCancelAndOkGoesOn) {
    CRecordedTexts shown;
    TObj::CInternalError error(SourceName, 1, TObj::TInternalErrorKind::Assertion, 0);
    error.Report();
    ASSERT_EQ(CRecordedTexts::Texts().size(), 1u);
    // Report shows with different flags from the no-catcher display above: 0x1011 instead of
    // 0x1010.
    EXPECT_EQ(CRecordedTexts::Texts()[0].flags, 0x1011u);
}

TEST(InternalErrorDeathTest, CancelInTheReportAbortsTheProcess) {
    // The recorded display answers 2, and Report must then end the process with exit code 3.
    EXPECT_EXIT(
        {
            CRecordedTexts shown;
            CRecordedTexts::Answer() = 2;
            TObj::CInternalError(SourceName, 1, TObj::TInternalErrorKind::Assertion, 0).Report();
        },
        testing::ExitedWithCode(3), "");
}

// Shows on standard error, and fails once while showing.
class CRaisingHandler final : public TObj::CMessageHandler {
public:
    int32_t ShowMessage(HWND /*owner*/, const char16_t* text, const char16_t* /*caption*/,
                        uint32_t /*style*/) override {
        // The text goes to standard error, so the death test's captured output holds each report.
        std::fprintf(stderr, "%s\n",
                     std::string(text, text + std::char_traits<char16_t>::length(text)).c_str());
        // raised_ limits the handler to one nested error, raised while the first report is still
        // being shown.
        if (!raised_) {
            raised_ = true;
            TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"", SourceName,
                                        2, 0);
        }
        // Answering 1 lets a report go on.
        return 1;
    }

private:
    bool raised_ = false;
};

TEST(InternalErrorDeathTest, SecondErrorDuringAReportEndsTheProcess) {
    // The nested error arrives while the first one is still being reported, and that must end the
    // process instead of recursing.
    EXPECT_EXIT(
        {
            CRaisingHandler raising;
            TObj::CMessageHandlerSwitcher switcher(&raising, true);
            TObj::GetCatchState().noCatcher = true;
            TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"", SourceName,
                                        1, 0);
        },
        testing::ExitedWithCode(3), "Double internal error!\nApplication terminated.");
}

// A handler's own failure while it shows a report passes to the caller; the report is
// over then, so the thread's next report is shown as usual instead of being taken for a
// double error.
struct CShowingFailed {};

class CThrowingHandler final : public TObj::CMessageHandler {
public:
    int32_t ShowMessage(HWND /*owner*/, const char16_t* /*text*/, const char16_t* /*caption*/,
                        uint32_t /*style*/) override {
        // The exception escapes ShowMessage and so leaves GenerateInternalError in the middle of
        // its report.
        throw CShowingFailed{};
    }
};

TEST(InternalError, AHandlerThatThrowsLeavesTheThreadAbleToReport) {
    CRecordedTexts shown;
    TObj::GetCatchState().noCatcher = true;
    {
        CThrowingHandler throwing;
        TObj::CMessageHandlerSwitcher switcher(&throwing, true);
        EXPECT_THROW(TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"",
                                                 SourceName, 1, 0),
                     CShowingFailed);
    }
    // The mark is read before it is cleared, so the check sees exactly what the failed report left
    // behind.
    const bool stillMarked = TObj::GetErrorState().reportingError;
    TObj::GetErrorState().reportingError = false; // or the next report would end the tests
    EXPECT_FALSE(stillMarked);
    // The switcher is gone, so the recording handler shows this error. A single recorded text
    // means it was not taken for a double error, and that the throwing handler recorded nothing.
    TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"", SourceName, 2, 0);
    EXPECT_EQ(CRecordedTexts::Texts().size(), 1u);
}

// --- Memory exceptions, checks and user exceptions ------------------------------------------

TEST(MemoryError, SlotsAreReusedAfterDeletion) {
    // 200 rounds exceed the 64 live exceptions the death test below allows at once, so each slot
    // must be freed when its exception is deleted.
    for (int i = 0; i < 200; ++i) {
        auto exception = Catch<TObj::CMemoryException>([] { TObj::GenerateMemoryError(); });
        ASSERT_NE(exception, nullptr);
        EXPECT_EQ(Str(exception->GetText()), u"Not enough memory!");
    }
}

TEST(MemoryErrorDeathTest, The65thLiveExceptionEndsTheProcess) {
    // Sixty-four live exceptions still fit, and the "64 live" marker proves it before the 65th
    // ends the process with exit code 3 and its message. Reaching exit(0) would fail the exit-code
    // check.
    EXPECT_EXIT(
        {
            std::vector<TObj::OwnedException> live;
            for (int i = 0; i < 64; ++i) {
                live.push_back(CatchException([] { TObj::GenerateMemoryError(); }));
            }
            std::fprintf(stderr, "64 live\n");
            live.push_back(CatchException([] { TObj::GenerateMemoryError(); }));
            std::exit(0);
        },
        testing::ExitedWithCode(3), "64 live\nTarn Objects\nNot enough memory!");
}

// This message's text fills in the first parameter, as the expected "Hello P!" shows.
const TObj::CMessage TEST_HELLO_CHECK(u"TEST_HELLO");

TEST(Check, ThrowsTheMessageWithItsParametersOrShowsIt) {
    auto check =
        Catch<TObj::CCheckException>([] { TObj::GenerateCheck(TEST_HELLO_CHECK, u"P", u"Q"); });
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(Str(check->param1), u"Q");
    // Parameters that are not passed are left empty.
    EXPECT_TRUE(check->param2.IsEmpty());
    EXPECT_EQ(Str(check->GetText()), u"Hello P!");

    CRecordedTexts shown;
    // Without a catcher the same check is shown, and GenerateCheck returns.
    TObj::GetCatchState().noCatcher = true;
    TObj::GenerateCheck(TEST_HELLO_CHECK, u"R");
    ASSERT_EQ(CRecordedTexts::Texts().size(), 1u);
    EXPECT_EQ(CRecordedTexts::Texts()[0].text, u"Hello R!");
}

TEST(UserException, AbortUnwindsSilently) {
    CRecordedTexts shown;
    auto exception = Catch<TObj::CUserException>([] { TObj::GenerateAbort(); });
    ASSERT_NE(exception, nullptr);
    // An abort has no text, and Report shows nothing for it.
    EXPECT_TRUE(exception->GetText().IsEmpty());
    exception->Report();
    EXPECT_TRUE(CRecordedTexts::Texts().empty());
}

} // namespace
