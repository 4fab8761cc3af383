/*
 * Checks that ContentTypeOf reports a "type/subtype" string for a byte sample, row by row. The
 * rows cover two formats with fixed leading bytes, plain text, empty input and unclassifiable
 * binary. PrintTo makes a failing row print by its name.
 */
#include "core/content_type.h"

#include <ostream>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "row_name.h"

namespace {

struct TypeRow {
    std::string name;
    std::string data;
    std::string type;
};

void PrintTo(const TypeRow& row, std::ostream* out) {
    *out << row.name;
}

class ContentTypeOf : public testing::TestWithParam<TypeRow> {};

TEST_P(ContentTypeOf, AnswersLibmagicsTypeAndSubtype) {
    const std::string& data = GetParam().data;
    // The string's bytes are passed as a span of std::byte, the form ContentTypeOf takes.
    EXPECT_EQ(mailsystem::ContentTypeOf(std::as_bytes(std::span(data.data(), data.size()))),
              GetParam().type);
}

using namespace std::string_literals;

// The s suffix keeps the embedded NUL bytes; a plain literal would end at the first of them.
const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0"s;

INSTANTIATE_TEST_SUITE_P(
    Table, ContentTypeOf,
    testing::Values(TypeRow{"png", png, "image/png"},
                    TypeRow{"pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n", "application/pdf"},
                    TypeRow{"text", "Hello, this is a plain note.\n", "text/plain"},
                    TypeRow{"empty", "", "application/x-empty"},
                    TypeRow{"binary", "\x01\xFF\0\x7F\x80\x02\xFE\x03"s,
                            "application/octet-stream"}),
    RowName());

} // namespace
