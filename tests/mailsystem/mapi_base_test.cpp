// The base of the MAPI layer: linked buffers, reference counting, property bags and their
// copies in MAPI buffers, tables and the helper functions over them, error information.
//
// Every test runs in a fixture that checks that it leaves as many MAPI buffers and COM
// objects alive as it found; LeakSanitizer (in the sanitizer build) adds that no block
// linked to a freed root stays behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/mail_error.h"
#include "mapi/allocation.h"
#include "mapi/error_info.h"
#include "mapi/property_values.h"
#include "mapi/table.h"
#include "mapi/unknown.h"
#include "row_name.h"

namespace mailsystem::mapi {
namespace {

// Property types used only to build tags the layer must refuse: the multi-valued, object and guid
// rows below.
constexpr ULONG PT_MV_LONG = 0x1003;
constexpr ULONG PT_OBJECT = 0x000D;
constexpr ULONG PT_CLSID = 0x0048;

// A failing row of a table shows its name, not its bytes.
template <class Row>
requires requires(const Row& row) {
    // The constraint limits this PrintTo to row structs that have a name member, so gtest's
    // printing of other types is left alone.
    row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// SetUp records the live counts and clears the error slot, so an error published by an earlier
// test cannot satisfy TakeErrorInfo here. TearDown compares the counts, so every buffer and object
// a test makes must be freed or released before the test ends.
class MapiBase : public testing::Test {
protected:
    void SetUp() override {
        buffers_ = LiveBuffers();
        objects_ = LiveObjects();
        ClearErrorInfo();
    }
    void TearDown() override {
        EXPECT_EQ(LiveBuffers(), buffers_) << "MAPI buffers left alive";
        EXPECT_EQ(LiveObjects(), objects_) << "COM objects left alive";
    }

private:
    std::size_t buffers_ = 0;
    std::size_t objects_ = 0;
};

// ---- Values and how a failure shows them ---------------------------------------------

SPropValue Long(ULONG tag, LONG number) {
    // Each helper builds a value that points at the caller's memory without copying strings or
    // bytes, so the sources must outlive every use of the value.
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.l = number;
    return value;
}

SPropValue Boolean(ULONG tag, bool flag) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.b = flag ? 1 : 0;
    return value;
}

SPropValue Wide(ULONG tag, const char16_t* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<LPWSTR>(text);
    return value;
}

SPropValue Narrow(ULONG tag, const char* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszA = const_cast<LPSTR>(text);
    return value;
}

SPropValue Binary(ULONG tag, const BYTE* bytes, ULONG size) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.bin = {size, const_cast<LPBYTE>(bytes)};
    return value;
}

SPropValue Missing(ULONG tag) {
    SPropValue value{};
    // The form the layer answers for an absent property: the asked identifier with type PT_ERROR
    // and MAPI_E_NOT_FOUND as its value.
    value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    value.Value.err = MAPI_E_NOT_FOUND;
    return value;
}

// A value as text, so that comparisons show what differs.
std::string Describe(const SPropValue& value) {
    std::ostringstream out;
    // The tag always prints as eight hex digits. Unknown types print only "other", so two such
    // values compare equal whatever they hold.
    out << std::hex << std::uppercase << std::setfill('0') << "0x" << std::setw(8)
        << value.ulPropTag << ' ';
    const PropValueUnion& v = value.Value;
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_LONG:
        out << "long " << std::dec << v.l;
        break;
    case PT_BOOLEAN:
        out << "boolean " << v.b;
        break;
    case PT_ERROR:
        // The stream is still in hex from above, so the error code prints in hex; long values and
        // binary sizes switch to dec explicitly.
        out << "error 0x" << static_cast<ULONG>(v.err);
        break;
    case PT_STRING8:
        out << "narrow \"" << (v.lpszA == nullptr ? "(null)" : v.lpszA) << '"';
        break;
    case PT_UNICODE:
        out << "wide \"";
        for (const char16_t* c = v.lpszW; c != nullptr && *c != 0; ++c) {
            if (*c < 0x80) {
                out << static_cast<char>(*c);
            } else {
                out << "\\u" << std::setw(4) << static_cast<unsigned>(*c);
            }
        }
        out << '"';
        break;
    case PT_BINARY:
        out << "binary " << std::dec << v.bin.cb << " [" << std::hex;
        for (ULONG i = 0; i < v.bin.cb; ++i) {
            // Each byte prints as two hex digits; the zero fill keeps a byte below 0x10 from
            // printing as one digit and running into the next.
            out << std::setw(2) << static_cast<unsigned>(v.bin.lpb[i]);
        }
        out << ']';
        break;
    default:
        out << "other";
        break;
    }
    return out.str();
}

std::vector<std::string> DescribeAll(const SPropValue* values, ULONG count) {
    std::vector<std::string> texts;
    for (ULONG i = 0; i < count; ++i) {
        texts.push_back(Describe(values[i]));
    }
    return texts;
}

std::vector<std::string> DescribeAll(const std::vector<SPropValue>& values) {
    return DescribeAll(values.data(), static_cast<ULONG>(values.size()));
}

// A tag array in a MAPI buffer, as a client builds one for any number of tags.
class Tags {
public:
    explicit Tags(const std::vector<ULONG>& tags) {
        LPVOID buffer = nullptr;
        // The size is the header up to aulPropTag plus one ULONG per tag, so zero tags give just
        // the header with cValues 0.
        const auto bytes = offsetof(SPropTagArray, aulPropTag) + tags.size() * sizeof(ULONG);
        EXPECT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(bytes), &buffer), S_OK);
        array_ = static_cast<LPSPropTagArray>(buffer);
        array_->cValues = static_cast<ULONG>(tags.size());
        ULONG* out = array_->aulPropTag;
        std::copy(tags.begin(), tags.end(), out);
    }
    // Copying is deleted so the buffer is freed exactly once, by the destructor.
    Tags(const Tags&) = delete;
    Tags& operator=(const Tags&) = delete;
    ~Tags() { MAPIFreeBuffer(array_); }

    LPSPropTagArray get() const { return array_; }

private:
    LPSPropTagArray array_ = nullptr;
};

// The thread's error information, taken out of its slot.
struct Published {
    // Starts as S_FALSE, which is what GetErrorInfo answers when nothing was published.
    HRESULT found = S_FALSE;
    std::u16string source;
    std::u16string description;
};

// GetErrorInfo takes the object out of the thread's slot, so a second call finds nothing until
// something is published again. The reference received is released here.
Published TakeErrorInfo() {
    Published published;
    IErrorInfo* info = nullptr;
    published.found = GetErrorInfo(0, &info);
    if (info != nullptr) {
        BSTR text = nullptr;
        info->GetSource(&text);
        // SysStringLen gives the length from the BSTR itself, without relying on a terminator.
        published.source.assign(text, SysStringLen(text));
        SysFreeString(text);
        info->GetDescription(&text);
        published.description.assign(text, SysStringLen(text));
        SysFreeString(text);
        info->Release();
    }
    return published;
}

// ---- Buffers -------------------------------------------------------------------------

TEST_F(MapiBase, LinkedBlocksLiveAndDieWithTheirOwnRoot) {
    // LiveBuffers counts roots only: three blocks linked to first and one linked to second add
    // nothing to it.
    const std::size_t before = LiveBuffers();
    LPVOID first = nullptr;
    LPVOID second = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(8, &first), S_OK);
    ASSERT_EQ(MAPIAllocateBuffer(8, &second), S_OK);
    std::vector<LPVOID> ofFirst(3);
    LPVOID ofSecond = nullptr;
    for (std::size_t i = 0; i < ofFirst.size(); ++i) {
        // Sizes 1, 11 and 21; filling each block to its full size shows that every linked block is
        // writable at the size asked.
        ASSERT_EQ(MAPIAllocateMore(static_cast<ULONG>(10 * i + 1), first, &ofFirst[i]), S_OK);
        std::memset(ofFirst[i], 0xAB, 10 * i + 1);
    }
    ASSERT_EQ(MAPIAllocateMore(32, second, &ofSecond), S_OK);
    EXPECT_EQ(LiveBuffers(), before + 2) << "only roots count";

    // Freeing first frees its three linked blocks with it; 0 is MAPIFreeBuffer's success result.
    EXPECT_EQ(MAPIFreeBuffer(first), 0u);
    // The other root's block must have survived: the sanitizer build sees a write to a
    // freed block.
    std::memset(ofSecond, 0xCD, 32);
    EXPECT_EQ(LiveBuffers(), before + 1);
    EXPECT_EQ(MAPIFreeBuffer(second), 0u);
}

TEST_F(MapiBase, FreeRefusesWhatIsNotALiveRoot) {
    const auto refused = static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
    // Null is accepted as a no-op. Everything else that is not a live root is refused with
    // MAPI_E_INVALID_PARAMETER.
    EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);

    LPVOID root = nullptr;
    LPVOID linked = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(16, &root), S_OK);
    ASSERT_EQ(MAPIAllocateMore(16, root, &linked), S_OK);
    EXPECT_EQ(MAPIFreeBuffer(linked), refused) << "a linked block";
    std::memset(linked, 0, 16); // still alive
    int local = 0;
    EXPECT_EQ(MAPIFreeBuffer(&local), refused) << "a foreign pointer";
    // An address 16 bytes past the start of a block is not a root, so it is refused even though it
    // lies within the allocation.
    EXPECT_EQ(MAPIFreeBuffer(static_cast<char*>(root) + 16), refused) << "inside a block";

    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
    EXPECT_EQ(MAPIFreeBuffer(root), refused) << "a root freed before";
}

TEST_F(MapiBase, AllocationRefusesMissingOrDeadArguments) {
    LPVOID root = nullptr;
    LPVOID linked = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(4, &root), S_OK);
    ASSERT_EQ(MAPIAllocateMore(4, root, &linked), S_OK);
    LPVOID dead = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(4, &dead), S_OK);
    ASSERT_EQ(MAPIFreeBuffer(dead), 0u);
    int local = 0;

    // A missing out pointer is refused for both allocation calls.
    EXPECT_EQ(MAPIAllocateBuffer(4, nullptr), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(MAPIAllocateMore(4, root, nullptr), MAPI_E_INVALID_PARAMETER);
    for (LPVOID object :
         {static_cast<LPVOID>(nullptr), linked, dead, static_cast<LPVOID>(&local)}) {
        // block starts out non-null, so the check below sees that a refused call writes null into
        // the out parameter.
        LPVOID block = &local;
        EXPECT_EQ(MAPIAllocateMore(4, object, &block), MAPI_E_INVALID_PARAMETER) << object;
        EXPECT_EQ(block, nullptr);
    }
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
}

TEST_F(MapiBase, EveryBlockIsAlignedForAnyValue) {
    LPVOID root = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(3, &root), S_OK);
    // Sizes include 0 and odd values. Roots and linked blocks alike must start on a 16-byte
    // boundary, and other is freed each round so the count is back to its start at teardown.
    for (ULONG size : {0u, 1u, 3u, 17u, 24u, 100u}) {
        LPVOID other = nullptr;
        LPVOID linked = nullptr;
        ASSERT_EQ(MAPIAllocateBuffer(size, &other), S_OK);
        ASSERT_EQ(MAPIAllocateMore(size, root, &linked), S_OK);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(other) % 16, 0u) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(linked) % 16, 0u) << size;
        EXPECT_EQ(MAPIFreeBuffer(other), 0u);
    }
    EXPECT_EQ(MAPIFreeBuffer(root), 0u);
}

// ---- Reference counting --------------------------------------------------------------

class Probe final : public ComObject<IUnknown> {
public:
    explicit Probe(bool& destroyed) : destroyed_(destroyed) {}

private:
    ~Probe() override { destroyed_ = true; }
    bool& destroyed_;
};

TEST_F(MapiBase, ComObjectDiesAtTheLastRelease) {
    const std::size_t before = LiveObjects();
    bool destroyed = false;
    IUnknown* probe = new Probe(destroyed);
    // A new object starts with one reference and counts as live; AddRef and Release return the new
    // count.
    EXPECT_EQ(LiveObjects(), before + 1);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probe->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(LiveObjects(), before);
}

TEST_F(MapiBase, ComObjectAnswersOnlyIUnknown) {
    bool destroyed = false;
    IUnknown* probe = new Probe(destroyed);
    void* answer = nullptr;
    EXPECT_EQ(probe->QueryInterface(IID_IUnknown, &answer), S_OK);
    // The answer is the object itself with one more reference, so the next Release returns 1, not
    // 0.
    EXPECT_EQ(answer, probe);
    EXPECT_EQ(probe->Release(), 1u) << "QueryInterface adds a reference";

    // answer is set to a non-null value first, so the check sees that E_NOINTERFACE writes null
    // into it.
    answer = probe;
    EXPECT_EQ(probe->QueryInterface(IID_IErrorInfo, &answer), E_NOINTERFACE);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(probe->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_TRUE(destroyed);
}

// ---- Property bags -------------------------------------------------------------------

TEST_F(MapiBase, BagKeepsItsOwnCopyOfStringsAndBytes) {
    char16_t subject[] = u"Hello";
    char name[] = "Ann";
    BYTE bytes[] = {1, 2, 3};
    PropertyBag bag;
    bag.Set(Wide(PR_SUBJECT_W, subject));
    bag.Set(Narrow(PR_DISPLAY_NAME_A, name));
    bag.Set(Binary(PR_ENTRYID, bytes, 3));
    // The sources change after each Set; the bag's values must still read as they were when set.
    subject[0] = u'J';
    name[0] = 'X';
    bytes[0] = 9;
    // A value taken from the bag itself, set again: the old copy must not go first.
    bag.Set(*bag.Find(PR_SUBJECT_W));

    const BYTE kept[] = {1, 2, 3};
    ASSERT_NE(bag.Find(PR_SUBJECT_W), nullptr);
    ASSERT_NE(bag.Find(PR_DISPLAY_NAME_A), nullptr);
    ASSERT_NE(bag.Find(PR_ENTRYID), nullptr);
    // Comparing through Describe checks content, not pointers.
    EXPECT_EQ(Describe(*bag.Find(PR_SUBJECT_W)), Describe(Wide(PR_SUBJECT_W, u"Hello")));
    EXPECT_EQ(Describe(*bag.Find(PR_DISPLAY_NAME_A)), Describe(Narrow(PR_DISPLAY_NAME_A, "Ann")));
    EXPECT_EQ(Describe(*bag.Find(PR_ENTRYID)), Describe(Binary(PR_ENTRYID, kept, 3)));
}

TEST_F(MapiBase, BagKeepsOneValuePerIdentifierInFirstSetOrder) {
    PropertyBag bag;
    // The wide and narrow display names share one identifier. The narrow Set therefore replaces
    // the wide value and keeps the first Set's position, and Find matches the full tag, so the old
    // wide tag is no longer found.
    bag.Set(Wide(PR_DISPLAY_NAME_W, u"Ann"));
    bag.Set(Long(PR_MESSAGE_FLAGS, 1));
    bag.Set(Narrow(PR_DISPLAY_NAME_A, "Bob"));
    EXPECT_EQ(bag.Size(), 2u);
    EXPECT_EQ(bag.Find(PR_DISPLAY_NAME_W), nullptr) << "replaced by the narrow value";
    // The next identifier up, with the same type, is not found either.
    EXPECT_EQ(bag.Find(PROP_TAG(PT_LONG, PROP_ID(PR_MESSAGE_FLAGS) + 1)), nullptr);

    ULONG count = 0;
    LPSPropValue values = nullptr;
    ASSERT_EQ(bag.GetProps(nullptr, 0, &count, &values), S_OK);
    EXPECT_EQ(DescribeAll(values, count),
              DescribeAll({Narrow(PR_DISPLAY_NAME_A, "Bob"), Long(PR_MESSAGE_FLAGS, 1)}));
    // GetProps hands back one buffer, which is freed here so the fixture's count matches.
    MAPIFreeBuffer(values);

    bag.Remove(PR_DISPLAY_NAME_W); // the identifier decides, not the type
    EXPECT_EQ(bag.Size(), 1u);
    EXPECT_EQ(bag.Find(PR_DISPLAY_NAME_A), nullptr);
}

struct RefusedRow {
    std::string name;
    SPropValue value;
};

class RefusedValues : public MapiBase, public testing::WithParamInterface<RefusedRow> {};

// A refused value must be rejected by all four entry points. Set throws Invalid, and SetPropsInto
// returns MAPI_E_INVALID_PARAMETER without applying even the valid first value. CopyToBuffer and
// Table::Create refuse as well and leave their out parameters null.
TEST_P(RefusedValues, AreRefusedEverywhereWithoutATrace) {
    const SPropValue values[] = {Long(PR_MESSAGE_FLAGS, 1), GetParam().value};
    PropertyBag bag;
    try {
        bag.Set(GetParam().value);
        ADD_FAILURE() << "Set accepted the value";
    } catch (const MailError& error) {
        EXPECT_EQ(error.Kind(), ErrorKind::Invalid);
    }
    LPSPropProblemArray problems = nullptr;
    EXPECT_EQ(SetPropsInto(bag, 2, const_cast<LPSPropValue>(values), &problems),
              MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(bag.Size(), 0u) << "nothing is set when one value is refused";

    LPSPropValue copy = nullptr;
    EXPECT_EQ(CopyToBuffer(2, values, &copy), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(copy, nullptr);
    LPMAPITABLE table = nullptr;
    // Each inner brace is one row, so the refused value sits alone in the second row.
    EXPECT_EQ(Table::Create({{values[0]}, {values[1]}}, &table), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(table, nullptr);
}

// The first three rows use type codes the layer does not accept. The last three have a supported
// type but a null pointer. Bytes of size 3 with no data are refused, while size 0 with null is
// accepted, as the bytes-of-size-0 row of GetProps shows.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedValues,
    testing::Values(RefusedRow{"multi-valued", Long(PROP_TAG(PT_MV_LONG, 0x6000), 0)},
                    RefusedRow{"object", Long(PROP_TAG(PT_OBJECT, 0x3701), 0)},
                    RefusedRow{"guid", Long(PROP_TAG(PT_CLSID, 0x6001), 0)},
                    RefusedRow{"null-wide-string", Wide(PR_SUBJECT_W, nullptr)},
                    RefusedRow{"null-narrow-string", Narrow(PR_DISPLAY_NAME_A, nullptr)},
                    RefusedRow{"bytes-without-data", Binary(PR_ENTRYID, nullptr, 3)}),
    RowName());

struct GetPropsRow {
    std::string name;
    // An empty vector asks for no values at all, which differs from nullopt.
    std::optional<std::vector<ULONG>> tags; // nullopt: all values
    std::vector<SPropValue> expected;
    HRESULT result;
};

const BYTE attachmentBytes[] = {0x00, 0xFF, 0x10};

// The values of the bag that every GetProps row reads, in the order they are set.
std::vector<SPropValue> BagValues() {
    // Includes an empty wide string and zero-size bytes with null data, which must be kept and
    // copied as they are.
    return {Wide(PR_SUBJECT_W, u"Hello"),    Wide(PR_BODY_W, u""),
            Binary(PR_ENTRYID, nullptr, 0),  Binary(PR_ATTACH_DATA_BIN, attachmentBytes, 3),
            Long(PR_MESSAGE_FLAGS, -7),      Boolean(PR_DELETE_AFTER_SUBMIT, true),
            Narrow(PR_DISPLAY_NAME_A, "Ann")};
}

class GetProps : public MapiBase, public testing::WithParamInterface<GetPropsRow> {};

TEST_P(GetProps, AnswersTheAskedValuesInOneBuffer) {
    const GetPropsRow& row = GetParam();
    ULONG count = 0;
    LPSPropValue values = nullptr;
    {
        PropertyBag bag;
        for (const SPropValue& value : BagValues()) {
            bag.Set(value);
        }
        if (row.tags) {
            // tags lives only in this branch and is freed right after the call.
            const Tags tags(*row.tags);
            EXPECT_EQ(bag.GetProps(tags.get(), 0, &count, &values), row.result);
        } else {
            EXPECT_EQ(bag.GetProps(nullptr, 0, &count, &values), row.result);
        }
    } // the answer must not point into the bag
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(DescribeAll(values, count), DescribeAll(row.expected));
    // The whole answer, strings and bytes included, must be one root freed by a single call;
    // anything else would be left over and counted by the fixture.
    EXPECT_EQ(MAPIFreeBuffer(values), 0u) << "one buffer, freed at once";
}

// A missing value, or a narrow tag asked of a wide value, gives MAPI_W_ERRORS_RETURNED with a
// Missing value in the asked place. An empty tag list still returns S_OK with a non-null buffer
// and a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, GetProps,
    testing::Values(
        GetPropsRow{"all-in-set-order", std::nullopt, BagValues(), S_OK},
        GetPropsRow{"some-in-asked-order",
                    std::vector<ULONG>{PR_DELETE_AFTER_SUBMIT, PR_ATTACH_DATA_BIN, PR_SUBJECT_W},
                    {Boolean(PR_DELETE_AFTER_SUBMIT, true),
                     Binary(PR_ATTACH_DATA_BIN, attachmentBytes, 3), Wide(PR_SUBJECT_W, u"Hello")},
                    S_OK},
        GetPropsRow{"missing-gives-an-error-value",
                    std::vector<ULONG>{PR_SUBJECT_W, PR_ACCESS, PR_MESSAGE_FLAGS},
                    {Wide(PR_SUBJECT_W, u"Hello"), Missing(PR_ACCESS), Long(PR_MESSAGE_FLAGS, -7)},
                    MAPI_W_ERRORS_RETURNED},
        GetPropsRow{"bytes-of-size-0",
                    std::vector<ULONG>{PR_ENTRYID},
                    {Binary(PR_ENTRYID, nullptr, 0)},
                    S_OK},
        GetPropsRow{"empty-string", std::vector<ULONG>{PR_BODY_W}, {Wide(PR_BODY_W, u"")}, S_OK},
        GetPropsRow{"narrow-asked-of-a-wide-value",
                    std::vector<ULONG>{PROP_TAG(PT_STRING8, PROP_ID(PR_SUBJECT_W))},
                    {Missing(PR_SUBJECT_W)},
                    MAPI_W_ERRORS_RETURNED},
        GetPropsRow{"no-tags", std::vector<ULONG>{}, {}, S_OK}),
    RowName());

TEST_F(MapiBase, GetPropsNeedsBothOutParameters) {
    PropertyBag bag;
    ULONG count = 0;
    LPSPropValue values = nullptr;
    // Both the count and the values out pointers are required, and SetPropsInto refuses null
    // values.
    EXPECT_EQ(bag.GetProps(nullptr, 0, nullptr, &values), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(bag.GetProps(nullptr, 0, &count, nullptr), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(SetPropsInto(bag, 1, nullptr, nullptr), MAPI_E_INVALID_PARAMETER);
}

TEST_F(MapiBase, SetPropsIntoSetsEveryValueAndReportsNoProblems) {
    const SPropValue values[] = {Wide(PR_SUBJECT_W, u"Hi"), Long(PR_MESSAGE_FLAGS, 2)};
    PropertyBag bag;
    // problems starts as a non-null dummy that is never dereferenced, so the check sees that
    // success writes null into it.
    auto problems = reinterpret_cast<LPSPropProblemArray>(&bag); // must be overwritten
    EXPECT_EQ(SetPropsInto(bag, 2, const_cast<LPSPropValue>(values), &problems), S_OK);
    EXPECT_EQ(problems, nullptr);
    ASSERT_NE(bag.Find(PR_SUBJECT_W), nullptr);
    ASSERT_NE(bag.Find(PR_MESSAGE_FLAGS), nullptr);
    EXPECT_EQ(bag.Find(PR_MESSAGE_FLAGS)->Value.l, 2);
}

// ---- Copies into buffers -------------------------------------------------------------

TEST_F(MapiBase, CopiesOwnTheirStringsAndBytes) {
    char16_t name[] = u"Ann";
    BYTE bytes[] = {4, 5};
    const SPropValue values[] = {Wide(PR_DISPLAY_NAME_W, name), Binary(PR_ENTRYID, bytes, 2),
                                 Long(PR_RECIPIENT_TYPE, 1)};
    const std::vector<std::string> expected = DescribeAll(values, 3);
    const std::size_t before = LiveBuffers();

    LPSPropValue alone = nullptr;
    ASSERT_EQ(CopyToBuffer(3, values, &alone), S_OK);
    // The array together with its strings and bytes sits under one root.
    EXPECT_EQ(LiveBuffers(), before + 1) << "one root holds the whole copy";

    // An address list whose entries' values are linked to the list itself.
    LPVOID list = nullptr;
    // CbNewADRLIST(2) sizes the list for two entries; the list is then the root that each entry's
    // values link to.
    ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(2)), &list), S_OK);
    auto* adrList = static_cast<LPADRLIST>(list);
    adrList->cEntries = 2;
    ADRENTRY* entries = adrList->aEntries;
    for (ULONG i = 0; i < 2; ++i) {
        entries[i] = ADRENTRY{0, 3, nullptr};
        // The copies link to list, so freeing list at the end frees both entries' values without
        // separate calls, and LiveBuffers stays unchanged.
        ASSERT_EQ(CopyLinked(3, values, list, &entries[i].rgPropVals), S_OK);
    }
    name[0] = u'X';
    bytes[0] = 0;

    EXPECT_EQ(DescribeAll(alone, 3), expected);
    EXPECT_EQ(DescribeAll(entries[0].rgPropVals, 3), expected);
    EXPECT_EQ(DescribeAll(entries[1].rgPropVals, 3), expected);
    LPSPropValue refused = alone;
    // alone + 1 points inside a block, not at a root, so CopyLinked refuses it and writes null
    // into refused, which starts non-null.
    EXPECT_EQ(CopyLinked(3, values, alone + 1, &refused), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(MAPIFreeBuffer(alone), 0u);
    EXPECT_EQ(MAPIFreeBuffer(list), 0u);
}

TEST_F(MapiBase, FreePadrlistFreesEntriesAllocatedOnTheirOwn) {
    LPVOID list = nullptr;
    // Here each entry's values get their own root from CopyToBuffer. FreePadrlist must free those
    // roots together with the list, since the fixture counts them, and it accepts null, as
    // FreeProws does.
    ASSERT_EQ(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(3)), &list), S_OK);
    auto* adrList = static_cast<LPADRLIST>(list);
    adrList->cEntries = 3;
    ADRENTRY* entries = adrList->aEntries;
    const char16_t* names[] = {u"Ann", u"Bob", u"Cy"};
    for (ULONG i = 0; i < 3; ++i) {
        const SPropValue values[] = {Wide(PR_DISPLAY_NAME_W, names[i]), Long(PR_RECIPIENT_TYPE, 1)};
        entries[i] = ADRENTRY{0, 2, nullptr};
        ASSERT_EQ(CopyToBuffer(2, values, &entries[i].rgPropVals), S_OK);
    }
    FreePadrlist(adrList);
    FreePadrlist(nullptr);
    FreeProws(nullptr);
}

// ---- Tables --------------------------------------------------------------------------

std::vector<std::vector<SPropValue>> ThreeRows() {
    // The rows differ in which values they hold and in their order, so the choice of columns and
    // any missing values show in the results.
    return {{Wide(PR_DISPLAY_NAME_W, u"Ann"), Long(PR_RESOURCE_TYPE, 1)},
            {Wide(PR_DISPLAY_NAME_W, u"Bob")},
            {Long(PR_RESOURCE_TYPE, 3), Wide(PR_DISPLAY_NAME_W, u"Cy")}};
}

// Every row of a row set, described.
std::vector<std::vector<std::string>> DescribeRows(const SRowSet& rows) {
    std::vector<std::vector<std::string>> texts;
    const SRow* row = rows.aRow;
    for (ULONG i = 0; i < rows.cRows; ++i) {
        texts.push_back(DescribeAll(row[i].lpProps, row[i].cValues));
    }
    return texts;
}

std::vector<std::vector<std::string>>
DescribeRows(const std::vector<std::vector<SPropValue>>& rows) {
    std::vector<std::vector<std::string>> texts;
    for (const std::vector<SPropValue>& row : rows) {
        texts.push_back(DescribeAll(row));
    }
    return texts;
}

// One reference to a table, released at the end of the test.
class TableReference {
public:
    // Holds the one reference Create hands out; a failed Create leaves table_ null, so nothing is
    // released.
    explicit TableReference(const std::vector<std::vector<SPropValue>>& rows) {
        EXPECT_EQ(Table::Create(rows, &table_), S_OK);
    }
    TableReference(const TableReference&) = delete;
    TableReference& operator=(const TableReference&) = delete;
    ~TableReference() {
        if (table_ != nullptr) {
            table_->Release();
        }
    }
    LPMAPITABLE operator->() const { return table_; }
    LPMAPITABLE get() const { return table_; }

private:
    LPMAPITABLE table_ = nullptr;
};

TEST_F(MapiBase, AllRowsComeInOrderWithTheChosenColumns) {
    const TableReference table(ThreeRows());
    const Tags columns({PR_DISPLAY_NAME_W, PR_RESOURCE_TYPE});
    LPSRowSet rows = nullptr;
    // Each row comes back with the columns in the order asked, and a row that lacks a value gets a
    // Missing value in that place.
    ASSERT_EQ(HrQueryAllRows(table.get(), columns.get(), nullptr, nullptr, 0, &rows), S_OK);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(DescribeRows(*rows),
              DescribeRows({{Wide(PR_DISPLAY_NAME_W, u"Ann"), Long(PR_RESOURCE_TYPE, 1)},
                            {Wide(PR_DISPLAY_NAME_W, u"Bob"), Missing(PR_RESOURCE_TYPE)},
                            {Wide(PR_DISPLAY_NAME_W, u"Cy"), Long(PR_RESOURCE_TYPE, 3)}}));
    FreeProws(rows);
}

TEST_F(MapiBase, RowsWithoutChosenColumnsAnswerAllTheirValues) {
    const TableReference table(ThreeRows());
    LPSRowSet rows = nullptr;
    // Without columns, each row gives its own values in its own order, including a different count
    // per row.
    ASSERT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, &rows), S_OK);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(DescribeRows(*rows), DescribeRows(ThreeRows()));
    FreeProws(rows);
}

struct RowsMaxRow {
    std::string name;
    std::size_t tableRows;
    LONG rowsMax;
    std::size_t expected;
};

class RowsMax : public MapiBase, public testing::WithParamInterface<RowsMaxRow> {};

TEST_P(RowsMax, LimitsTheRowsReadInTheirOrder) {
    const RowsMaxRow& row = GetParam();
    std::vector<std::vector<SPropValue>> values;
    for (std::size_t i = 0; i < row.tableRows; ++i) {
        // Row i holds i, so the comparison shows that the rows arrive in table order; cutting the
        // expectation to the first `expected` rows matches a limit.
        values.push_back({Long(PR_RESOURCE_TYPE, static_cast<LONG>(i))});
    }
    const TableReference table(values);
    LPSRowSet rows = nullptr;
    ASSERT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, row.rowsMax, &rows), S_OK);
    ASSERT_NE(rows, nullptr);
    values.resize(row.expected);
    EXPECT_EQ(DescribeRows(*rows), DescribeRows(values));
    FreeProws(rows);
}

// Tables longer than one query's worth of rows show that the parts are joined in order.
INSTANTIATE_TEST_SUITE_P(Table, RowsMax,
                         testing::Values(RowsMaxRow{"no-limit", 3, 0, 3},
                                         RowsMaxRow{"limit-below-the-rows", 3, 2, 2},
                                         RowsMaxRow{"limit-above-the-rows", 3, 5, 3},
                                         RowsMaxRow{"empty-table", 0, 0, 0},
                                         RowsMaxRow{"long-table", 300, 0, 300},
                                         RowsMaxRow{"long-table-limited", 300, 150, 150}),
                         RowName());

TEST_F(MapiBase, QueryRowsMovesThroughTheTableToAnEmptySet) {
    const TableReference table(ThreeRows());
    LPSRowSet rows = nullptr;
    // A row count of zero or below and a null out pointer are refused, and so is SetColumns with
    // null columns.
    EXPECT_EQ(table->QueryRows(0, 0, &rows), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(table->QueryRows(-1, 0, &rows), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(table->QueryRows(1, 0, nullptr), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(table->SetColumns(nullptr, 0), MAPI_E_INVALID_PARAMETER);

    const std::vector<std::vector<SPropValue>> all = ThreeRows();
    // Each query continues where the last one stopped: two rows, then the last one, then an empty
    // set with S_OK rather than an error.
    for (const auto& expected : {DescribeRows({all[0], all[1]}), DescribeRows({all[2]}),
                                 DescribeRows(std::vector<std::vector<SPropValue>>{})}) {
        rows = nullptr;
        ASSERT_EQ(table->QueryRows(2, 0, &rows), S_OK);
        ASSERT_NE(rows, nullptr);
        EXPECT_EQ(DescribeRows(*rows), expected);
        FreeProws(rows);
    }
}

TEST_F(MapiBase, QueryAllRowsRefusesWhatItCannotDo) {
    const TableReference table(ThreeRows());
    LPSRowSet rows = nullptr;
    int unused = 0;
    // Both point at an int and serve only as non-null markers. Either one makes HrQueryAllRows
    // answer MAPI_E_NO_SUPPORT and leave rows null.
    auto* restriction = reinterpret_cast<LPSRestriction>(&unused);
    auto* sortOrder = reinterpret_cast<LPSSortOrderSet>(&unused);
    EXPECT_EQ(HrQueryAllRows(table.get(), nullptr, restriction, nullptr, 0, &rows),
              MAPI_E_NO_SUPPORT);
    EXPECT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, sortOrder, 0, &rows),
              MAPI_E_NO_SUPPORT);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(HrQueryAllRows(nullptr, nullptr, nullptr, nullptr, 0, &rows),
              MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(HrQueryAllRows(table.get(), nullptr, nullptr, nullptr, 0, nullptr),
              MAPI_E_INVALID_PARAMETER);
}

// ---- One property --------------------------------------------------------------------

// An object whose properties are a bag; SetProps reports `refused` as a problem.
class BagObject final : public ComObject<IMAPIProp> {
public:
    explicit BagObject(ULONG refused = 0) : refused_(refused) {}

    HRESULT SaveChanges(ULONG) override { return S_OK; }
    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values) override {
        return properties_.GetProps(tags, flags, count, values);
    }
    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
        // Only a single-value call with the refused tag fails. The problem array is a MAPI buffer
        // that the caller must free, and S_OK is still returned, so the caller has to read the
        // problem's code.
        if (count == 1 && values[0].ulPropTag == refused_) {
            LPVOID buffer = nullptr;
            EXPECT_EQ(MAPIAllocateBuffer(sizeof(SPropProblemArray), &buffer), S_OK);
            *problems = static_cast<LPSPropProblemArray>(buffer);
            **problems = SPropProblemArray{1, {{0, refused_, MAPI_E_NO_SUPPORT}}};
            return S_OK;
        }
        return SetPropsInto(properties_, count, values, problems);
    }

private:
    ~BagObject() override = default;

    ULONG refused_;
    PropertyBag properties_;
};

TEST_F(MapiBase, OnePropertySetIsTheOneRead) {
    auto* object = new BagObject;
    SPropValue subject = Wide(PR_SUBJECT_W, u"Hi");
    // HrSetOneProp and HrGetOneProp go through the object's SetProps and GetProps; the value read
    // back is one buffer, freed with MAPIFreeBuffer.
    ASSERT_EQ(HrSetOneProp(object, &subject), S_OK);
    LPSPropValue value = nullptr;
    ASSERT_EQ(HrGetOneProp(object, PR_SUBJECT_W, &value), S_OK);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Describe(*value), Describe(subject));
    EXPECT_EQ(MAPIFreeBuffer(value), 0u);
    object->Release();
}

TEST_F(MapiBase, OnePropertyFailuresAnswerTheirCodeAndSayWhich) {
    auto* object = new BagObject(PR_MESSAGE_FLAGS);
    LPSPropValue value = nullptr;
    // A missing property gives MAPI_E_NOT_FOUND, not the warning GetProps gives, and leaves value
    // null. The published description must contain the asked tag in hex.
    EXPECT_EQ(HrGetOneProp(object, PR_SUBJECT_W, &value), MAPI_E_NOT_FOUND);
    EXPECT_EQ(value, nullptr);
    EXPECT_NE(TakeErrorInfo().description.find(u"0x0037001F"), std::u16string::npos);

    SPropValue flags = Long(PR_MESSAGE_FLAGS, 1);
    // SetProps returned S_OK, yet HrSetOneProp answers the problem's own code and publishes that
    // tag.
    EXPECT_EQ(HrSetOneProp(object, &flags), MAPI_E_NO_SUPPORT) << "the problem's code";
    EXPECT_NE(TakeErrorInfo().description.find(u"0x0E070003"), std::u16string::npos);

    EXPECT_EQ(HrGetOneProp(nullptr, PR_SUBJECT_W, &value), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(HrGetOneProp(object, PR_SUBJECT_W, nullptr), MAPI_E_INVALID_PARAMETER);
    EXPECT_EQ(HrSetOneProp(object, nullptr), MAPI_E_INVALID_PARAMETER);
    object->Release();
}

// ---- Error information ---------------------------------------------------------------

struct DescriptionRow {
    std::string name;
    std::string utf8;
    std::u16string expected;
};

class Descriptions : public MapiBase, public testing::WithParamInterface<DescriptionRow> {};

TEST_P(Descriptions, ArePublishedAsUtf16WithTheMailSystemAsSource) {
    // Fail returns the code it is given and publishes the UTF-8 text converted to UTF-16.
    EXPECT_EQ(Fail(MAPI_E_DISK_ERROR, GetParam().utf8), MAPI_E_DISK_ERROR);
    const Published published = TakeErrorInfo();
    EXPECT_EQ(published.found, S_OK);
    EXPECT_EQ(published.source, u"Postlane Mail");
    EXPECT_EQ(published.description, GetParam().expected);
}

// Each invalid byte and each sequence cut at the end becomes one U+FFFD, as the expected strings
// show. Empty text still publishes, with an empty description.
INSTANTIATE_TEST_SUITE_P(
    Table, Descriptions,
    testing::Values(
        DescriptionRow{"ascii", "The Outbox cannot be written.", u"The Outbox cannot be written."},
        DescriptionRow{"accented", "Z\xC3\xBCrich", u"Z\u00FCrich"},
        DescriptionRow{"beyond-the-basic-plane", "\xF0\x9F\x93\xA7 mail", u"\U0001F4E7 mail"},
        DescriptionRow{"invalid-byte",
                       "a\xFF"
                       "b",
                       u"a\uFFFDb"},
        DescriptionRow{"cut-sequence", "end \xC3", u"end \uFFFD"},
        DescriptionRow{"empty", "", u""}),
    RowName());

TEST_F(MapiBase, ClearErrorInfoLeavesNothingToFind) {
    // Clearing right after publishing leaves the slot empty, so the stale failure cannot be found.
    Fail(MAPI_E_NOT_FOUND, "stale");
    ClearErrorInfo();
    EXPECT_EQ(TakeErrorInfo().found, S_FALSE);
}

struct GuardRow {
    std::string name;
    std::function<HRESULT()> body;
    HRESULT code;
    std::u16string description;
};

class Guard : public MapiBase, public testing::WithParamInterface<GuardRow> {};

TEST_P(Guard, TurnsEachExceptionIntoItsCodeAndText) {
    // Guarded catches the exception, answers the code for its ErrorKind, and publishes the
    // exception's text.
    EXPECT_EQ(Guarded(GetParam().body), GetParam().code);
    const Published published = TakeErrorInfo();
    EXPECT_EQ(published.found, S_OK);
    EXPECT_EQ(published.description, GetParam().description);
}

template <class Exception>
std::function<HRESULT()> Throwing(Exception exception) {
    // The exception is captured by value and thrown as its own type on each call, so a MailError
    // reaches Guarded as a MailError.
    return [exception]() -> HRESULT { throw exception; };
}

// A std::runtime_error has no ErrorKind and maps to MAPI_E_CALL_FAILED with its text.
INSTANTIATE_TEST_SUITE_P(
    Table, Guard,
    testing::Values(GuardRow{"not-found",
                             Throwing(MailError(ErrorKind::NotFound, "No profile Work.")),
                             MAPI_E_NOT_FOUND, u"No profile Work."},
                    GuardRow{"ambiguous",
                             Throwing(MailError(ErrorKind::Ambiguous, "Ann is ambiguous.")),
                             MAPI_E_AMBIGUOUS_RECIP, u"Ann is ambiguous."},
                    GuardRow{"invalid", Throwing(MailError(ErrorKind::Invalid, "Bad address.")),
                             MAPI_E_INVALID_PARAMETER, u"Bad address."},
                    GuardRow{"storage", Throwing(MailError(ErrorKind::Storage, "Disk full.")),
                             MAPI_E_DISK_ERROR, u"Disk full."},
                    GuardRow{"other-exception", Throwing(std::runtime_error("Something broke.")),
                             MAPI_E_CALL_FAILED, u"Something broke."}),
    RowName());

TEST_F(MapiBase, GuardReportsMemoryExhaustionWithAText) {
    EXPECT_EQ(Guarded([]() -> HRESULT { throw std::bad_alloc(); }), MAPI_E_NOT_ENOUGH_MEMORY);
    const Published published = TakeErrorInfo();
    EXPECT_EQ(published.found, S_OK);
    // The text of std::bad_alloc is implementation-defined, so the test only requires that a
    // description is published and is not empty.
    EXPECT_FALSE(published.description.empty());
}

TEST_F(MapiBase, GuardPassesResultsAndForeignExceptionsThrough) {
    // A returned code, even a warning, passes through unchanged and publishes nothing.
    EXPECT_EQ(Guarded([] { return MAPI_W_ERRORS_RETURNED; }), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(TakeErrorInfo().found, S_FALSE) << "a result publishes nothing";
    // What is not a std::exception (a translated processor fault) belongs to the caller's
    // guard.
    struct Foreign {};
    EXPECT_THROW(Guarded([]() -> HRESULT { throw Foreign{}; }), Foreign);
}

} // namespace
} // namespace mailsystem::mapi
