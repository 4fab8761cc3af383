/*
 * Tests the structured-exception helpers of the console tools on hand-built records and on a real
 * fault. GetSehExceptionText is checked for its wording per code, for the read or write case of an
 * access violation, and for how it lists parameters and prints addresses. SehExceptionFilter is
 * checked for which codes it takes and for copying the record out. RunWithSehTranslation must turn
 * a fault in the work into a library exception after destroying the work's locals, and must let a
 * library exception thrown by the work through unchanged.
 */
#include "ConsoleTools.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "owned_exception.h"
#include "row_name.h"

namespace {

using TObj::CUnicodeString;

// An address no module of a position-independent process lies at, so its description
// is the number alone.
const auto kFaultAddress = reinterpret_cast<void*>(0x401000);

// The parameters fill ExceptionInformation in order and NumberParameters counts them, so
// Record(code, {}) has none.
EXCEPTION_RECORD Record(DWORD code, std::initializer_list<ULONG_PTR> parameters) {
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    record.ExceptionAddress = kFaultAddress;
    for (ULONG_PTR parameter : parameters) {
        record.ExceptionInformation[record.NumberParameters++] = parameter;
    }
    return record;
}

std::u16string Text(const EXCEPTION_RECORD& record) {
    const CUnicodeString text = Console::GetSehExceptionText(record);
    // The copy is bounded by the length, so the description needs no terminator.
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

struct TextRow {
    const char* name;
    EXCEPTION_RECORD record;
    std::u16string expected;
};

class SehExceptionText : public testing::TestWithParam<TextRow> {};

TEST_P(SehExceptionText, DescribesTheRecord) {
    EXPECT_EQ(Text(GetParam().record), GetParam().expected);
}

// With two parameters, an access violation takes the operation from the first (1 written, 0 read)
// and the address from the second, each printed with eight hex digits. With only one parameter it
// falls back to a general sentence and lists that parameter. The parameters of an unknown code
// keep their low 32 bits, so 0x1234567890ABCDEF shows as 0x90ABCDEF.
INSTANTIATE_TEST_SUITE_P(
    Table, SehExceptionText,
    testing::Values(
        TextRow{"access-violation-writing", Record(0xC0000005, {1, 0x10}),
                u"Access violation. The instruction at 0x00401000 referenced memory at "
                u"0x00000010.The memory could not be written."},
        TextRow{"access-violation-reading", Record(0xC0000005, {0, 0x10}),
                u"Access violation. The instruction at 0x00401000 referenced memory at "
                u"0x00000010.The memory could not be read."},
        TextRow{"access-violation-one-parameter", Record(0xC0000005, {1}),
                u"Access violation. The instruction referenced memory that could not be "
                u"accessed.\nException address: 0x00401000\n\nException has following "
                u"parameters:\n\t0x00000001"},
        TextRow{"integer-division", Record(0xC0000094, {}),
                u"Integer division by zero.\nException address: 0x00401000"},
        TextRow{"unknown-code-low-32-bits", Record(0xC0000099, {0x1234567890ABCDEF, 2}),
                u"Unknown exception 0xC0000099.\nException address: 0x00401000\n\nException "
                u"has following parameters:\n\t0x90ABCDEF\n\t0x00000002"}),
    RowName());

TEST(SehExceptionText, NamesTheModuleThatHoldsAnAddress) {
    EXCEPTION_RECORD record = Record(0xC0000094, {});
    // The address of this file's own function lies inside the test program's module, so the
    // description appends that module's path in parentheses after the number.
    record.ExceptionAddress = reinterpret_cast<void*>(&Text);
    const std::u16string text = Text(record);
    EXPECT_NE(text.find(u"\nException address: 0x"), std::u16string::npos);
    EXPECT_NE(text.find(u" (/"), std::u16string::npos) << "the module's full path follows";
    EXPECT_EQ(text.back(), u')');
}

struct FilterRow {
    const char* name;
    DWORD code;
    LONG expected;
};

class SehFilter : public testing::TestWithParam<FilterRow> {};

// The copy is checked in every row, so the record must be copied whether or not the filter takes
// the code.
TEST_P(SehFilter, TakesErrorsOnlyAndCopiesTheRecord) {
    EXCEPTION_RECORD record = Record(GetParam().code, {7});
    EXCEPTION_POINTERS pointers{&record, nullptr};
    EXCEPTION_RECORD copy{};
    EXPECT_EQ(Console::SehExceptionFilter(&pointers, &copy), GetParam().expected);
    EXPECT_EQ(copy.ExceptionCode, GetParam().code);
    EXPECT_EQ(copy.ExceptionInformation[0], 7u);
}

// The two error codes are taken with 1; the breakpoint, guard-page warning, informational and
// language-exception codes give 0.
INSTANTIATE_TEST_SUITE_P(Table, SehFilter,
                         testing::Values(FilterRow{"access-violation", 0xC0000005, 1},
                                         FilterRow{"stack-overflow", 0xC00000FD, 1},
                                         FilterRow{"breakpoint", 0x80000003, 0},
                                         FilterRow{"guard-page-warning", 0x80000001, 0},
                                         FilterRow{"informational", 0x40000015, 0},
                                         FilterRow{"language-exception", 0xE06D7363, 0}),
                         RowName());

struct Witness {
    bool* destroyed;
    // Sets the flag when destroyed, which shows whether the work's stack was unwound before the
    // exception left.
    ~Witness() { *destroyed = true; }
};

// An address in the first page, which is never mapped: writing there faults like a null
// write, without the null pointer that the undefined-behaviour checks would stop first.
// Read at run time, so the compiler cannot see the bad address.
volatile uintptr_t firstPageAddress = 0x10;

void WriteIntoTheFirstPage() {
    *reinterpret_cast<volatile int*>(firstPageAddress) = 1;
}

// The work faults while a Witness is alive; the exception must arrive as a CSehException
// describing a write at 0x10, and the witness must have been destroyed.
TEST(SehTranslation, AFaultInsideTheWorkLeavesAsALibraryException) {
    bool destroyed = false;
    const auto exception = CatchException([&] {
        Console::RunWithSehTranslation([&] {
            Witness witness{&destroyed};
            WriteIntoTheFirstPage();
        });
    });
    ASSERT_NE(dynamic_cast<CSehException*>(exception.get()), nullptr);
    const CUnicodeString text = exception->GetText();
    const std::u16string description(text.GetString(), static_cast<size_t>(text.GetLength()));
    // rfind from position 0 checks that the text starts with this prefix; the instruction address
    // varies, so only the prefix is fixed.
    EXPECT_EQ(description.rfind(u"Access violation. The instruction at 0x", 0), 0u);
    EXPECT_NE(description.find(u"referenced memory at 0x00000010.The memory could not be written."),
              std::u16string::npos);
    EXPECT_TRUE(destroyed);
}

TEST(SehTranslation, LibraryExceptionsPassThroughUnchanged) {
    const auto exception = CatchException([] {
        // Thrown as a pointer, the way library exceptions travel here, and expected back with its
        // own text instead of a new description.
        Console::RunWithSehTranslation([] { throw new CSehException(u"thrown by the work"); });
    });
    ASSERT_NE(exception, nullptr);
    const CUnicodeString text = exception->GetText();
    EXPECT_EQ(std::u16string(text.GetString(), static_cast<size_t>(text.GetLength())),
              u"thrown by the work");
}

} // namespace
