#include "MessageTable.h"

#include <string>

#include <gtest/gtest.h>

#include "row_name.h"

namespace {

struct LookupRow {
    const char* name;
    const char16_t* messageName;
    uint32_t expectedId;
};

class ResourceIdLookup : public testing::TestWithParam<LookupRow> {};

TEST_P(ResourceIdLookup, FindsExactNamesOnly) {
    EXPECT_EQ(GetResourceID(GetParam().messageName), GetParam().expectedId);
}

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

} // namespace
