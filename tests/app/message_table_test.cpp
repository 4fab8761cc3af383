/*
 * Tests the generated message table and the description parser that builds it. GetResourceID must
 * find registered names only by exact match, GetMessageName must list all 50 names in ascending
 * order under consecutive ids from 4096, and rc::ParseDescription must number a messages block,
 * copy its texts into the string table of its language, and reject malformed blocks with a
 * DescriptionError naming the fault.
 */
#include "MessageTable.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "description.h"
#include "row_name.h"

namespace {

// name only labels the row; the test looks up messageName alone, and an expectedId of 0 means the
// name must not be found.
struct LookupRow {
    const char* name;
    const char16_t* messageName;
    uint32_t expectedId;
};

class ResourceIdLookup : public testing::TestWithParam<LookupRow> {};

TEST_P(ResourceIdLookup, FindsExactNamesOnly) {
    EXPECT_EQ(GetResourceID(GetParam().messageName), GetParam().expectedId);
}

// The rows cover the first and last registered names and near misses: MSG_HELP in lower case or
// with a trailing blank, an empty name, and names absent from the table.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceIdLookup,
    testing::Values(LookupRow{"first", u"CURRENT_LANGUAGE_NAME", 4096},
                    LookupRow{"help", u"MSG_HELP", 4141},
                    LookupRow{"no-recipients", u"ERR_NO_RECIPIENTS", 4123},
                    LookupRow{"last", u"MSG_TOOLS_CONSOLE_APPLICATION_LOGO_TEMPLATE", 4145},
                    LookupRow{"lower-case", u"msg_help", 0}, LookupRow{"empty", u"", 0},
                    LookupRow{"trailing-blank", u"MSG_HELP ", 0},
                    LookupRow{"prefix-of-a-name", u"ERR_FILE", 0},
                    LookupRow{"beyond-the-last", u"ZZZ", 0},
                    LookupRow{"unregistered-in-table", u"MSG_ASSERT", 0}),
    RowName());

TEST(MessageTable, EveryEntryIsFoundUnderItsOwnIdInSortedOrder) {
    ASSERT_EQ(NumberOfMessages(), 50);
    // Each name's id is 4096 plus its index, so the last name, index 49, has id 4145, as the last
    // lookup row expects; strictly increasing names also rule out duplicates.
    for (int32_t index = 0; index < NumberOfMessages(); ++index) {
        const char16_t* name = GetMessageName(index);
        EXPECT_EQ(GetResourceID(name), 4096u + static_cast<uint32_t>(index));
        if (index > 0) {
            EXPECT_LT(std::u16string(GetMessageName(index - 1)), std::u16string(name));
        }
    }
    EXPECT_EQ(std::u16string(GetMessageName(0)), u"CURRENT_LANGUAGE_NAME");
    EXPECT_EQ(std::u16string(GetMessageName(49)), u"MSG_TOOLS_CONSOLE_APPLICATION_LOGO_TEMPLATE");
    EXPECT_EQ(GetMessageSystemVersion(), 200u);
}

// The description's messages block, from which the build makes both the table above and
// its texts: the names keep their order, take consecutive ids, and their texts join the
// string table of their language.
TEST(MessagesBlock, NumbersTheNamesAndAddsTheirTextsToTheStringTable) {
    // The doubled backslash in the literal puts a backslash followed by n into the description;
    // the expected text shows the parser turns that into a newline, while %0 passes through
    // unchanged.
    const rc::Description description =
        rc::ParseDescription("strings 1049\n 7 \"seven\"\nend\n"
                             "messages 1049 4096\n ERR_A \"a\"\n ERR_B \"b\\n%0\"\n"
                             " MSG_A \"\"\nend\n",
                             "input");

    ASSERT_EQ(description.messageTables.size(), 1u);
    const rc::MessageTable& table = description.messageTables.front();
    EXPECT_EQ(table.language, 1049);
    ASSERT_EQ(table.messages.size(), 3u);
    EXPECT_EQ(table.messages[0].name, "ERR_A");
    EXPECT_EQ(table.messages[0].id, 4096);
    EXPECT_EQ(table.messages[1].id, 4097);
    EXPECT_EQ(table.messages[1].text, u"b\n%0");
    EXPECT_EQ(table.messages[2].id, 4098);
    ASSERT_EQ(description.stringTables.size(), 1u);
    // String 7 from the strings block comes first, then the three message texts under their ids,
    // the empty text included.
    EXPECT_THAT(description.stringTables.front().strings,
                testing::ElementsAre(testing::Pair(7, u"seven"), testing::Pair(4096, u"a"),
                                     testing::Pair(4097, u"b\n%0"), testing::Pair(4098, u"")));
}

struct BlockErrorRow {
    std::string name;
    std::string description;
    std::string error; // part of the DescriptionError's text
};

class MessagesBlockErrors : public testing::TestWithParam<BlockErrorRow> {};

// Exceptions of other types are not caught here and escape the test body.
TEST_P(MessagesBlockErrors, NameTheFault) {
    try {
        rc::ParseDescription(GetParam().description, "input");
        ADD_FAILURE() << "no error";
    } catch (const rc::DescriptionError& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr(GetParam().error));
    }
}

// In these rows "messages 0 1" sets language 0 and first id 1, and "input", the name given to the
// parser, prefixes line numbers. With first id 65535, A takes 65535 and B would need 65536; in
// id-used-by-strings A takes 1 and B would take 2, which the strings block already holds.
INSTANTIATE_TEST_SUITE_P(
    Table, MessagesBlockErrors,
    testing::Values(
        BlockErrorRow{"out-of-order", "messages 0 1\n B \"b\"\n A \"a\"\nend\n",
                      "input:3: message A is out of order"},
        BlockErrorRow{"twice", "messages 0 1\n A \"a\"\n A \"b\"\nend\n",
                      "input:3: message A appears twice"},
        BlockErrorRow{"not-a-name", "messages 0 1\n A-B \"a\"\nend\n",
                      "message name 'A-B' is not made of letters, digits and '_'"},
        BlockErrorRow{"text-missing", "messages 0 1\n A\nend\n", "input:2: expected 2 items"},
        BlockErrorRow{"id-past-the-end", "messages 0 65535\n A \"a\"\n B \"b\"\nend\n",
                      "message B would have an id above 65535"},
        BlockErrorRow{"id-used-by-strings",
                      "strings 0\n 2 \"x\"\nend\nmessages 0 1\n A \"a\"\n"
                      " B \"b\"\nend\n",
                      "message B has id 2, which a string table uses already"},
        BlockErrorRow{"second-block", "messages 0 1\nend\nmessages 0 9\nend\n",
                      "input:3: a second messages block"},
        BlockErrorRow{"no-end", "messages 0 1\n A \"a\"\n", "'messages' without 'end'"}),
    RowName());

} // namespace
