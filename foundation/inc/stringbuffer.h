// The shared, copy-on-write buffer behind the library's strings and the operations that
// both character widths have in common.
//
// A string is one pointer to a buffer that copies share:
//
//     offset  0  reference count   int32, changed only atomically
//             4  length            int32, characters without the terminator
//             8  allocation size   int32, the bytes the string allocator reserved
//            12  characters        length code units, then one NUL
//
// so n characters need n*2 + 14 bytes (UTF-16) or n + 13 (8-bit). The string allocator
// pools blocks of 32, 64 and 128 bytes and serves larger ones exactly; a UTF-16 buffer
// leaves the pools after 9, 25 and 57 characters.
//
// Copies share a buffer; a change first makes it private (copy on write). All empty
// strings of a width share one static buffer whose count starts at 2, so it never drops
// to zero and is never freed, and whose allocation size (one character) is too small for
// any write, so writing to an empty string always allocates.
//
// Growth is decided in one place, GetBuffer: a write of n characters that does not fit
// gets an exact buffer while it stays within the pools (the allocator rounds it up to the
// block size), and beyond them room for max(n, L + L/5), L being the current length. A
// long string appended to one character at a time is so copied only when a fifth of its
// length has been used up. Buffers never shrink.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>

namespace TObj {

template <class Char>
struct CStringData {
    int32_t refCount;
    int32_t length;
    int32_t allocSize;

    static constexpr int32_t HeaderSize = 12;
    // The bytes a buffer of length characters needs, terminator included.
    static constexpr int64_t BytesFor(int64_t length) noexcept {
        return HeaderSize + (length + 1) * static_cast<int64_t>(sizeof(Char));
    }

    Char* Chars() noexcept {
        return reinterpret_cast<Char*>(reinterpret_cast<std::byte*>(this) + HeaderSize);
    }
    const Char* Chars() const noexcept {
        return reinterpret_cast<const Char*>(reinterpret_cast<const std::byte*>(this) + HeaderSize);
    }
    // Characters that fit without reallocating (0 for the shared empty buffer).
    int32_t Capacity() const noexcept {
        return allocSize < BytesFor(0)
                   ? 0
                   : static_cast<int32_t>((allocSize - HeaderSize) / int32_t{sizeof(Char)} - 1);
    }

    void Ref() noexcept {
        std::atomic_ref<int32_t>(refCount).fetch_add(1, std::memory_order_relaxed);
    }
    // Drops a reference; false when it was the last and the buffer must be freed.
    bool Deref() noexcept {
        return std::atomic_ref<int32_t>(refCount).fetch_sub(1, std::memory_order_acq_rel) > 1;
    }
    // Acquire pairs with the release of other owners, so their reads of the characters are
    // over before this owner writes in place.
    bool IsShared() const noexcept {
        return std::atomic_ref<int32_t>(const_cast<int32_t&>(refCount))
                   .load(std::memory_order_acquire) != 1;
    }
    bool NeedsDetach() const noexcept { return IsShared(); }
};

template <class Char>
struct CEmptyStringData {
    CStringData<Char> header;
    Char terminator;
};

// The one empty buffer of each width, ready before any static initialiser runs.
template <class Char>
inline constinit CEmptyStringData<Char> SharedEmptyString{
    {2, 0, static_cast<int32_t>(sizeof(Char))}, 0};

// The operations common to both widths. Self is the string class built on it, so that
// results come back as that class.
template <class Char, class Self>
class CBasicString {
public:
    using Data = CStringData<Char>;

    CBasicString() noexcept : buffer_(EmptyData()) { buffer_->Ref(); }
    // A NUL-terminated text; null gives the empty string.
    CBasicString(const Char* text);
    // length characters of text; the copy is terminated whatever follows them.
    CBasicString(const Char* text, int32_t length);
    CBasicString(const CBasicString& other) noexcept : buffer_(other.buffer_) { buffer_->Ref(); }
    CBasicString(CBasicString&& other) noexcept : buffer_(other.buffer_) {
        other.buffer_ = EmptyData();
        other.buffer_->Ref();
    }
    ~CBasicString() { Release(buffer_); }

    CBasicString& operator=(const CBasicString& other) noexcept {
        other.buffer_->Ref();
        Release(buffer_);
        buffer_ = other.buffer_;
        return *this;
    }
    CBasicString& operator=(CBasicString&& other) noexcept {
        Data* taken = other.buffer_;
        other.buffer_ = buffer_;
        buffer_ = taken;
        return *this;
    }
    CBasicString& operator=(const Char* text);

    // A fixed-size buffer filled by a system call: at most maxLength characters, cut at
    // the first NUL.
    static Self FromFixedBuffer(const Char* text, int32_t maxLength);

    int32_t GetLength() const noexcept { return buffer_->length; }
    bool IsEmpty() const noexcept { return buffer_->length == 0; }
    // The characters, always NUL-terminated.
    const Char* GetString() const noexcept { return buffer_->Chars(); }
    // index may be the length, which reads the terminator.
    Char operator[](int32_t index) const;

    // A private, writable buffer of at least length characters plus the terminator, with a
    // NUL written at index length; the caller then sets the length with SetLength.
    Char* GetBuffer(int32_t length);
    // Ends a write through GetBuffer: length characters, terminated.
    void SetLength(int32_t length);

    // The common case, a private buffer with room, stays inline and writes in place.
    void Append(Char character) {
        Data* data = buffer_;
        const int32_t length = data->length;
        if (length >= data->Capacity() || data->NeedsDetach()) {
            AppendGrowing(character);
            return;
        }
        Char* characters = data->Chars();
        characters[length] = character;
        characters[length + 1] = 0;
        data->length = length + 1;
    }
    void Append(const Char* text, int32_t length);
    void Append(const CBasicString& text) { Append(text.GetString(), text.GetLength()); }
    Self& operator+=(Char character) {
        Append(character);
        return static_cast<Self&>(*this);
    }
    Self& operator+=(const CBasicString& text) {
        Append(text);
        return static_cast<Self&>(*this);
    }
    Self& operator+=(const Char* text);

    // Replaces the contents: in place when the buffer is private and large enough,
    // otherwise in an exact new buffer. text may point into this string.
    void Assign(const Char* text, int32_t length);
    // Back to the shared empty buffer.
    void Empty() noexcept;

    // count characters from start; both must stay within the string.
    Self Mid(int32_t start, int32_t count) const;
    Self Mid(int32_t start) const;

    // Ordinal comparison by code unit: negative, zero or positive.
    int Compare(const Char* text) const noexcept;
    int Compare(const CBasicString& text) const noexcept { return Compare(text.GetString()); }

    // Inspection for tests, diagnostics and benchmarks.
    int32_t GetCapacity() const noexcept { return buffer_->Capacity(); }
    int32_t GetAllocationSize() const noexcept { return buffer_->allocSize; }
    bool IsShared() const noexcept { return buffer_->IsShared(); }
    bool SharesBufferWith(const CBasicString& other) const noexcept {
        return buffer_ == other.buffer_;
    }
    // Whether the buffer's header agrees with itself and with the allocator's size classes.
    bool CheckInvariants() const noexcept;

    friend Self operator+(const Self& left, const Self& right) {
        return Concatenate(left.GetString(), left.GetLength(), right.GetString(),
                           right.GetLength());
    }
    friend Self operator+(const Self& left, const Char* right) {
        return Concatenate(left.GetString(), left.GetLength(), right, LengthOf(right));
    }
    friend Self operator+(const Char* left, const Self& right) {
        return Concatenate(left, LengthOf(left), right.GetString(), right.GetLength());
    }
    friend Self operator+(const Self& left, Char right) {
        return Concatenate(left.GetString(), left.GetLength(), &right, 1);
    }
    friend bool operator==(const Self& left, const Self& right) noexcept {
        return left.buffer_ == right.buffer_ || left.Compare(right) == 0;
    }
    friend bool operator==(const Self& left, const Char* right) noexcept {
        return left.Compare(right) == 0;
    }
    friend std::strong_ordering operator<=>(const Self& left, const Self& right) noexcept {
        return left.Compare(right) <=> 0;
    }

protected:
    struct AdoptTag {};
    // Takes over a buffer that already counts this handle.
    CBasicString(Data* adopted, AdoptTag) noexcept : buffer_(adopted) {}

    static Data* EmptyData() noexcept { return &SharedEmptyString<Char>.header; }
    static int32_t LengthOf(const Char* text);
    static Self Concatenate(const Char* left, int32_t leftLength, const Char* right,
                            int32_t rightLength);
    static void Release(Data* data) noexcept {
        if (!data->Deref()) {
            Free(data);
        }
    }

private:
    static Data* Allocate(int32_t length);
    static Data* Copy(const Char* text, int32_t length);
    static void Free(Data* data) noexcept;
    bool PointsInto(const Char* text) const noexcept;
    void Reallocate(int32_t length);
    void AppendGrowing(Char character);

    Data* buffer_;
};

static_assert(sizeof(CStringData<char16_t>) == 12);
static_assert(offsetof(CEmptyStringData<char16_t>, terminator) == 12);
static_assert(offsetof(CEmptyStringData<char>, terminator) == 12);

} // namespace TObj
