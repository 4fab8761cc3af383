// Drives a few strings, some sharing buffers, through random operations next to
// std::u16string models, checking contents and buffer invariants after every step.
#include "unicodestring.h"

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace TObj {
namespace {

// Letters for case changes and white space of several kinds for trimming.
constexpr std::u16string_view WhiteSpace = u" \t\u3000\u00A0\u2029";
// The only letters are ASCII of both cases, for MakeLower. Every WhiteSpace character is included,
// so trims have something to remove.
constexpr std::u16string_view Alphabet = u"aBqZ \t\u3000\u00A0\u2029x";

// Keeps four CUnicodeString slots, each mirrored by a std::u16string model. Step changes slot i,
// often reading slot j, and j may equal i. This drives both shared buffers and self-aliasing
// sources. Check compares every slot with its model.
class CRandomStrings {
public:
    explicit CRandomStrings(uint32_t seed) : random(seed) {}

    void Step() {
        const size_t i = Pick(Slots);
        const size_t j = Pick(Slots);
        CUnicodeString& string = strings[i];
        std::u16string& model = models[i];
        // Cases 0 to 10 are explicit, and 11 falls to default, which assigns from a
        // null-terminated text.
        switch (Pick(12)) {
        case 0: {
            const char16_t c = RandomCharacter();
            string += c;
            model += c;
            break;
        }
        case 1: {
            const std::u16string text = RandomText(Pick(80));
            string.Append(text.c_str(), static_cast<int32_t>(text.size()));
            model += text;
            break;
        }
        case 2: // also appends a string to itself
            string += strings[j];
            model += std::u16string(models[j]);
            break;
        case 3:
            string = strings[j];
            model = models[j];
            break;
        case 4: { // also assigns a part of itself
            // When j equals i, the source pointer points into the very buffer that Assign
            // replaces.
            const auto [start, count] = RandomRange(models[j].size());
            string.Assign(strings[j].GetString() + start, static_cast<int32_t>(count));
            model = models[j].substr(start, count);
            break;
        }
        case 5: {
            const auto [start, count] = RandomRange(models[j].size());
            string = strings[j].Mid(static_cast<int32_t>(start), static_cast<int32_t>(count));
            model = models[j].substr(start, count);
            break;
        }
        case 6: {
            const size_t k = Pick(Slots);
            string = strings[j] + strings[k] + u"-";
            model = std::u16string(models[j]) + models[k] + u"-";
            break;
        }
        case 7:
            if (Pick(2) == 0) {
                string.TrimRight();
                // Trim is modelled as TrimRight, then erasing the leading run. On an all-white
                // model find_first_not_of gives npos, and min clamps it so the whole model is
                // erased.
                TrimRight(model);
            } else {
                string.Trim();
                TrimRight(model);
                model.erase(0, std::min(model.find_first_not_of(WhiteSpace), model.size()));
            }
            break;
        case 8:
            string.MakeLower();
            // Alphabet's only letters are ASCII, so lowering just A to Z matches MakeLower.
            std::transform(model.begin(), model.end(), model.begin(), [](char16_t c) {
                return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
            });
            break;
        case 9: { // overwrite through GetBuffer at a new length
            const size_t length = Pick(70);
            const std::u16string text = RandomText(length);
            // GetBuffer unshares the buffer and makes room for length characters. SetLength then
            // ends the write. A length of 0 is possible.
            std::copy(text.begin(), text.end(), string.GetBuffer(static_cast<int32_t>(length)));
            string.SetLength(static_cast<int32_t>(length));
            model = text;
            break;
        }
        case 10:
            string.Empty();
            model.clear();
            break;
        default: {
            const std::u16string text = RandomText(Pick(70));
            string = text.c_str();
            model = text;
            break;
        }
        }
    }

    // Every handle, not only the one changed: a write to a shared buffer would show here.
    void Check(int step) const {
        for (size_t i = 0; i < Slots; ++i) {
            ASSERT_TRUE(strings[i].CheckInvariants()) << "step " << step << " slot " << i;
            ASSERT_EQ(
                std::u16string(strings[i].GetString(), static_cast<size_t>(strings[i].GetLength())),
                models[i])
                << "step " << step << " slot " << i;
        }
    }

private:
    static constexpr size_t Slots = 4;

    static void TrimRight(std::u16string& model) {
        while (!model.empty() && WhiteSpace.find(model.back()) != WhiteSpace.npos) {
            model.pop_back();
        }
    }

    // Uniform in [0, count - 1]. count must be at least 1, and every caller passes at least 1.
    size_t Pick(size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(random);
    }
    char16_t RandomCharacter() { return Alphabet[Pick(Alphabet.size())]; }
    std::u16string RandomText(size_t length) {
        std::u16string text;
        for (size_t k = 0; k < length; ++k) {
            text += RandomCharacter();
        }
        return text;
    }
    // start lies in [0, length] and count in [0, length - start], so start + count never exceeds
    // the length. For example, with length 5 and start 5, count is 0.
    std::pair<size_t, size_t> RandomRange(size_t length) {
        const size_t start = Pick(length + 1);
        return {start, Pick(length - start + 1)};
    }

    // A seeded std::mt19937 repeats its sequence, so a failing seed and step can be rerun exactly.
    std::mt19937 random;
    std::array<CUnicodeString, Slots> strings;
    std::array<std::u16string, Slots> models;
};

// An ASSERT inside Check returns only from Check, so the loop stops itself once a fatal failure is
// recorded.
TEST(RandomOperations, MatchStandardStringWithInvariantsAfterEveryStep) {
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        CRandomStrings strings(seed);
        for (int step = 0; step < 20000; ++step) {
            strings.Step();
            strings.Check(step);
            if (testing::Test::HasFatalFailure()) {
                return;
            }
        }
    }
}

} // namespace
} // namespace TObj
