/*
 * Checks HashStringKey against hand-computed values and CHashTable against fixed and random
 * operations. The hash upper-cases ASCII letters, so "abc" and "ABC" collide, while the table
 * still compares keys exactly. A randomized run of 20000 Set, Remove and Lookup steps is compared
 * against std::unordered_map, with CheckInvariants after each step and a final walk over all
 * nodes.
 */
#include "hashtable.h"

#include <random>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "row_name.h"

using namespace TObj;

namespace {

struct HashRow {
    const char* name;
    std::u16string key;
    uint32_t hash;
};

class StringHash : public testing::TestWithParam<HashRow> {};

// Starting from 0, each character gives h = h * 33 + its upper-cased code: "ab" gives 65 * 33 + 66
// = 2211. Digits, marks and é are left as they are.
TEST_P(StringHash, MultipliesBy33AndAddsTheUpperCasedCharacter) {
    const HashRow& row = GetParam();
    EXPECT_EQ(HashStringKey(row.key.data(), static_cast<int32_t>(row.key.size())), row.hash);
}

INSTANTIATE_TEST_SUITE_P(Keys, StringHash,
                         testing::Values(HashRow{"empty-is-0", u"", 0},
                                         HashRow{"one-letter-upper-cased", u"a", 65},
                                         HashRow{"two-letters", u"ab", 65 * 33 + 66},
                                         HashRow{"abc", u"abc", (65 * 33 + 66) * 33 + 67},
                                         HashRow{"ABC-alike", u"ABC", (65 * 33 + 66) * 33 + 67},
                                         HashRow{"digits-and-marks-unchanged", u"1_", 49 * 33 + 95},
                                         HashRow{"non-ascii-unchanged", u"\u00e9", 0xE9},
                                         HashRow{"wraps-at-32-bits", u"ZZZZZZZZ",
                                                 [] {
                                                     // uint32_t arithmetic wraps the same way the hash
                                                     // does, since eight factors of 33 overflow 32 bits.
                                                     uint32_t h = 0;
                                                     for (int i = 0; i < 8; ++i) {
                                                         h = h * 33 + 90;
                                                     }
                                                     return h;
                                                 }()}),
                         RowName());

// All three keys share one hash, yet each is stored separately. Set adds a new key as Insert does.
TEST(HashTable, KeysThatHashAlikeStayDistinct) {
    CHashTable<int32_t> table;
    table.Insert(CUnicodeString(u"abc"), 1);
    table.Insert(CUnicodeString(u"ABC"), 2);
    table.Set(CUnicodeString(u"aBc"), 3);
    EXPECT_EQ(table.GetCount(), 3);
    EXPECT_EQ(*table.Lookup(CUnicodeString(u"abc")), 1);
    EXPECT_EQ(*table.Lookup(CUnicodeString(u"ABC")), 2);
    // A key with a matching hash but different letters is not found.
    EXPECT_EQ(table.Lookup(CUnicodeString(u"Abc")), nullptr);
    EXPECT_TRUE(table.Remove(CUnicodeString(u"abc")));
    // Removing one colliding key leaves the others reachable.
    EXPECT_EQ(*table.Lookup(CUnicodeString(u"ABC")), 2);
    EXPECT_EQ(*table.Lookup(CUnicodeString(u"aBc")), 3);
    EXPECT_EQ(table.Lookup(CUnicodeString(u"abc")), nullptr);
    EXPECT_TRUE(table.CheckInvariants());
}

TEST(HashTable, EmptyKeyAndPrefixesAreDifferentKeys) {
    CHashTable<int32_t> table;
    table.Insert(CUnicodeString(), 0);
    // "A" and "AB" share a prefix but hash differently and stay separate keys.
    table.Insert(CUnicodeString(u"A"), 1);
    table.Insert(CUnicodeString(u"AB"), 2);
    EXPECT_EQ(table.Find(CUnicodeString()), 0); // hash 0 takes primary slot 0
    EXPECT_EQ(*table.Lookup(CUnicodeString(u"A")), 1);
    EXPECT_EQ(*table.Lookup(CUnicodeString(u"AB")), 2);
}

TEST(HashTable, RandomizedAgainstUnorderedMap) {
    CHashTable<int32_t> table;
    std::unordered_map<std::u16string, int32_t> model;
    std::mt19937 random(17);
    // Short keys over a few letters in both cases: many keys share a hash or a chain.
    auto randomKey = [&random] {
        std::u16string key;
        // The length ranges from 0 to 4, so the empty key also occurs.
        const auto length = random() % 5;
        for (unsigned i = 0; i < length; ++i) {
            // Each character is one of a-d or A-D.
            key += static_cast<char16_t>((random() % 2 == 0 ? u'a' : u'A') + random() % 4);
        }
        return key;
    };
    for (int step = 0; step < 20000; ++step) {
        const std::u16string key = randomKey();
        const CUnicodeString libraryKey(key.c_str(), static_cast<int32_t>(key.size()));
        if (random() % 3 == 0) {
            // Remove must return true exactly when the model held the key.
            ASSERT_EQ(table.Remove(libraryKey), model.erase(key) == 1);
        } else {
            const auto value = static_cast<int32_t>(random());
            table.Set(libraryKey, value);
            model[key] = value;
        }
        ASSERT_EQ(table.GetCount(), static_cast<int32_t>(model.size()));
        // An independent random probe hits both present and absent keys.
        const std::u16string probe = randomKey();
        const int32_t* found =
            table.Lookup(CUnicodeString(probe.c_str(), static_cast<int32_t>(probe.size())));
        ASSERT_EQ(found != nullptr, model.count(probe) == 1);
        if (found != nullptr) {
            ASSERT_EQ(*found, model[probe]);
        }
        ASSERT_TRUE(table.CheckInvariants()) << "step " << step;
    }
    int32_t visited = 0;
    // Iteration must visit each stored key once with its current value; the count check below
    // rules out extra nodes.
    for (const auto& node : table) {
        const std::u16string key(node.key.GetString(),
                                 static_cast<std::size_t>(node.key.GetLength()));
        ASSERT_EQ(model.at(key), node.value);
        ++visited;
    }
    EXPECT_EQ(visited, static_cast<int32_t>(model.size()));
}

} // namespace
