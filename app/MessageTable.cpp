#include "MessageTable.h"

#include <iterator>

namespace {

struct MessageTableEntry {
    uint32_t id;
    const char16_t* name;
};

// Sorted by name in code-unit order; entry i has the string-resource id 4096 + i. The
// texts are in the program's string table under the same ids.
constexpr MessageTableEntry messageTable[] = {
    {4096, u"CURRENT_LANGUAGE_NAME"},
    {4097, u"ERR_BAD_ARCHIVE"},
    {4098, u"ERR_BAD_ARCHIVE_VERSION"},
    {4099, u"ERR_BAD_INI_FILE"},
    {4100, u"ERR_BAD_TEXT_FILE"},
    {4101, u"ERR_CANT_LOAD_DLL"},
    {4102, u"ERR_CANT_LOAD_RESOURCE"},
    {4103, u"ERR_CANT_WRITE_TO_REGISTRY"},
    {4104, u"ERR_CANT_WRITE_TO_SETUP"},
    {4105, u"ERR_CREATE_TEMP_FILE"},
    {4106, u"ERR_DIVIDE_ZERO"},
    {4107, u"ERR_FILE_ACCESS_DENIED"},
    {4108, u"ERR_FILE_ALREADY_EXISTS"},
    {4109, u"ERR_FILE_BAD_PATH"},
    {4110, u"ERR_FILE_BAD_SEEK"},
    {4111, u"ERR_FILE_DIRECTORY_FULL"},
    {4112, u"ERR_FILE_DISK_FULL"},
    {4113, u"ERR_FILE_END_OF_FILE"},
    {4114, u"ERR_FILE_GENERIC"},
    {4115, u"ERR_FILE_HARD_IO"},
    {4116, u"ERR_FILE_INVALID_FILE"},
    {4117, u"ERR_FILE_LOCK_VIOLATION"},
    {4118, u"ERR_FILE_NOT_FOUND"},
    {4119, u"ERR_FILE_REMOVE_CURRENT_DIR"},
    {4120, u"ERR_FILE_SHARING_VIOLATION"},
    {4121, u"ERR_FILE_TOO_MANY_OPEN_FILES"},
    {4122, u"ERR_NO_GDI_RESOURCE"},
    {4123, u"ERR_NO_RECIPIENTS"},
    {4124, u"ERR_NO_TLS"},
    {4125, u"ERR_RATIONAL_OVERFLOW"},
    {4126, u"ERR_TOOLS_CAB_CREATE_FAILED"},
    {4127, u"ERR_TOOLS_CAB_EXTRACT_FAILED"},
    {4128, u"ERR_TOOLS_CAB_EXTRACT_FILENOTCAB"},
    {4129, u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_ARGUMENT"},
    {4130, u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_LANGUAGE_CODE"},
    {4131, u"ERR_TOOLS_EMAIL_USER_CANCELED"},
    {4132, u"ERR_TOOLS_FAILED_MAPI_SEND"},
    {4133, u"ERR_TOOLS_INVALID_MAPI_DLL"},
    {4134, u"ERR_TOOLS_SERVICE_DO_NOT_RUN_DIRECTLY"},
    {4135, u"ERR_TOOLS_SERVICE_INVALID_COMMAND_LINE"},
    {4136, u"ERR_TOOLS_SERVICE_RETURNED_ERROR"},
    {4137, u"ERR_TOOLS_WRONG_EMAIL_ADDRESS_PATTERN"},
    {4138, u"ERR_TOOLS_XML_PARSING_ERROR"},
    {4139, u"ERR_UNKNOWN_COM_ERROR"},
    {4140, u"ERR_UNKNOWN_LAST_ERROR_TEXT"},
    {4141, u"MSG_HELP"},
    {4142, u"MSG_INTERNAL_ERROR"},
    {4143, u"MSG_INTERNAL_ERROR_WITH_CODE"},
    {4144, u"MSG_TOOLS_CONSOLE_APPLICATION_COMMON_COMMAND_LINE_ARGUMENTS_HELP"},
    {4145, u"MSG_TOOLS_CONSOLE_APPLICATION_LOGO_TEMPLATE"},
};

constexpr int32_t messageCount = static_cast<int32_t>(std::size(messageTable));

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
    int32_t high = messageCount - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int order = CompareNames(name, messageTable[middle].name);
        if (order == 0) {
            return messageTable[middle].id;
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
    return messageCount;
}

const char16_t* GetMessageName(int32_t index) {
    return messageTable[index].name;
}

uint32_t GetMessageSystemVersion() {
    return 200;
}

int32_t __TarnObjUsed = 0;

} // extern "C"
