/*
 * Tests message registration, text lookup, placeholder substitution and the registry's dump files.
 * CMessage objects at namespace scope register their names before any test runs, and their texts
 * are looked up in the resource modules registered with the library, this program among them.
 * SubstituteParams replaces %n with parameter n; with CheckMessagesParamsCount set, it also
 * reports mismatches through the current message handler. The MessageDump fixture gives each test
 * a temporary folder and decodes the UTF-16 files the dumps write.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "alloc.h"
#include "libraryflags.h"
#include "message.h"
#include "owned_exception.h"
#include "recorded_texts.h"
#include "resourceinfo.h"
#include "row_name.h"

using TObj::CMessage;
using TObj::CUnicodeString;

namespace {

// Registered at start-up. TEST_HELLO has the module text "Hello %0!", TEST_EMPTY has an empty text
// and ERR_FOO has none; the lists and dumps below depend on these three cases.
const CMessage TEST_HELLO(u"TEST_HELLO");
const CMessage TEST_EMPTY(u"TEST_EMPTY");
const CMessage ERR_FOO(u"ERR_FOO");
// Two registrations of one undefined name.
const CMessage ERR_TWICE_A(u"ERR_TWICE");
// Registering the same name twice makes it appear once in the undefined list but twice in the full
// dump.
const CMessage ERR_TWICE_B(u"ERR_TWICE");

std::vector<std::u16string> Names(const TObj::CArray<CUnicodeString>& names) {
    std::vector<std::u16string> result;
    for (const CUnicodeString& name : names) {
        result.push_back(Str(name));
    }
    return result;
}

struct SubstitutionRow {
    const char* name;
    const char16_t* text;
    std::vector<const char16_t*> params;
    const char16_t* expected;
};

class Substitution : public testing::TestWithParam<SubstitutionRow> {};

// Each row's params are passed as a pointer and a count, so an empty vector gives a count of 0.
TEST_P(Substitution, FollowsThePlaceholderGrammar) {
    const SubstitutionRow& row = GetParam();
    const CUnicodeString result = TObj::SubstituteParams(
        CUnicodeString(row.text), row.params.data(), static_cast<int32_t>(row.params.size()));
    EXPECT_EQ(Str(result), std::u16string(row.expected));
}

// "%%0" copies the first percent sign and substitutes the second, so there is no escape. An index
// past the parameters vanishes, while a digit run too long for an index is copied as it stands.
// "%01" reads as index 1, and parameter text is never scanned for placeholders again.
INSTANTIATE_TEST_SUITE_P(
    Table, Substitution,
    testing::Values(
        SubstitutionRow{"one-param", u"Hello %0!", {u"X"}, u"Hello X!"},
        SubstitutionRow{"reordered", u"%1 %0", {u"a", u"b"}, u"b a"},
        SubstitutionRow{"trailing-percent", u"100%", {u"X"}, u"100%"},
        SubstitutionRow{"double-percent-no-escape", u"%%0", {u"X"}, u"%X"},
        SubstitutionRow{"percent-letter", u"%x", {u"X"}, u"%x"},
        SubstitutionRow{"index-beyond-params-vanishes", u"%5", {u"a", u"b"}, u""},
        SubstitutionRow{
            "overflow-copied", u"%99999999999999999999", {u"a"}, u"%99999999999999999999"},
        SubstitutionRow{"leading-zero", u"%01", {u"a", u"b"}, u"b"},
        SubstitutionRow{"multi-digit-index",
                        u"%10",
                        {u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"ten"},
                        u"ten"},
        SubstitutionRow{"no-percent", u"plain text", {u"a"}, u"plain text"},
        SubstitutionRow{"repeat", u"%0%0", {u"ab"}, u"abab"},
        SubstitutionRow{"param-not-rescanned", u"%0 %1", {u"%1", u"b"}, u"%1 b"},
        SubstitutionRow{"percent-before-letter-then-param", u"%a%0", {u"Z"}, u"%aZ"},
        SubstitutionRow{"empty", u"", {}, u""}),
    RowName());

// The placeholder check reports through the message handler and changes nothing.
struct CheckRow {
    const char* name;
    const char16_t* text;
    // The number of parameters passed, which can be fewer than the three in the array.
    int32_t count;
    std::vector<std::u16string> shown;
};

class PlaceholderCheck : public testing::TestWithParam<CheckRow> {};

// The flags are restored right after the call so that later tests run with the check off. Every
// report uses style 0x31, and the substituted result is still returned.
TEST_P(PlaceholderCheck, ShowsTheMismatches) {
    CRecordedTexts shown;
    const uint32_t flags = TObj::GetLibraryFlags();
    TObj::SetLibraryFlags(flags | TObj::CheckMessagesParamsCount);
    const char16_t* params[] = {u"a", u"b", u"c"};
    const CUnicodeString result =
        TObj::SubstituteParams(CUnicodeString(GetParam().text), params, GetParam().count);
    TObj::SetLibraryFlags(flags);
    std::vector<std::u16string> texts;
    for (const RecordedText& text : CRecordedTexts::Texts()) {
        EXPECT_EQ(text.flags, 0x31u);
        texts.push_back(text.text);
    }
    EXPECT_EQ(texts, GetParam().shown);
    EXPECT_FALSE(result.IsEmpty());
}

// Two checks run. The count of distinct indexes is compared with the count passed, so "%0 %2" with
// 3 reports 2. Indexes missing below the highest one used are listed, separated by " ,". The list
// stops after 20 numbers and adds "and more."; "%0 %0" with 1 passes both checks.
INSTANTIATE_TEST_SUITE_P(
    Table, PlaceholderCheck,
    testing::Values(
        CheckRow{"count-and-gap",
                 u"%0 %2",
                 3,
                 {u"Number of params in message \"%0 %2\" is invalid: 2, expected 3.",
                  u"Some parameters in message \"%0 %2\" are missing: 1."}},
        CheckRow{"repeated-index-counts-once", u"%0 %0", 1, {}},
        CheckRow{
            "two-gaps", u"%0 %3", 2, {u"Some parameters in message \"%0 %3\" are missing: 1 ,2."}},
        CheckRow{"far-index-lists-the-first-missing",
                 u"%0 %1999999999",
                 2,
                 {u"Some parameters in message \"%0 %1999999999\" are missing: 1 ,2 ,3 ,4 ,5 ,6 ,7 "
                  u",8 ,9 ,10 ,11 ,12 ,13 ,14 ,15 ,16 ,17 ,18 ,19 ,20 and more."}},
        CheckRow{
            "highest-index-of-all",
            u"x%2147483647",
            1,
            {u"Some parameters in message \"x%2147483647\" are missing: 0 ,1 ,2 ,3 ,4 ,5 ,6 ,7 "
             u",8 ,9 ,10 ,11 ,12 ,13 ,14 ,15 ,16 ,17 ,18 ,19 and more."}},
        CheckRow{"too-few-used",
                 u"%0 and text",
                 2,
                 {u"Number of params in message \"%0 and text\" is invalid: 1, expected 2."}}),
    RowName());

// Without the flag, the gap in "%0 %2" and the count mismatch are not reported.
TEST(Substitution, CheckIsOffByDefault) {
    CRecordedTexts shown;
    const char16_t* params[] = {u"a"};
    TObj::SubstituteParams(CUnicodeString(u"%0 %2"), params, 1);
    EXPECT_TRUE(CRecordedTexts::Texts().empty());
}

TEST(MessageText, DefinedMessageIsFormatted) {
    EXPECT_TRUE(TObj::IsMessageDefined(TEST_HELLO));
    EXPECT_EQ(Str(TObj::GetMessageText(TEST_HELLO)), u"Hello %0!");
    EXPECT_EQ(Str(TObj::GetMessageText(TEST_HELLO, CUnicodeString(u"X"))), u"Hello X!");
}

// An undefined message gives its name followed by each parameter after a space, so an empty
// parameter leaves a trailing space: "ERR_FOO a ".
TEST(MessageText, UndefinedMessageGivesItsNameAndParameters) {
    EXPECT_FALSE(TObj::IsMessageDefined(ERR_FOO));
    const CUnicodeString a(u"a");
    const CUnicodeString empty;
    EXPECT_EQ(Str(TObj::GetMessageText(ERR_FOO)), u"ERR_FOO");
    EXPECT_EQ(Str(TObj::GetMessageText(ERR_FOO, a, empty)), u"ERR_FOO a ");
    EXPECT_EQ(Str(TObj::GetMessageText(ERR_FOO, a, a, a, a)), u"ERR_FOO a a a a");
}

TEST(MessageText, EmptyModuleTextDefinesNothing) {
    EXPECT_FALSE(TObj::IsMessageDefined(TEST_EMPTY));
    EXPECT_EQ(Str(TObj::GetMessageText(TEST_EMPTY, CUnicodeString(u"p"))), u"TEST_EMPTY p");
}

// After removal the lookup fails and leaves text empty. Removing a module that was never added is
// an internal error. The executable is added again at the end because later tests need its texts.
TEST(ResourceBase, LaterModuleIsAskedFirstAndRemovalOfUnknownIsAnInternalError) {
    // The executable registered itself; registering it again keeps one record.
    TObj::AddResourceModule(GetModuleHandleW(nullptr));
    CUnicodeString text;
    EXPECT_TRUE(TObj::FindMessageText(CUnicodeString(u"TEST_HELLO"), text));
    TObj::RemoveResourceModule(GetModuleHandleW(nullptr));
    EXPECT_FALSE(TObj::FindMessageText(CUnicodeString(u"TEST_HELLO"), text));
    EXPECT_TRUE(text.IsEmpty());
    int marker = 0;
    EXPECT_NE(
        CatchInternalError([&] { TObj::RemoveResourceModule(reinterpret_cast<HMODULE>(&marker)); }),
        nullptr);
    TObj::AddResourceModule(GetModuleHandleW(nullptr));
    EXPECT_TRUE(TObj::FindMessageText(CUnicodeString(u"TEST_HELLO"), text));
}

// The list is sorted and holds each name once. TEST_HELLO has a text, so it is absent.
TEST(MessageLists, UndefinedHoldsEachNameOnceInOrder) {
    TObj::CArray<CUnicodeString> names;
    TObj::GetUndefinedMessages(names);
    const std::vector<std::u16string> list = Names(names);
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_EQ(std::count(list.begin(), list.end(), u"ERR_TWICE"), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), u"ERR_FOO"), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), u"TEST_EMPTY"), 1);
    EXPECT_EQ(std::count(list.begin(), list.end(), u"TEST_HELLO"), 0);
}

// A memory manager with nothing to give.
class CExhaustedManager final : public TObj::IMemoryManager {
public:
    // Every allocation fails, so the first allocation made while collecting the names throws.
    void* Alloc(int32_t /*size*/) override { return nullptr; }
    void Free(void* block) override { std::free(block); }
};

// Running out of memory while the names are collected gives the registry's lock back:
// another thread can still collect them.
TEST(MessageLists, RunningOutOfMemoryWhileCollectingReleasesTheRegistry) {
    {
        // The scope ends before the second collection, so the normal memory manager is back for
        // it.
        CExhaustedManager exhausted;
        TObj::CMemoryManagerScope scope(&exhausted);
        TObj::CArray<CUnicodeString> names;
        EXPECT_NE(CatchException([&] { TObj::GetUndefinedMessages(names); }), nullptr);
    }
    // The promise is held by a shared_ptr that the thread captures, so it stays alive if the
    // thread is detached and outlives the test.
    auto collected = std::make_shared<std::promise<void>>();
    std::future<void> done = collected->get_future();
    std::thread collector([collected] {
        {
            TObj::CArray<CUnicodeString> names;
            TObj::GetUndefinedMessages(names);
        }
        collected->set_value();
    });
    // A thread stuck on the lock cannot be joined; left running, it fails the test only.
    // One that finished is joined, so that nothing of it runs while the process ends.
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        collector.join();
    } else {
        ADD_FAILURE() << "collecting the names again waited for the registry's lock";
        collector.detach();
    }
}

TEST(MessageLists, UnusedHoldsModuleNamesNoCodeRegisters) {
    TObj::CArray<CUnicodeString> names;
    TObj::GetUnusedMessages(names);
    // The library's own messages and those of these tests are registered; only the
    // module's spare name is left.
    EXPECT_EQ(Names(names), std::vector<std::u16string>{u"TEST_UNUSED"});
}

} // namespace

namespace {

// The dump files of a test, in a folder of its own that goes away with it.
class MessageDump : public testing::Test {
protected:
    void SetUp() override {
        // The random seed and the fixture's address together give each run and each test its own
        // folder name.
        folder_ =
            std::filesystem::temp_directory_path() /
            ("message_dump_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Each byte of the narrow path is widened to a char16_t on its own, so the conversion is exact
    // only for single-byte characters.
    CUnicodeString PathOf(const char* name) const {
        const std::string path = (folder_ / name).string();
        return CUnicodeString(std::u16string(path.begin(), path.end()).c_str());
    }
    // Checks for the FF FE byte-order mark, then joins the following bytes in little-endian pairs;
    // an odd last byte is dropped.
    std::u16string Read(const char* name) const {
        std::ifstream file(folder_ / name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        EXPECT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
        std::u16string text;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8);
        }
        return text;
    }

    std::filesystem::path folder_;
};

// The search resumes one unit past each match, so overlapping occurrences are counted too.
size_t Count(const std::u16string& text, const std::u16string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Each registration gives one row of name, module, defined and used. TEST_UNUSED comes last with
// an empty module because no code registers it.
TEST_F(MessageDump, AllMessagesListsEachRegistrationWithItsModule) {
    TObj::WriteAllMessages(PathOf("all.txt"));
    const std::u16string text = Read("all.txt");
    EXPECT_EQ(text.rfind(u"Name\tModule\tDefined\tUsed\r\n", 0), 0u);
    EXPECT_EQ(Count(text, u"ERR_TWICE\tfoundation_tests\tfalse\ttrue\r\n"), 2u);
    // TEST_HELLO is registered here and by the error tests.
    EXPECT_EQ(Count(text, u"TEST_HELLO\tfoundation_tests\ttrue\ttrue\r\n"), 2u);
    EXPECT_TRUE(text.ends_with(u"TEST_UNUSED\t\ttrue\tfalse\r\n"));
}

// The undefined names come first, then a separator line and the unused ones; the file ends without
// a final line break.
TEST_F(MessageDump, UndefinedMessagesThenUnusedOnes) {
    TObj::WriteUndefinedMessages(PathOf("undefined.txt"));
    const std::u16string text = Read("undefined.txt");
    EXPECT_EQ(Count(text, u"\r\nERR_TWICE\r\n"), 1u);
    EXPECT_TRUE(text.ends_with(u"\r\n********** Unused messages ********\r\nTEST_UNUSED"));
}

// The dumps are written through the library's file class, which keeps an existing hidden
// file hidden instead of failing to create it afresh.
TEST_F(MessageDump, BothReplaceAnExistingHiddenFile) {
    for (const char* name : {".all.txt", ".undefined.txt"}) {
        std::ofstream(folder_ / name, std::ios::binary) << "old content";
    }
    TObj::WriteAllMessages(PathOf(".all.txt"));
    TObj::WriteUndefinedMessages(PathOf(".undefined.txt"));
    EXPECT_EQ(Read(".all.txt").rfind(u"Name\tModule\tDefined\tUsed\r\n", 0), 0u);
    EXPECT_TRUE(Read(".undefined.txt").ends_with(u"TEST_UNUSED"));
}

TEST_F(MessageDump, UnwritablePathThrowsAFileException) {
    // A subfolder that does not exist cannot hold the file; dynamic_cast checks that the thrown
    // object is a CFileException.
    auto exception = CatchException([&] { TObj::WriteAllMessages(PathOf("missing/all.txt")); });
    ASSERT_NE(dynamic_cast<TObj::CFileException*>(exception.get()), nullptr);
}

} // namespace
