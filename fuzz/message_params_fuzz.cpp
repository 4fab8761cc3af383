// SubstituteParams and CheckMessageParams over any text and any parameter count. The first
// input byte gives the count (low four bits) and whether substitution runs the check
// first (bit 4); the rest is the text, UTF-16 low byte first. Properties checked:
//  - substitution with N parameters never reads parameter N: the N pointers sit in a heap
//    block of exactly N entries, so reading one more is an AddressSanitizer report;
//  - the result is what the placeholder grammar gives ('%' and the longest run of ASCII
//    digits, within 32 signed bits, is a placeholder; an index at or above the count
//    vanishes; everything else is copied), and the two overloads agree;
//  - the check shows one text when the distinct indexes are not N in number and one when
//    an index below the highest is unused, and nothing else.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "libraryflags.h"
#include "message.h"
#include "messagehandlers.h"

namespace {

using fuzz::Require;
using fuzz::Str;
using fuzz::Text;

std::vector<std::u16string>& ShownTexts() {
    static std::vector<std::u16string> texts;
    return texts;
}

// Records what the check shows instead of showing it.
class RecordingHandler final : public TObj::CMessageHandler {
public:
    int32_t ShowMessage(HWND /*owner*/, const char16_t* text, const char16_t* /*caption*/,
                        uint32_t style) override {
        Require(style == 0x31);
        ShownTexts().push_back(text);
        return 1;
    }
};

bool IsAsciiDigit(char16_t character) {
    return character >= u'0' && character <= u'9';
}

// The text with its placeholders replaced, and the indexes of the placeholders in it.
std::u16string Substituted(const std::u16string& text, const std::vector<std::u16string>& params,
                           std::set<int64_t>& used) {
    std::u16string result;
    for (size_t at = 0; at < text.size();) {
        size_t end = at + 1;
        if (text[at] != u'%') {
            result += text[at];
            at = end;
            continue;
        }
        int64_t index = 0;
        for (; end < text.size() && IsAsciiDigit(text[end]); ++end) {
            index = std::min<int64_t>(index * 10 + (text[end] - u'0'), int64_t{INT32_MAX} + 1);
        }
        if (end == at + 1 || index > INT32_MAX) {
            result.append(text, at, end - at);
        } else {
            used.insert(index);
            if (index < static_cast<int64_t>(params.size())) {
                result += params[static_cast<size_t>(index)];
            }
        }
        at = end;
    }
    return result;
}

size_t ExpectedTexts(const std::set<int64_t>& used, size_t count) {
    const bool wrongCount = used.size() != count;
    const bool gaps = !used.empty() && static_cast<int64_t>(used.size()) != *used.rbegin() + 1;
    return (wrongCount ? 1 : 0) + (gaps ? 1 : 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::AllowLibraryExceptions();
    static const fuzz::ScratchFolder folder("message_params");
    folder.HoldSettingsStore();
    static RecordingHandler handler;
    static const TObj::CMessageHandlerSwitcher switcher(&handler, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t count = data[0] & 15;
    const bool checkFirst = (data[0] & 16) != 0;
    const TObj::CUnicodeString text = Text(fuzz::Units(data + 1, size - 1));

    std::vector<std::u16string> params;
    params.reserve(count);
    std::unique_ptr<const char16_t*[]> pointers(new const char16_t*[count]);
    std::unique_ptr<TObj::CUnicodeString[]> strings(new TObj::CUnicodeString[count]);
    for (size_t i = 0; i < count; ++i) {
        params.push_back(u"<" + std::u16string(1, static_cast<char16_t>(u'a' + i)) + u">");
        pointers[i] = params.back().c_str();
        strings[i] = Text(params.back());
    }
    std::set<int64_t> used;
    const std::u16string expected = Substituted(Str(text), params, used);

    TObj::SetLibraryFlags(checkFirst ? TObj::DefaultLibraryFlags | TObj::CheckMessagesParamsCount
                                     : TObj::DefaultLibraryFlags);
    ShownTexts().clear();
    const auto signedCount = static_cast<int32_t>(count);
    Require(Str(TObj::SubstituteParams(text, pointers.get(), signedCount)) == expected);
    Require(ShownTexts().size() == (checkFirst ? ExpectedTexts(used, count) : 0));
    Require(Str(TObj::SubstituteParams(text, strings.get(), signedCount)) == expected);

    ShownTexts().clear();
    TObj::CheckMessageParams(text, signedCount);
    Require(ShownTexts().size() == ExpectedTexts(used, count));
    return 0;
}
