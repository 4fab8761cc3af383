/*
 * Process, thread, clock and environment calls, each a thin translation to the matching POSIX
 * call. Times come from CLOCK_REALTIME and are either split into fields in local time or UTC, or
 * counted in 100-nanosecond units since 1601. Environment names and values pass through the native
 * text codec in both directions.
 */
#include "platform/process.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "native_text.h"
#include "platform/errors.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01, as in path_text.cpp.
constexpr int64_t EpochDifference = 11644473600;

// tm counts years from 1900 and months from 0, so 1900 and 1 are added. tm_wday already counts
// from Sunday as 0, as wDayOfWeek does. Milliseconds are truncated from the nanoseconds.
SYSTEMTIME FieldsOf(const struct tm& fields, long nanoseconds) {
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(fields.tm_year + 1900);
    time.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    time.wDay = static_cast<WORD>(fields.tm_mday);
    time.wHour = static_cast<WORD>(fields.tm_hour);
    time.wMinute = static_cast<WORD>(fields.tm_min);
    time.wSecond = static_cast<WORD>(fields.tm_sec);
    time.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
    return time;
}

// Empty names and names containing '=' are refused, since '=' would end the name in a NAME=VALUE
// environment entry.
bool ValidName(LPCWSTR name) {
    if (name == nullptr || name[0] == u'\0') {
        return false;
    }
    for (const char16_t* c = name; *c != u'\0'; ++c) {
        if (*c == u'=') {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" {

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

DWORD GetCurrentThreadId() {
    // This is the kernel's thread id, obtained through the raw syscall, not a pthread_t.
    return static_cast<DWORD>(syscall(SYS_gettid));
}

void GetLocalTime(LPSYSTEMTIME time) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields {};
    localtime_r(&now.tv_sec, &fields);
    *time = FieldsOf(fields, now.tv_nsec);
}

void GetSystemTime(LPSYSTEMTIME time) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm fields {};
    gmtime_r(&now.tv_sec, &fields);
    *time = FieldsOf(fields, now.tv_nsec);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // A tv_sec of 0 gives 116444736000000000 units; the sub-100-nanosecond remainder is dropped.
    const auto units =
        static_cast<uint64_t>((now.tv_sec + EpochDifference) * 10000000 + now.tv_nsec / 100);
    time->dwLowDateTime = static_cast<DWORD>(units & 0xFFFFFFFF);
    time->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
    const char* value = ValidName(name) ? std::getenv(ToNativeText(name).c_str()) : nullptr;
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const std::u16string wide = FromNativeText(value);
    // When the value does not fit, the needed length including the NUL is returned and nothing is
    // written. On success the count excludes the NUL, which is still copied.
    if (buffer == nullptr || size <= wide.size()) {
        return static_cast<DWORD>(wide.size() + 1);
    }
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(wide.size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
    if (!ValidName(name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string native = ToNativeText(name);
    // A null value removes the variable. setenv's final 1 overwrites any existing value.
    const int result = value == nullptr ? unsetenv(native.c_str())
                                        : setenv(native.c_str(), ToNativeText(value).c_str(), 1);
    if (result != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
