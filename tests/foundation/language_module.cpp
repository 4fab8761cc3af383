// A language resource module of the resource-base tests: the same message table in every
// language, each build with its own string table (language_*.resources).
#include <cstdint>

namespace {

struct CLanguageEntry {
    const char16_t* name;
    uint32_t id;
};

// Sorted by name. ERR_FILE_NOT_FOUND maps to an empty string in every language, so the
// lookup must go on to the neutral module that defines it.
const CLanguageEntry languageTable[] = {
    {u"CURRENT_LANGUAGE_NAME", 100},
    {u"ERR_FILE_NOT_FOUND", 101},
    {u"TEST_HELLO", 102},
    {u"TEST_LANGUAGE_ONLY", 103},
};
constexpr int32_t languageEntryCount =
    static_cast<int32_t>(sizeof(languageTable) / sizeof(languageTable[0]));

bool SameName(const char16_t* left, const char16_t* right) {
    while (*left != 0 && *left == *right) {
        ++left;
        ++right;
    }
    return *left == *right;
}

} // namespace

extern "C" {

uint32_t GetResourceID(const char16_t* name);
int32_t NumberOfMessages();
const char16_t* GetMessageName(int32_t index);
uint32_t GetMessageSystemVersion();

uint32_t GetResourceID(const char16_t* name) {
    for (const CLanguageEntry& entry : languageTable) {
        if (SameName(entry.name, name)) {
            return entry.id;
        }
    }
    return 0;
}

int32_t NumberOfMessages() {
    return languageEntryCount;
}

const char16_t* GetMessageName(int32_t index) {
    return index >= 0 && index < languageEntryCount ? languageTable[index].name : nullptr;
}

uint32_t GetMessageSystemVersion() {
    return 200;
}

} // extern "C"
