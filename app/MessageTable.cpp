#include "MessageTable.h"

#include <iterator>

namespace {

struct MessageTableEntry {
    uint32_t id;
    const char16_t* name;
};

// Sorted by name in code-unit order; entry i has the string-resource id 4096 + i. The
// rows are compiled from the messages block of Postlane.resources, which also puts the
// texts in the program's string table under the same ids.
constexpr MessageTableEntry MessageTable[] = {
#include "PostlaneMessageTable.inc"
};

constexpr int32_t MessageCount = static_cast<int32_t>(std::size(MessageTable));

// Compares as unsigned 16-bit code units up to the first difference or the common end.
int CompareNames(const char16_t* left, const char16_t* right) {
    while (*left != u'\0' && *left == *right) {
        ++left;
        ++right;
    }
    return static_cast<int>(*left) - static_cast<int>(*right);
}

} // namespace

extern "C" {

uint32_t GetResourceID(const char16_t* name) {
    int32_t low = 0;
    int32_t high = MessageCount - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int order = CompareNames(name, MessageTable[middle].name);
        if (order == 0) {
            return MessageTable[middle].id;
        }
        if (order < 0) {
            high = middle - 1;
        } else {
            low = middle + 1;
        }
    }
    return 0;
}

int32_t NumberOfMessages() {
    return MessageCount;
}

const char16_t* GetMessageName(int32_t index) {
    return MessageTable[index].name;
}

uint32_t GetMessageSystemVersion() {
    return 200;
}

int32_t __TarnObjUsed = 0;

} // extern "C"
