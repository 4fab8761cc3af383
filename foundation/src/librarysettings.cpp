// The library's settings in the settings store, its message log and the application title.
#include <new>

#include "errors.h"
#include "file.h"
#include "filesystem.h"
#include "lockguard.h"
#include "ownedexception.h"
#include "platform/process.h"
#include "registrykey.h"
#include "tarnobjects.h"

namespace TObj {

namespace {

constexpr char16_t SettingsPath[] = u"Software\\Orvex\\Tarn Objects";
constexpr char16_t LogFileName[] = u"TarnObjLog.txt";
constexpr char16_t LibraryTitle[] = u"Tarn Objects";

CUnicodeString ReadSetting(HKEY root, const char16_t* name) {
    CRegistryKey key;
    key.Open(root, SettingsPath, CRegistryKey::ModeRead);
    return key.GetStringValue(name, u"");
}

bool IsLoggingOn() {
    bool on = false;
    return CUnicodeString::ParseBool(GetMachineSetting(u"WriteMessageLog"), on) && on;
}

// One line of the log in the ANSI code page: "HH:MM:SS ProcessID:<pid> <text>\r\n".
CAnsiString LogLine(const CUnicodeString& text) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    const CUnicodeString line =
        CUnicodeString::Format(u"%02u:%02u:%02u ProcessID:%u %s\r\n", now.wHour, now.wMinute,
                               now.wSecond, GetCurrentProcessId(), text);
    return CAnsiString::FromUnicode(line);
}

void AppendToLog(const CUnicodeString& text) {
    CFile file;
    try {
        file.Open(CombinePath(GetModuleFolder(), LogFileName),
                  OF_Write | OF_ShareDenyNone | OF_Create | OF_NoTruncate, FILE_ATTRIBUTE_NORMAL);
        file.Seek(0, SeekEnd);
        const CAnsiString line = LogLine(text);
        file.Write(line.GetString(), line.GetLength());
        file.Close();
    } catch (CException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
        // Closing again could only fail again; the line is lost, the caller goes on.
        file.Abort();
    }
}

// The title and the lock outlive every static object that may still show a text while
// the process ends, so neither is ever destroyed.
struct CTitleState {
    CTitleState() { InitializeCriticalSection(&lock); }
    CRITICAL_SECTION lock;
    CUnicodeString title;
};

CTitleState& TitleState() noexcept {
    alignas(CTitleState) static unsigned char storage[sizeof(CTitleState)];
    static CTitleState* const state = new (storage) CTitleState;
    return *state;
}

} // namespace

CUnicodeString GetUserSetting(const char16_t* name) {
    return ReadSetting(HKEY_CURRENT_USER, name);
}

CUnicodeString GetMachineSetting(const char16_t* name) {
    return ReadSetting(HKEY_LOCAL_MACHINE, name);
}

void WriteMessageLog(const CUnicodeString& text) {
    try {
        if (IsLoggingOn()) {
            AppendToLog(text);
        }
    } catch (CException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
    }
}

void SetApplicationTitle(const CUnicodeString& title) {
    const CLockGuard guard(GetLibrarySettingsLock());
    TitleState().title = title;
}

CUnicodeString GetApplicationTitle() {
    const CLockGuard guard(GetLibrarySettingsLock());
    const CUnicodeString& title = TitleState().title;
    return title.IsEmpty() ? CUnicodeString(LibraryTitle) : title;
}

CRITICAL_SECTION& GetLibrarySettingsLock() noexcept {
    return TitleState().lock;
}

} // namespace TObj
