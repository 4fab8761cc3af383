#include "platform/codepage.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "codeset.h"
#include "platform/errors.h"

namespace {

static_assert(std::endian::native == std::endian::little,
              "UTF-16LE from iconv is copied straight into char16_t");

constexpr char16_t ReplacementCharacter = 0xFFFD;
// Size of the stack buffer each iconv call writes into; a full buffer (E2BIG) just starts another
// round, so it limits no input length.
constexpr size_t ChunkBytes = 4096;

// Among the pages that take no flags, only these two accept the invalid-characters flag.
bool TakesInvalidFlag(UINT codePage) {
    return codePage == CP_UTF8 || codePage == 54936;
}

bool IsUnicodeEncoding(UINT codePage) {
    return codePage == CP_UTF8 || codePage == CP_UTF7;
}

// All four pseudo pages become ProcessCodePage, because GetACP and GetOEMCP both return it.
UINT Resolve(UINT codePage) {
    switch (codePage) {
    case CP_ACP:
    case CP_MACCP:
    case CP_THREAD_ACP:
        return GetACP();
    case CP_OEMCP:
        return GetOEMCP();
    default:
        return codePage;
    }
}

// Returns 0 so that a caller can write `return Fail(...)` and report failure as a zero length.
int Fail(DWORD error) {
    SetLastError(error);
    return 0;
}

// Owns one iconv conversion descriptor.
class Converter {
public:
    Converter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Converter() {
        if (IsOpen()) {
            iconv_close(handle_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // Converts [in, in + inLeft) and then ends the output in the initial shift state,
    // appending everything to `out`. Returns 0 when all was converted, or the errno that
    // stopped it (EILSEQ, EINVAL) with `in` at the offending input.
    template <class Output>
    int Run(const char*& in, size_t& inLeft, Output& out) {
        char chunk[ChunkBytes];
        // Once the input is used up, iconv is called with null input to write the bytes that
        // return the output to its initial shift state.
        bool flushing = false;
        for (;;) {
            char* outPtr = chunk;
            size_t outLeft = sizeof chunk;
            char* inPtr = const_cast<char*>(in);
            const size_t result = flushing ? iconv(handle_, nullptr, nullptr, &outPtr, &outLeft)
                                           : iconv(handle_, &inPtr, &inLeft, &outPtr, &outLeft);
            // errno is read before Append runs, because Append's allocation could change it.
            const int error = result == static_cast<size_t>(-1) ? errno : 0;
            in = inPtr;
            // Output from every call is kept, also from one that stopped on an error.
            Append(out, chunk, static_cast<size_t>(outPtr - chunk));
            if (error == E2BIG) {
                continue;
            }
            // Ends on EILSEQ or EINVAL, or after a completed flush.
            if (error != 0 || flushing) {
                return error;
            }
            flushing = true;
        }
    }

    // Forgets any shift state after an error, so conversion can go on after it.
    void Reset() { iconv(handle_, nullptr, nullptr, nullptr, nullptr); }

private:
    // The output is UTF-16LE, so count / 2 units are added and the bytes copied unchanged; the
    // static_assert above makes that byte order match char16_t.
    static void Append(std::u16string& out, const char* bytes, size_t count) {
        const size_t old = out.size();
        out.resize(old + count / 2);
        std::memcpy(out.data() + old, bytes, count);
    }
    static void Append(std::string& out, const char* bytes, size_t count) {
        out.append(bytes, count);
    }

    iconv_t handle_;
};

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Length in units of the character at `units[index]`: 2 for a surrogate pair, 1 for
// anything else; `lone` tells whether it is a surrogate without its partner.
size_t CharacterAt(const char16_t* units, size_t count, size_t index, bool& lone) {
    // For D83D DE00 at index 0 this returns 2 with lone false; for DC00 alone, or D800 as the last
    // unit, it returns 1 with lone true.
    const char16_t unit = units[index];
    if (IsHighSurrogate(unit) && index + 1 < count && IsLowSurrogate(units[index + 1])) {
        lone = false;
        return 2;
    }
    lone = IsHighSurrogate(unit) || IsLowSurrogate(unit);
    return 1;
}

// Decodes bytes; false when input is invalid and `failOnInvalid` is set.
bool Decode(Converter& converter, const char* bytes, size_t length, bool failOnInvalid,
            std::u16string& out) {
    // UTF-8 bytes "A", FF, "B" decode to "A", U+FFFD, "B": iconv stops at FF, one byte is skipped,
    // the shift state is reset and conversion goes on.
    const char* in = bytes;
    size_t inLeft = length;
    while (converter.Run(in, inLeft, out) != 0) {
        // With nothing left to skip (an error during the flush), no progress is possible.
        if (failOnInvalid || inLeft == 0) {
            return false;
        }
        out.push_back(ReplacementCharacter);
        ++in;
        --inLeft;
        converter.Reset();
    }
    return true;
}

struct EncodeOptions {
    bool failOnInvalid;
    bool unicodeTarget;
    bool tagsUnmapped; // see IsTagCharacterAt
    // Always exactly one byte, built at the call site.
    std::string defaultCharacter;
};

// iconv's byte encodings (all but GB18030, which holds every character) skip the Unicode
// language-tag characters U+E0000 to U+E007F without a word. They are characters the code
// page lacks like any other, so they must become the default character instead.
bool IsTagCharacterAt(const char16_t* units, size_t count, size_t index) {
    // The pair DB40 followed by DC00 to DC7F encodes U+E0000 to U+E007F; U+E0041, for example, is
    // DB40 DC41.
    return units[index] == 0xDB40 && index + 1 < count && units[index + 1] >= 0xDC00 &&
           units[index + 1] <= 0xDC7F;
}

// Appends the stand-in for a character the target cannot take: U+FFFD for the Unicode
// encodings, the default character for everything else.
void AppendStandIn(Converter& converter, const EncodeOptions& options, std::string& out,
                   bool& usedDefault) {
    if (options.unicodeTarget) {
        const char16_t standIn = ReplacementCharacter;
        const auto* in = reinterpret_cast<const char*>(&standIn);
        size_t inLeft = sizeof standIn;
        converter.Run(in, inLeft, out);
        return;
    }
    out += options.defaultCharacter;
    usedDefault = true;
}

bool EncodeRun(Converter& converter, const char16_t* units, size_t count,
               const EncodeOptions& options, std::string& out, bool& usedDefault) {
    const auto* start = reinterpret_cast<const char*>(units);
    const char* in = start;
    size_t inLeft = count * sizeof(char16_t);
    while (converter.Run(in, inLeft, out) != 0) {
        bool lone = false;
        // Byte offset of the stop, turned into a unit index for CharacterAt.
        const size_t index = static_cast<size_t>(in - start) / sizeof(char16_t);
        const size_t width = CharacterAt(units, count, index, lone);
        if ((lone && options.failOnInvalid) || inLeft == 0) {
            return false;
        }
        converter.Reset();
        AppendStandIn(converter, options, out, usedDefault);
        in += width * sizeof(char16_t);
        inLeft -= width * sizeof(char16_t);
    }
    return true;
}

bool Encode(Converter& converter, const char16_t* units, size_t count, const EncodeOptions& options,
            std::string& out, bool& usedDefault) {
    size_t start = 0;
    for (size_t i = 0; options.tagsUnmapped && i < count; ++i) {
        if (IsTagCharacterAt(units, count, i)) {
            if (!EncodeRun(converter, units + start, i - start, options, out, usedDefault)) {
                return false;
            }
            AppendStandIn(converter, options, out, usedDefault);
            ++i; // the low half of the pair
            start = i + 1;
        }
    }
    return EncodeRun(converter, units + start, count - start, options, out, usedDefault);
}

// sourceLength -1 means NUL-terminated and other negatives and 0 are refused; targetLength 0 asks
// for the size and allows a null target; source and target may not be the same pointer.
bool ValidBuffers(const void* source, int sourceLength, const void* target, int targetLength) {
    return source != nullptr && sourceLength != 0 && sourceLength >= -1 && targetLength >= 0 &&
           (targetLength == 0 || target != nullptr) && source != target;
}

template <class Unit>
int Deliver(const std::basic_string<Unit>& result, Unit* target, int targetLength) {
    // A length beyond INT_MAX cannot be returned, so it fails even for a size query.
    if (result.size() > static_cast<size_t>(INT_MAX)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    const int needed = static_cast<int>(result.size());
    if (targetLength == 0) {
        return needed;
    }
    // Lengths are in units of the target: bytes for multibyte text, char16_t for UTF-16.
    if (needed > targetLength) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(target, result.data(), result.size() * sizeof(Unit));
    return needed;
}

// Pages without flags accept at most the invalid-characters flag; the others accept the four known
// flags, except MB_PRECOMPOSED together with MB_COMPOSITE.
bool ValidMultiByteFlags(UINT codePage, DWORD flags) {
    if (CodePageTakesNoFlags(codePage)) {
        const DWORD allowed = TakesInvalidFlag(codePage) ? MB_ERR_INVALID_CHARS : 0;
        return (flags & ~allowed) == 0;
    }
    const DWORD known = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    const bool both = (flags & MB_PRECOMPOSED) != 0 && (flags & MB_COMPOSITE) != 0;
    return (flags & ~known) == 0 && !both;
}

bool ValidWideCharFlags(UINT codePage, DWORD flags) {
    if (CodePageTakesNoFlags(codePage)) {
        const DWORD allowed = TakesInvalidFlag(codePage) ? WC_ERR_INVALID_CHARS : 0;
        return (flags & ~allowed) == 0;
    }
    const DWORD known =
        WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_COMPOSITECHECK | WC_NO_BEST_FIT_CHARS;
    return (flags & ~known) == 0;
}

template <class Unit>
size_t LengthOf(const Unit* text, int length) {
    // With -1 the count includes the terminator, so the NUL is converted and counted too: "ab"
    // gives 3.
    if (length != -1) {
        return static_cast<size_t>(length);
    }
    size_t count = 0;
    while (text[count] != 0) {
        ++count;
    }
    return count + 1;
}

UINT ProcessCodePage() {
    // Computed on first use only; later changes to the environment are not seen.
    static const UINT codePage = CodePageOfEnvironment();
    return codePage;
}

} // namespace

extern "C" {

UINT GetACP() {
    return ProcessCodePage();
}

UINT GetOEMCP() {
    return ProcessCodePage();
}

UINT GetConsoleOutputCP() {
    return ProcessCodePage();
}

UINT GetConsoleCP() {
    return ProcessCodePage();
}

// The code page is taken as given, without mapping the pseudo pages first.
BOOL IsValidCodePage(UINT codePage) {
    return IconvNameOfCodePage(codePage) != nullptr ? TRUE : FALSE;
}

BOOL CodePageTakesNoFlags(UINT codePage) {
    switch (codePage) {
    case CP_SYMBOL:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
    case 50229:
    case 52936:
    case 54936:
    case CP_UTF7:
    case CP_UTF8:
        return TRUE;
    default:
        return codePage >= 57002 && codePage <= 57011 ? TRUE : FALSE;
    }
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceLength, LPWSTR target,
                        int targetLength) {
    // Resolving comes first, so the name lookup and the flag rules apply to the actual page.
    codePage = Resolve(codePage);
    const char* name = IconvNameOfCodePage(codePage);
    if (name == nullptr || !ValidBuffers(source, sourceLength, target, targetLength)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!ValidMultiByteFlags(codePage, flags)) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    Converter converter("UTF-16LE", name);
    if (!converter.IsOpen()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::u16string result;
    const bool failOnInvalid = (flags & MB_ERR_INVALID_CHARS) != 0;
    if (!Decode(converter, source, LengthOf(source, sourceLength), failOnInvalid, result)) {
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    return Deliver(result, target, targetLength);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceLength, LPSTR target,
                        int targetLength, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
    codePage = Resolve(codePage);
    const char* name = IconvNameOfCodePage(codePage);
    const bool unicodeTarget = IsUnicodeEncoding(codePage);
    // Passing either pointer counts as giving a default.
    const bool defaultGiven = defaultChar != nullptr || usedDefaultChar != nullptr;
    if (name == nullptr || !ValidBuffers(source, sourceLength, target, targetLength) ||
        (unicodeTarget && defaultGiven)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (!ValidWideCharFlags(codePage, flags)) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    Converter converter(name, "UTF-16LE");
    if (!converter.IsOpen()) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Tags are split out for every non-Unicode target except 54936; the default is the first byte
    // of defaultChar, or '?' when it is null or empty.
    const EncodeOptions options{
        (flags & WC_ERR_INVALID_CHARS) != 0, unicodeTarget, !unicodeTarget && codePage != 54936,
        std::string(defaultChar != nullptr && *defaultChar != '\0' ? defaultChar : "?", 1)};
    std::string result;
    bool usedDefault = false;
    if (!Encode(converter, source, LengthOf(source, sourceLength), options, result, usedDefault)) {
        return Fail(ERROR_NO_UNICODE_TRANSLATION);
    }
    // Written only after encoding succeeded, and before Deliver, so it is set even when the target
    // turns out too small.
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = usedDefault ? TRUE : FALSE;
    }
    return Deliver(result, target, targetLength);
}

} // extern "C"
