// The test program is a resource module, as the real program is: these exports map the
// message names of the tests to string resources of string_test.resources.
#include <cstdint>

namespace {

struct CMessageEntry {
    const char16_t* name;
    uint32_t id;
};

// Sorted by name; TEST_EMPTY maps to an empty string, which defines nothing.
const CMessageEntry messageTable[] = {
    {u"ERR_CANT_LOAD_DLL", 1011},
    {u"ERR_FILE_ACCESS_DENIED", 1002},
    {u"ERR_FILE_ALREADY_EXISTS", 1001},
    {u"ERR_FILE_GENERIC", 1003},
    {u"ERR_FILE_NOT_FOUND", 1010},
    {u"ERR_UNKNOWN_COM_ERROR", 1005},
    {u"ERR_UNKNOWN_LAST_ERROR_TEXT", 1004},
    {u"MSG_INTERNAL_ERROR", 1006},
    {u"TEST_EMPTY", 1007},
    {u"TEST_HELLO", 1008},
    {u"TEST_UNUSED", 1009},
};
constexpr int32_t messageCount =
    static_cast<int32_t>(sizeof(messageTable) / sizeof(messageTable[0]));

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

uint32_t GetResourceID(const char16_t* name) {
    for (const CMessageEntry& entry : messageTable) {
        if (SameName(entry.name, name)) {
            return entry.id;
        }
    }
    return 0;
}

int32_t NumberOfMessages() {
    return messageCount;
}

const char16_t* GetMessageName(int32_t index) {
    return index >= 0 && index < messageCount ? messageTable[index].name : nullptr;
}

} // extern "C"
