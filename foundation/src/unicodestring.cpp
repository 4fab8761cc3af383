/*
 * Implements reference-counted text buffers for 16-bit and 8-bit characters: CBasicString holds
 * the buffer mechanics shared by both widths, and CUnicodeString and CAnsiString add text
 * operations, parsing, formatting and code page conversion. Each string points at a Data block
 * carrying a reference count, a length, a reserved byte size and NUL-terminated characters, and
 * empty strings share the block from EmptyData. Most writers first call GetBuffer, which gives a
 * private buffer with room for the requested length, and then record the final length with
 * SetLength or by setting the length field directly. Assign and Append keep text that points into
 * the string itself valid while its buffer is replaced.
 */
#include "unicodestring.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>

#include "alloc.h"
#include "charclasses.h"
#include "errors.h"
#include "platform/codepage.h"
#include "platform/memory.h"
#include "platform/modules.h"
#include "platform/resources.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"unicodestring";

// The largest block the pools serve; beyond it buffers grow by a fifth.
constexpr int64_t LargestPooledBlock = 128;

// CheckInvariants requires every block other than the shared empty one to report one of these
// reserved sizes, so a block reserved at 48 bytes fails, while 32 or any size above 128 passes.
bool IsPooledSize(int32_t allocSize) noexcept {
    return allocSize == 32 || allocSize == 64 || allocSize == 128 || allocSize > 128;
}

// std::towlower follows the current C locale, so the result of case folding can change with it.
char16_t ToLower(char16_t character) {
    const wint_t lower = std::towlower(static_cast<wint_t>(character));
    // A mapping out of the 16-bit range would need a surrogate pair; keep the unit instead.
    return lower <= 0xFFFF ? static_cast<char16_t>(lower) : character;
}

// The two placeholder pages are turned into the process's current ANSI or OEM page, so that
// CodePageTakesNoFlags judges the real page.
uint32_t ResolveCodePage(uint32_t codePage) {
    return codePage == CP_ACP ? GetACP() : codePage == CP_OEMCP ? GetOEMCP() : codePage;
}

// Precomposed characters, and failure rather than a guess on invalid input.
constexpr DWORD ToWideFlags = MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
// Both flag sets are used only for pages where CodePageTakesNoFlags is false; otherwise the
// conversions pass no flags.
constexpr DWORD ToNarrowFlags = WC_COMPOSITECHECK | WC_SEPCHARS;

// The text ends at its first NUL, as with a converted NUL-terminated source.
template <class Char>
int32_t LengthToFirstNul(const Char* text, int32_t length) {
    // Returns the index of the first NUL, or length when there is none; "ab\0c" with length 4
    // gives 2.
    return static_cast<int32_t>(std::find(text, text + length, Char{0}) - text);
}

} // namespace

// ---- CBasicString: the buffer mechanics shared by both widths ----

template <class Char, class Self>
auto CBasicString<Char, Self>::Allocate(int32_t length) -> Data* {
    // The byte count is worked out in 64 bits, so a length whose block would pass INT32_MAX bytes
    // raises a memory error instead of wrapping.
    const int64_t bytes = Data::BytesFor(length);
    if (length < 0 || bytes > INT32_MAX) {
        GenerateMemoryError();
    }
    // AllocString reports the size it really reserved, which may exceed the request; storing it as
    // allocSize lets GetBuffer and Assign later reuse the spare room in place.
    int32_t reserved = 0;
    auto* data = static_cast<Data*>(AllocString(static_cast<int32_t>(bytes), reserved));
    data->refCount = 1;
    data->length = length;
    data->allocSize = reserved;
    // Only the terminator is written; the characters before it are left for the caller to fill.
    data->Chars()[length] = 0;
    return data;
}

// The allocator is handed back the reserved size recorded at allocation, so allocSize must never
// be changed while the block lives.
template <class Char, class Self>
void CBasicString<Char, Self>::Free(Data* data) noexcept {
    FreeString(data, data->allocSize);
}

// A zero or negative length never allocates: it returns the shared empty block with one more
// reference, so text may then be null.
template <class Char, class Self>
auto CBasicString<Char, Self>::Copy(const Char* text, int32_t length) -> Data* {
    if (length <= 0) {
        Data* empty = EmptyData();
        empty->Ref();
        return empty;
    }
    Data* data = Allocate(length);
    std::memcpy(data->Chars(), text, static_cast<size_t>(length) * sizeof(Char));
    return data;
}

// A null pointer counts as an empty text, and a length above INT32_MAX raises a memory error.
template <class Char, class Self>
int32_t CBasicString<Char, Self>::LengthOf(const Char* text) {
    if (text == nullptr) {
        return 0;
    }
    const size_t length = std::char_traits<Char>::length(text);
    if (length > INT32_MAX) {
        GenerateMemoryError();
    }
    return static_cast<int32_t>(length);
}

template <class Char, class Self>
CBasicString<Char, Self>::CBasicString(const Char* text) : buffer_(Copy(text, LengthOf(text))) {}

// Where the assertion does nothing, a negative length still yields the empty string through Copy.
template <class Char, class Self>
CBasicString<Char, Self>::CBasicString(const Char* text, int32_t length)
    : buffer_(Copy(text, length)) {
    TOBJ_ASSERT(length >= 0);
}

template <class Char, class Self>
CBasicString<Char, Self>& CBasicString<Char, Self>::operator=(const Char* text) {
    Assign(text, LengthOf(text));
    return *this;
}

// At most maxLength characters are read and reading stops at the first NUL, so "abc\0xy" with a
// maxLength of 6 gives "abc"; a negative maxLength reads nothing.
template <class Char, class Self>
Self CBasicString<Char, Self>::FromFixedBuffer(const Char* text, int32_t maxLength) {
    const Char* end = std::find(text, text + std::max(maxLength, 0), Char{0});
    return Self(Copy(text, static_cast<int32_t>(end - text)), AdoptTag{});
}

template <class Char, class Self>
Char CBasicString<Char, Self>::operator[](int32_t index) const {
    // An index equal to the length is allowed and returns the terminator; any other index outside
    // the text asserts and returns NUL.
    const bool inside = index >= 0 && index <= buffer_->length;
    TOBJ_ASSERT(inside);
    return inside ? buffer_->Chars()[index] : Char{0};
}

// The one place that decides capacity (see the growth rule in stringbuffer.h).
template <class Char, class Self>
Char* CBasicString<Char, Self>::GetBuffer(int32_t length) {
    TOBJ_ASSERT(length >= 0);
    length = std::max(length, 0);
    const int64_t needed = Data::BytesFor(length);
    // Three cases: with enough room a new block is made only when NeedsDetach asks for one, so an
    // unshared buffer is written in place; a request above the largest pooled block grows by at
    // least a fifth; a smaller one asks for exactly the length and leaves the rounding to the
    // pool.
    if (buffer_->allocSize >= needed) {
        if (buffer_->NeedsDetach()) {
            Reallocate(length);
        }
    } else if (needed > LargestPooledBlock) {
        const int32_t current = buffer_->length;
        // With 100 characters held and 101 requested, the new block has room for max(101, 100 +
        // 20) = 120 characters, so a run of single appends does not reallocate each time.
        Reallocate(std::max(length, current + current / 5));
    } else {
        Reallocate(length);
    }
    // The stored length is left unchanged; callers such as FormatList and FromAnsi set it with
    // SetLength once their characters are written.
    buffer_->Chars()[length] = 0;
    return buffer_->Chars();
}

// Moves the contents into a private buffer of room for max(length, current length).
template <class Char, class Self>
void CBasicString<Char, Self>::Reallocate(int32_t length) {
    // Room never drops below the current length, and current + 1 characters are copied so the
    // terminator comes along; Release then drops only this string's reference to the old block,
    // leaving other sharers untouched.
    const int32_t current = buffer_->length;
    Data* data = Allocate(std::max(length, current));
    std::memcpy(data->Chars(), buffer_->Chars(), (static_cast<size_t>(current) + 1) * sizeof(Char));
    data->length = current;
    Release(buffer_);
    buffer_ = data;
}

template <class Char, class Self>
void CBasicString<Char, Self>::SetLength(int32_t length) {
    // A length past the capacity, or on a block other strings share, is asserted and otherwise
    // ignored, leaving the string as it was.
    const bool valid = length >= 0 && length <= buffer_->Capacity() && !buffer_->IsShared();
    TOBJ_ASSERT(valid);
    if (valid) {
        buffer_->length = length;
        buffer_->Chars()[length] = 0;
    }
}

template <class Char, class Self>
bool CBasicString<Char, Self>::PointsInto(const Char* text) const noexcept {
    const auto* first = reinterpret_cast<const std::byte*>(buffer_);
    const auto* candidate = reinterpret_cast<const std::byte*>(text);
    // std::less and std::less_equal give a total order even for pointers into unrelated blocks,
    // where plain comparison operators are unspecified.
    return std::less_equal<>()(first, candidate) &&
           std::less<>()(candidate, first + buffer_->allocSize);
}

template <class Char, class Self>
void CBasicString<Char, Self>::AppendGrowing(Char character) {
    const int32_t length = buffer_->length;
    // Going through GetBuffer gives the fifth-sized growth, which keeps repeated single-character
    // appends from copying the whole text each time.
    GetBuffer(length + 1)[length] = character;
    buffer_->length = length + 1;
}

template <class Char, class Self>
void CBasicString<Char, Self>::Append(const Char* text, int32_t length) {
    TOBJ_ASSERT(length >= 0);
    if (length <= 0) {
        return;
    }
    const int32_t current = buffer_->length;
    // The sum is checked in 64 bits before any buffer is touched, so an overflowing append raises
    // a memory error and leaves the string unchanged.
    if (static_cast<int64_t>(current) + length > INT32_MAX) {
        GenerateMemoryError();
    }
    // Text taken from this very buffer must outlive the reallocation; a second reference
    // makes GetBuffer copy instead of freeing it.
    const CBasicString keepAlive = PointsInto(text) ? *this : CBasicString();
    Char* characters = GetBuffer(current + length);
    std::memcpy(characters + current, text, static_cast<size_t>(length) * sizeof(Char));
    buffer_->length = current + length;
}

template <class Char, class Self>
Self& CBasicString<Char, Self>::operator+=(const Char* text) {
    // A null pointer appends nothing, since LengthOf reports zero for it.
    Append(text, LengthOf(text));
    return static_cast<Self&>(*this);
}

template <class Char, class Self>
void CBasicString<Char, Self>::Assign(const Char* text, int32_t length) {
    TOBJ_ASSERT(length >= 0);
    if (length <= 0) {
        Empty();
        return;
    }
    // The in-place path uses memmove because the text may lie inside this same buffer, as when
    // Trim passes its own characters shifted past the leading blanks.
    if (!buffer_->IsShared() && buffer_->allocSize >= Data::BytesFor(length)) {
        std::memmove(buffer_->Chars(), text, static_cast<size_t>(length) * sizeof(Char));
        buffer_->length = length;
        buffer_->Chars()[length] = 0;
        return;
    }
    // The copy is made before the old block is released, so text that points into that block is
    // read while it still exists.
    Data* data = Copy(text, length);
    Release(buffer_);
    buffer_ = data;
}

template <class Char, class Self>
void CBasicString<Char, Self>::Empty() noexcept {
    Data* empty = EmptyData();
    // Taking the reference on the empty block before releasing the old one keeps the count
    // balanced; a string that is already empty changes nothing.
    if (buffer_ != empty) {
        empty->Ref();
        Release(buffer_);
        buffer_ = empty;
    }
}

template <class Char, class Self>
Self CBasicString<Char, Self>::Mid(int32_t start, int32_t count) const {
    const int32_t length = buffer_->length;
    // Testing count against length - start rather than start + count avoids an int32 overflow;
    // with a length of 5, Mid(2) takes count 3 and returns characters 2 to 4.
    const bool valid = start >= 0 && start <= length && count >= 0 && count <= length - start;
    TOBJ_ASSERT(valid);
    if (!valid) {
        return Self();
    }
    return Self(Copy(buffer_->Chars() + start, count), AdoptTag{});
}

template <class Char, class Self>
Self CBasicString<Char, Self>::Mid(int32_t start) const {
    return Mid(start, buffer_->length - start);
}

template <class Char, class Self>
int CBasicString<Char, Self>::Compare(const Char* text) const noexcept {
    if (text == nullptr) {
        return IsEmpty() ? 0 : 1;
    }
    using Unsigned = std::make_unsigned_t<Char>;
    const Char* own = buffer_->Chars();
    for (;; ++own, ++text) {
        // Units are compared as unsigned, so in the 8-bit string bytes above 0x7F order after
        // ASCII; the loop ends at the first difference or the shared terminator, and a null text
        // equals only the empty string.
        const auto left = static_cast<Unsigned>(*own);
        const auto right = static_cast<Unsigned>(*text);
        if (left != right || left == 0) {
            return left < right ? -1 : (left > right ? 1 : 0);
        }
    }
}

template <class Char, class Self>
Self CBasicString<Char, Self>::Concatenate(const Char* left, int32_t leftLength, const Char* right,
                                           int32_t rightLength) {
    const int64_t total = static_cast<int64_t>(leftLength) + rightLength;
    if (total > INT32_MAX) {
        GenerateMemoryError();
    }
    // Two empty inputs give the empty string without allocating; otherwise Allocate has already
    // written the terminator after both parts.
    if (total == 0) {
        return Self();
    }
    Data* data = Allocate(static_cast<int32_t>(total));
    std::memcpy(data->Chars(), left, static_cast<size_t>(leftLength) * sizeof(Char));
    std::memcpy(data->Chars() + leftLength, right, static_cast<size_t>(rightLength) * sizeof(Char));
    return Self(data, AdoptTag{});
}

template <class Char, class Self>
bool CBasicString<Char, Self>::CheckInvariants() const noexcept {
    if (buffer_ == nullptr) {
        return false;
    }
    const Data& data = *buffer_;
    // The count is read through atomic_ref with acquire ordering, so a check made while other
    // threads copy or release the string reads a whole value.
    const int32_t count = std::atomic_ref<int32_t>(const_cast<int32_t&>(data.refCount))
                              .load(std::memory_order_acquire);
    if (count < 1) {
        return false;
    }
    if (buffer_ == EmptyData()) {
        // Its count starts at 2 so that it never drops to zero.
        return count >= 2 && data.length == 0 && data.allocSize == int32_t{sizeof(Char)} &&
               data.Chars()[0] == 0;
    }
    // A private block of length zero is valid here too, as after SetLength(0) on a buffer that
    // once held text.
    return data.length >= 0 && IsPooledSize(data.allocSize) &&
           data.allocSize >= Data::BytesFor(data.length) && data.Chars()[data.length] == 0;
}

// The explicit instantiations give other files both widths of the template without seeing its
// definitions.
template class CBasicString<char16_t, CUnicodeString>;
template class CBasicString<char, CAnsiString>;

// ---- CUnicodeString ----

void CUnicodeString::MakeLower() {
    const int32_t length = GetLength();
    if (length == 0) {
        return;
    }
    // GetBuffer makes the buffer private first, so lowering it in place never changes other
    // strings that shared the old block.
    char16_t* characters = GetBuffer(length);
    std::transform(characters, characters + length, characters, ToLower);
}

int32_t CUnicodeString::CountWhiteSpace(int32_t start) const {
    const int32_t length = GetLength();
    TOBJ_ASSERT(start >= 0 && start <= length);
    const char16_t* characters = GetString();
    // Clamping lets an out-of-range start count nothing where the assertion does nothing; "  ab"
    // from 0 gives 2.
    int32_t position = std::clamp(start, 0, length);
    while (position < length && IsWhiteSpace(characters[position])) {
        ++position;
    }
    return position - std::clamp(start, 0, length);
}

void CUnicodeString::TrimRight() {
    const char16_t* characters = GetString();
    int32_t end = GetLength();
    while (end > 0 && IsWhiteSpace(characters[end - 1])) {
        --end;
    }
    if (end != GetLength()) {
        // Assign with the string's own characters moves them in place when the buffer is private,
        // and copies before releasing when it is shared.
        Assign(characters, end);
    }
}

void CUnicodeString::Trim() {
    // Trimming the right first means an all-blank string is already empty when the leading run is
    // counted, and Assign then moves fewer characters.
    TrimRight();
    const int32_t leading = CountWhiteSpace(0);
    if (leading != 0) {
        Assign(GetString() + leading, GetLength() - leading);
    }
}

int CUnicodeString::CompareNoCase(const char16_t* text) const {
    return TObj::CompareNoCase(GetString(), text);
}

// The result is the difference of the first differing lowered units, not just -1, 0 or 1: "Abc"
// against "abd" gives 'c' - 'd' = -1, and "A" against "ab" gives 0 - 'b'.
int CompareNoCase(const char16_t* left, const char16_t* right) {
    for (;; ++left, ++right) {
        const char16_t l = ToLower(*left);
        const char16_t r = ToLower(*right);
        if (l != r || l == 0) {
            return static_cast<int>(l) - static_cast<int>(r);
        }
    }
}

CUnicodeString CUnicodeString::FormatList(const char16_t* format,
                                          std::span<const CFormatArgument> arguments) {
    // Starts with room for 256 characters and doubles it until the text fits.
    CUnicodeString result;
    for (int32_t room = 256;; room *= 2) {
        const int32_t written = FormatBounded(result.GetBuffer(room), room, format, arguments);
        // A negative count means the text did not fit in room characters, so the loop doubles the
        // room and tries again.
        if (written >= 0) {
            result.SetLength(written);
            return result;
        }
        // Stopping before room passes INT32_MAX / 4 keeps the next doubling, and its size in
        // bytes, inside int32.
        if (room > INT32_MAX / 4) {
            GenerateMemoryError();
        }
    }
}

CUnicodeString CUnicodeString::FromInteger(int32_t value, int32_t radix) {
    const bool validRadix = radix >= 2 && radix <= 36;
    TOBJ_ASSERT(validRadix);
    if (!validRadix) {
        radix = 10;
    }
    static constexpr char16_t Digits[] = u"0123456789abcdefghijklmnopqrstuvwxyz";
    // Only base ten shows a sign; other bases print the bit pattern as unsigned, so -1 in base 16
    // gives "ffffffff".
    const bool negative = radix == 10 && value < 0;
    // Negating in unsigned arithmetic handles INT32_MIN, giving 2147483648 without signed
    // overflow.
    uint32_t magnitude =
        negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Forty units exceed the 32 binary digits and sign of the longest result; digits are written
    // from the end backwards, so 255 in base 16 gives 'f', then 'f', then stops: "ff".
    char16_t scratch[40];
    char16_t* start = std::end(scratch);
    do {
        *--start = Digits[magnitude % static_cast<uint32_t>(radix)];
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    if (negative) {
        *--start = u'-';
    }
    return CUnicodeString(start, static_cast<int32_t>(std::end(scratch) - start));
}

CUnicodeString CUnicodeString::FromHex(uint32_t value) {
    // The cast only keeps the bits: base 16 prints them unsigned, so 0xFFFFFFFF gives "ffffffff",
    // lower case, with no prefix or padding.
    return FromInteger(static_cast<int32_t>(value), 16);
}

CUnicodeString CUnicodeString::FromBool(bool value) {
    return value ? CUnicodeString(u"true") : CUnicodeString(u"false");
}

bool CUnicodeString::ParseBool(const CUnicodeString& text, bool& value) {
    struct CWord {
        const char16_t* text;
        bool value;
    };
    static constexpr CWord Words[] = {{u"true", true}, {u"on", true},     {u"yes", true},
                                      {u"1", true},    {u"false", false}, {u"off", false},
                                      {u"no", false},  {u"0", false}};
    // The caller's text is left untouched; " YES " trims to "YES" and matches "yes" without regard
    // to case, and value changes only on a match.
    CUnicodeString trimmed = text;
    trimmed.Trim();
    for (const CWord& word : Words) {
        if (trimmed.CompareNoCase(word.text) == 0) {
            value = word.value;
            return true;
        }
    }
    return false;
}

bool CUnicodeString::ParseInteger(const char16_t* text, int32_t length, int32_t& value) {
    int32_t position = 0;
    while (position < length && IsWhiteSpace(text[position])) {
        ++position;
    }
    const bool negative = position < length && text[position] == u'-';
    if (position < length && (text[position] == u'-' || text[position] == u'+')) {
        ++position;
    }
    const int32_t firstDigit = position;
    int64_t magnitude = 0;
    for (; position < length && IsDigit(text[position]); ++position) {
        magnitude = magnitude * 10 + (text[position] - u'0');
        // Up to INT32_MAX + 1 is accepted so that "-2147483648" parses; stopping here also keeps a
        // long run of digits from overflowing the 64-bit sum.
        if (magnitude > int64_t{INT32_MAX} + 1) {
            return false;
        }
    }
    const bool hasDigits = position > firstDigit;
    while (position < length && IsWhiteSpace(text[position])) {
        ++position;
    }
    const int64_t result = negative ? -magnitude : magnitude;
    // Rejects a text with no digits, such as "+" or blanks, anything left after the trailing
    // blanks, such as "12 3", and "2147483648"; value is written only on success.
    if (!hasDigits || position != length || result > INT32_MAX) {
        return false;
    }
    value = static_cast<int32_t>(result);
    return true;
}

CUnicodeString CUnicodeString::DescribeAddress(const void* address) {
    CUnicodeString text = Format(u"0x%08X", address);
    MEMORY_BASIC_INFORMATION region{};
    // Only committed memory is looked up; for an address inside a loaded image the allocation base
    // is the module's base, which the platform accepts as its handle.
    if (VirtualQuery(address, &region, sizeof(region)) != sizeof(region) ||
        region.State != MEM_COMMIT) {
        return text;
    }
    constexpr DWORD PathRoom = MAX_PATH + 1;
    char16_t path[PathRoom];
    const DWORD length =
        GetModuleFileNameW(static_cast<HMODULE>(region.AllocationBase), path, PathRoom);
    if (length == 0) {
        return text;
    }
    // The length reported by GetModuleFileNameW bounds the read, so a cut path still yields a text
    // ending at its last copied character.
    return text + u" (" + FromFixedBuffer(path, static_cast<int32_t>(length)) + u")";
}

bool CUnicodeString::LoadString(HMODULE module, uint32_t id) {
    TOBJ_ASSERT(module != nullptr);
    if (module == nullptr) {
        Empty();
        return false;
    }
    // A text that fills the buffer may have been cut: try again with twice the room.
    for (int32_t limit = 127;; limit *= 2) {
        if (limit > INT32_MAX / 4) {
            GenerateMemoryError();
        }
        const int loaded = LoadStringW(module, id, GetBuffer(limit), limit);
        TOBJ_ASSERT(loaded >= 0 && loaded < 2 * limit);
        // Zero means the resource was not found or is empty; the string is left empty and the call
        // reports failure.
        if (loaded <= 0) {
            SetLength(0);
            return false;
        }
        if (loaded < limit - 1) {
            SetLength(loaded);
            return true;
        }
    }
}

CUnicodeString CUnicodeString::FromAnsi(const CAnsiString& text, uint32_t codePage) {
    // The stored length is passed, so characters after an embedded NUL still reach the conversion,
    // though the result is cut at the first NUL.
    return FromAnsi(text.GetString(), text.GetLength(), codePage);
}

CUnicodeString CUnicodeString::FromAnsi(const char* text, uint32_t codePage) {
    // A null pointer converts as an empty text.
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    if (length > INT32_MAX) {
        GenerateMemoryError();
    }
    return FromAnsi(text, static_cast<int32_t>(length), codePage);
}

// Any failure, invalid input included, gives the empty string: never a partial text.
CUnicodeString CUnicodeString::FromAnsi(const char* text, int32_t length, uint32_t codePage) {
    if (length <= 0) {
        return CUnicodeString();
    }
    const uint32_t page = ResolveCodePage(codePage);
    const DWORD flags = CodePageTakesNoFlags(page) ? 0 : ToWideFlags;
    // The first call, with no output buffer, returns the number of characters needed; zero means
    // the input cannot be converted with these flags.
    const int needed = MultiByteToWideChar(page, flags, text, length, nullptr, 0);
    if (needed <= 0) {
        return CUnicodeString();
    }
    CUnicodeString result;
    // The buffer is a fresh one with room for needed characters, and SetLength below records how
    // many were really written.
    char16_t* characters = result.GetBuffer(needed);
    const int written = MultiByteToWideChar(page, flags, text, length, characters, needed);
    if (written <= 0) {
        return CUnicodeString();
    }
    // The length is passed explicitly, so the output has no terminator of its own; a NUL inside
    // the input still appears in it, and the text is cut there.
    result.SetLength(LengthToFirstNul(characters, written));
    return result;
}

// ---- CAnsiString ----

CAnsiString CAnsiString::FromUnicode(const CUnicodeString& text, uint32_t codePage) {
    const int32_t length = text.GetLength();
    if (length == 0) {
        return CAnsiString();
    }
    const uint32_t page = ResolveCodePage(codePage);
    const DWORD flags = CodePageTakesNoFlags(page) ? 0 : ToNarrowFlags;
    // As in FromAnsi, the sizing call comes first; the two null arguments ask for no default
    // character and no report of whether one was used.
    const int needed =
        WideCharToMultiByte(page, flags, text.GetString(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return CAnsiString();
    }
    CAnsiString result;
    char* bytes = result.GetBuffer(needed);
    const int written =
        WideCharToMultiByte(page, flags, text.GetString(), length, bytes, needed, nullptr, nullptr);
    if (written <= 0) {
        return CAnsiString();
    }
    result.SetLength(LengthToFirstNul(bytes, written));
    return result;
}

CAnsiString CAnsiString::FromUnsigned(uint32_t value) {
    // A 32-bit value needs at most ten decimal digits; the do loop writes at least one, so 0 gives
    // "0".
    char scratch[40];
    char* start = std::end(scratch);
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return CAnsiString(start, static_cast<int32_t>(std::end(scratch) - start));
}

} // namespace TObj
