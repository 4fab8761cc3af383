#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libraryflags.h"
#include "message.h"
#include "owned_exception.h"
#include "recorded_texts.h"
#include "resourceinfo.h"
#include "row_name.h"

using TObj::CMessage;
using TObj::CUnicodeString;

namespace {

const CMessage TEST_HELLO(u"TEST_HELLO");
const CMessage TEST_EMPTY(u"TEST_EMPTY");
const CMessage ERR_FOO(u"ERR_FOO");
// Two registrations of one undefined name.
const CMessage ERR_TWICE_A(u"ERR_TWICE");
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

TEST_P(Substitution, FollowsThePlaceholderGrammar) {
    const SubstitutionRow& row = GetParam();
    const CUnicodeString result = TObj::SubstituteParams(
        CUnicodeString(row.text), row.params.data(), static_cast<int32_t>(row.params.size()));
    EXPECT_EQ(Str(result), std::u16string(row.expected));
}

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
    int32_t count;
    std::vector<std::u16string> shown;
};

class PlaceholderCheck : public testing::TestWithParam<CheckRow> {};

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
        CheckRow{"too-few-used",
                 u"%0 and text",
                 2,
                 {u"Number of params in message \"%0 and text\" is invalid: 1, expected 2."}}),
    RowName());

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

TEST(MessageLists, UnusedHoldsModuleNamesNoCodeRegisters) {
    TObj::CArray<CUnicodeString> names;
    TObj::GetUnusedMessages(names);
    // The library's own messages and those of these tests are registered; only the
    // module's spare name is left.
    EXPECT_EQ(Names(names), std::vector<std::u16string>{u"TEST_UNUSED"});
}

} // namespace
