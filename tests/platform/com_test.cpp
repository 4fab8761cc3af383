/*
 * Exercises the COM-style pieces of the platform layer: HRESULT macros, the length-prefixed BSTR
 * layout, GUID comparison, the per-thread error-info slot, error objects made by
 * CreateErrorInfoObject and CopyErrorInfoObject, and OleInitialize counting. CountedErrorInfo
 * exposes its reference count, so the slot tests can see exactly when SetErrorInfo, GetErrorInfo,
 * replacement and thread exit take or drop references. Text turns a BSTR into a std::u16string by
 * its stored length for comparison.
 */
#include "platform/com.h"

#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "row_name.h"

namespace {

// An error object that counts its references, so a test can see who holds one.
class CountedErrorInfo final : public IErrorInfo {
public:
    // The count starts at 1 for the test's own hold; Release only counts down and never deletes,
    // because each object lives on the stack.
    ULONG references = 1;

    // Every interface request is refused, since the slot tests only watch the count.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override { return --references; }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }
};

// The string is built from the length prefix, so embedded NULs and empty strings come through
// unchanged.
std::u16string Text(BSTR text) {
    return std::u16string(text, SysStringLen(text));
}

struct HresultRow {
    const char* name;
    HRESULT result;
    bool failed;
    DWORD facility;
    DWORD code;
};

class HresultParts : public testing::TestWithParam<HresultRow> {};

TEST_P(HresultParts, SplitIntoSeverityFacilityAndCode) {
    const HresultRow& row = GetParam();
    EXPECT_EQ(FAILED(row.result), row.failed);
    EXPECT_EQ(SUCCEEDED(row.result), !row.failed);
    EXPECT_EQ(HRESULT_FACILITY(row.result), row.facility);
    EXPECT_EQ(HRESULT_CODE(row.result), row.code);
}

// S_FALSE still succeeds with code 1, and HRESULT_FROM_WIN32(0) stays a plain success with
// facility 0, while HRESULT_FROM_WIN32(5) becomes a failure in FACILITY_WIN32.
INSTANTIATE_TEST_SUITE_P(
    Table, HresultParts,
    testing::Values(HresultRow{"ok", S_OK, false, 0, 0}, HresultRow{"false", S_FALSE, false, 0, 1},
                    HresultRow{"from-win32", HRESULT_FROM_WIN32(5), true, FACILITY_WIN32, 5},
                    HresultRow{"from-win32-success", HRESULT_FROM_WIN32(0), false, 0, 0},
                    HresultRow{"interface-error", MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x113),
                               true, FACILITY_ITF, 0x113},
                    HresultRow{"out-of-memory", E_OUTOFMEMORY, true, FACILITY_WIN32, 14}),
    RowName());

// The DWORD just before the text holds its length in bytes: 4 UTF-16 units of 2 bytes each give 8,
// and a NUL still follows the text.
TEST(Bstr, CarriesItsByteCountBeforeTheText) {
    BSTR text = SysAllocString(u"mail");
    ASSERT_NE(text, nullptr);
    DWORD prefix = 0;
    std::memcpy(&prefix, reinterpret_cast<const char*>(text) - sizeof(DWORD), sizeof(DWORD));
    EXPECT_EQ(prefix, 8u);
    EXPECT_EQ(SysStringLen(text), 4u);
    EXPECT_EQ(text[4], u'\0');
    SysFreeString(text);
}

// SysAllocStringLen copies all 3 units with the NUL included, and a null source gives that many
// zero units.
TEST(Bstr, LengthComesFromThePrefixNotTheFirstNul) {
    const char16_t withNul[] = {u'a', u'\0', u'b'};
    BSTR copy = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(Text(copy), std::u16string(withNul, 3));
    BSTR zeroed = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(Text(zeroed), std::u16string(2, u'\0'));
    SysFreeString(copy);
    SysFreeString(zeroed);
}

// Null input gives a null string whose length reads 0 and which may be freed, and a request for
// 0x80000000 units is refused with null.
TEST(Bstr, NullAndOversizedRequests) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

// Flipping one bit in the last Data4 byte is enough to make the GUIDs differ.
TEST(Guid, EveryByteCounts) {
    GUID other = IID_IErrorInfo;
    EXPECT_TRUE(IsEqualGUID(other, IID_IErrorInfo));
    other.Data4[7] ^= 1;
    EXPECT_FALSE(IsEqualGUID(other, IID_IErrorInfo));
    EXPECT_FALSE(IsEqualGUID(IID_IUnknown, IID_IErrorInfo));
}

// SetErrorInfo takes a reference (1 to 2). GetErrorInfo hands that same reference to the caller
// without adding one, so the count stays 2 and the slot is left empty, which the second call's
// S_FALSE and null show.
TEST(ErrorInfoSlot, GetHandsOverTheReferenceAndEmptiesTheSlot) {
    CountedErrorInfo object;
    ASSERT_EQ(SetErrorInfo(0, &object), S_OK);
    EXPECT_EQ(object.references, 2u);

    IErrorInfo* received = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &received), S_OK);
    EXPECT_EQ(received, &object);
    EXPECT_EQ(object.references, 2u);
    received->Release();

    EXPECT_EQ(GetErrorInfo(0, &received), S_FALSE);
    EXPECT_EQ(received, nullptr);
}

// Setting a new object releases the old one back to the test's 1, and setting null releases the
// current one.
TEST(ErrorInfoSlot, ReplacingOrClearingReleasesTheOldObject) {
    CountedErrorInfo first;
    CountedErrorInfo second;
    SetErrorInfo(0, &first);
    SetErrorInfo(0, &second);
    EXPECT_EQ(first.references, 1u);
    EXPECT_EQ(second.references, 2u);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(second.references, 1u);
}

// A new thread starts with an empty slot, so its GetErrorInfo overwrites the pointer with null.
// What that thread stores is released when it ends, bringing the count back to 1, and the main
// thread's slot stays empty.
TEST(ErrorInfoSlot, BelongsToOneThreadAndIsReleasedWhenItEnds) {
    CountedErrorInfo object;
    IErrorInfo* seenByOtherThread = &object;
    std::thread([&] {
        GetErrorInfo(0, &seenByOtherThread);
        SetErrorInfo(0, &object);
    }).join();
    EXPECT_EQ(seenByOtherThread, nullptr);
    EXPECT_EQ(object.references, 1u);
    IErrorInfo* mine = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &mine), S_FALSE);
}

// The reserved value 1 is refused; the output is still nulled and no reference is taken.
TEST(ErrorInfoSlot, RejectsReservedValues) {
    CountedErrorInfo object;
    IErrorInfo* received = &object;
    EXPECT_EQ(SetErrorInfo(1, &object), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(1, &received), E_INVALIDARG);
    EXPECT_EQ(received, nullptr);
    EXPECT_EQ(object.references, 1u);
}

// The created object starts with one reference; the slot adds one and the test drops its own, so
// the final Release returning 0 shows the slot's reference was the last.
TEST(CreatedErrorInfo, DescribesTheFailureThroughTheSlot) {
    IErrorInfo* created = nullptr;
    ASSERT_EQ(CreateErrorInfoObject(u"Mail", u"The store is offline.", &created), S_OK);
    SetErrorInfo(0, created);
    created->Release();

    IErrorInfo* received = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &received), S_OK);
    BSTR description = nullptr;
    BSTR source = nullptr;
    ASSERT_EQ(received->GetDescription(&description), S_OK);
    ASSERT_EQ(received->GetSource(&source), S_OK);
    EXPECT_EQ(Text(description), u"The store is offline.");
    EXPECT_EQ(Text(source), u"Mail");
    SysFreeString(description);
    SysFreeString(source);
    EXPECT_EQ(received->Release(), 0u);
}

// A null source and an empty description stay distinct: the empty text comes back as a non-null
// BSTR of length 0, and the missing source comes back as null, overwriting the stack pointer to
// prove it was written.
TEST(CreatedErrorInfo, KeepsEmptyAndMissingTextsApart) {
    IErrorInfo* created = nullptr;
    ASSERT_EQ(CreateErrorInfoObject(nullptr, u"", &created), S_OK);
    BSTR description = nullptr;
    char16_t stale[] = u"stale";
    BSTR source = stale;
    EXPECT_EQ(created->GetDescription(&description), S_OK);
    EXPECT_EQ(created->GetSource(&source), S_OK);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(SysStringLen(description), 0u);
    EXPECT_EQ(source, nullptr);
    SysFreeString(description);
    created->Release();
}

// Querying for IUnknown returns the same object and adds a reference, hence the two Releases; an
// unknown IID nulls the output.
TEST(CreatedErrorInfo, AnswersOnlyForItsInterfaces) {
    IErrorInfo* created = nullptr;
    ASSERT_EQ(CreateErrorInfoObject(nullptr, u"x", &created), S_OK);
    void* asUnknown = nullptr;
    void* asOther = &asUnknown;
    const IID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(created->QueryInterface(IID_IUnknown, &asUnknown), S_OK);
    EXPECT_EQ(asUnknown, static_cast<IUnknown*>(created));
    EXPECT_EQ(created->QueryInterface(other, &asOther), E_NOINTERFACE);
    EXPECT_EQ(asOther, nullptr);
    EXPECT_EQ(created->Release(), 1u);
    EXPECT_EQ(created->Release(), 0u);
}

// The copy is a separate object with its own texts, so it still answers after the original reaches
// 0, and the missing source stays missing. A null original gives E_POINTER and a null result.
TEST(CreatedErrorInfo, ACopyOutlivesItsOriginalWithTheSameTexts) {
    IErrorInfo* original = nullptr;
    ASSERT_EQ(CreateErrorInfoObject(nullptr, u"The store is offline.", &original), S_OK);
    IErrorInfo* copy = nullptr;
    ASSERT_EQ(CopyErrorInfoObject(original, &copy), S_OK);
    EXPECT_NE(copy, original);
    EXPECT_EQ(original->Release(), 0u);

    BSTR description = nullptr;
    char16_t stale[] = u"stale";
    BSTR source = stale;
    EXPECT_EQ(copy->GetDescription(&description), S_OK);
    EXPECT_EQ(copy->GetSource(&source), S_OK);
    EXPECT_EQ(Text(description), u"The store is offline.");
    EXPECT_EQ(source, nullptr);
    SysFreeString(description);
    EXPECT_EQ(copy->Release(), 0u);

    EXPECT_EQ(CopyErrorInfoObject(nullptr, &copy), E_POINTER);
    EXPECT_EQ(copy, nullptr);
}

// Each thread keeps its own count: two calls here make it 2, while the other thread starts at 0
// and gets S_OK. One uninitialise and one more initialise (S_FALSE) leave 2, two uninitialise
// calls reach 0, and the extra call leaves it at 0, so the next call gets S_OK.
TEST(Ole, InitialisationIsCountedPerThread) {
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    HRESULT otherThread = E_FAIL;
    std::thread([&] {
        otherThread = OleInitialize(nullptr);
        OleUninitialize();
    }).join();
    EXPECT_EQ(otherThread, S_OK);
    OleUninitialize();
    EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
    OleUninitialize();
    OleUninitialize();
    OleUninitialize(); // unmatched: ignored
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    OleUninitialize();
}

// A non-null reserved pointer fails before anything is counted, so the next call is still the
// first and returns S_OK.
TEST(Ole, ReservedArgumentIsRejectedWithoutCounting) {
    int reserved = 0;
    EXPECT_EQ(OleInitialize(&reserved), E_INVALIDARG);
    EXPECT_EQ(OleInitialize(nullptr), S_OK);
    OleUninitialize();
}

} // namespace
