// The message handlers, the choice of the current one, and the routing of texts and
// exceptions to it.
#include "messagehandlers.h"

#include <new>

#include "alloc.h"
#include "filesystem.h"
#include "message.h"
#include "ownedexception.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/debug.h"
#include "platform/eventlog.h"
#include "platform/files.h"
#include "registrykey.h"
#include "resourceinfo.h"
#include "staticorder.h"
#include "tarnobjects.h"
#include "versioninfo.h"

namespace TObj {

namespace {

constexpr char16_t SourceName[] = u"messagehandlers";

constexpr char16_t DoubleErrorText[] = u"Double internal error!\nApplication terminated.";
// RegisterSource appends the application title to this key, so each program gets its own source
// key under the machine hive.
constexpr char16_t EventLogKey[] = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
// RegisterSource joins this name to the module's folder and stores the result as the source's
// EventMessageFile value.
constexpr char16_t EventMessageFile[] = u"TObjEventSrc.dll";
// Each event uses this one ID; the caption and the text travel as its two insertion strings.
constexpr DWORD EventId = 1;
// Boxes without a visible owner must not hide behind other windows.
constexpr uint32_t UnownedBoxStyle = MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST; // 0x52000
// FileTypeOf clears this bit, so a remote disk file or pipe compares equal to the local type.
constexpr uint32_t RemoteFileType = FILE_TYPE_REMOTE;
// The standard icons a box's own icon takes the place of.
constexpr uint32_t UserIconReplaces = 0x70;

// --- The button table ---------------------------------------------------------------------

struct CButtonRow {
    // The MB_TYPEMASK part of a style; FindButtonRow needs an exact match with it.
    uint32_t buttons;
    // Event type used only when the style carries no icon; EventTypeFor checks the icon first.
    uint16_t eventType;
    // DefaultAnswer indexes this by MB_DEFBUTTON2 and MB_DEFBUTTON3. Rows with fewer than three
    // buttons repeat an earlier answer, so any default-button bit gives a valid answer.
    int32_t answers[3]; // default button first, second, third
};

// Button sets missing from this table have no row. For those, EventTypeFor falls back to
// information and DefaultAnswer answers IDABORT.
const CButtonRow ButtonTable[] = {
    {MB_OK, EVENTLOG_INFORMATION_TYPE, {IDOK, IDOK, IDOK}},
    {MB_OKCANCEL, EVENTLOG_WARNING_TYPE, {IDOK, IDCANCEL, IDOK}},
    {MB_YESNO, EVENTLOG_INFORMATION_TYPE, {IDYES, IDNO, IDYES}},
    {MB_YESNOCANCEL, EVENTLOG_INFORMATION_TYPE, {IDYES, IDNO, IDCANCEL}},
    {MB_RETRYCANCEL, EVENTLOG_ERROR_TYPE, {IDRETRY, IDCANCEL, IDRETRY}},
    {MB_ABORTRETRYIGNORE, EVENTLOG_ERROR_TYPE, {IDABORT, IDRETRY, IDIGNORE}},
};

const CButtonRow* FindButtonRow(uint32_t style) noexcept {
    for (const CButtonRow& row : ButtonTable) {
        if (row.buttons == (style & MB_TYPEMASK)) {
            return &row;
        }
    }
    return nullptr;
}

// The icon wins over the buttons. MB_RETRYCANCEL | MB_ICONINFORMATION logs as information, while
// MB_RETRYCANCEL alone takes its row's error type.
uint16_t EventTypeFor(uint32_t style) noexcept {
    switch (style & MB_ICONMASK) {
    case MB_ICONSTOP:
        return EVENTLOG_ERROR_TYPE;
    case MB_ICONQUESTION:
    case MB_ICONINFORMATION:
        return EVENTLOG_INFORMATION_TYPE;
    case MB_ICONEXCLAMATION:
        return EVENTLOG_WARNING_TYPE;
    default:
        break;
    }
    const CButtonRow* row = FindButtonRow(style);
    return row != nullptr ? row->eventType : EVENTLOG_INFORMATION_TYPE;
}

// --- The process's handlers ---------------------------------------------------------------

// The handlers and their slots are never destroyed: static destructors (the string heap's
// leak report is the last of them) may still show texts while the process ends.
struct CHandlers {
    // The critical section is never deleted, because this object's destructor never runs (see
    // Handlers).
    CHandlers() { InitializeCriticalSection(&lock); }
    // The three handlers are built with the object, so the console handler captures standard
    // output at that moment.
    CConsoleMessageHandler console;
    CMessageBoxHandler messageBox;
    CEventLogMessageHandler eventLog;
    CRITICAL_SECTION lock;
    // Handler installed for the whole process by a CMessageHandlerSwitcher with threadLocal false;
    // null while none is installed.
    CMessageHandler* process = nullptr;
    // Cached result of DefaultHandler's first choice; it stays set for the rest of the process.
    CMessageHandler* chosen = nullptr;
    // Set while the version resource is read, so a message shown during that read does not start a
    // second choice.
    bool choosing = false;
};

CHandlers& Handlers() noexcept {
    // Placement new into static storage registers no destructor. The handlers therefore outlive
    // every other static object, and the local static constructs them exactly once on first call.
    alignas(CHandlers) static unsigned char storage[sizeof(CHandlers)];
    static CHandlers* const handlers = new (storage) CHandlers;
    return *handlers;
}

// The console handler takes standard output as it is when the process starts.
struct CHandlersAtStart {
    // Calling Handlers here builds the handlers during static initialisation, in the
    // StaticOrder::MessageHandlers slot, rather than on the first message.
    CHandlersAtStart() { Handlers(); }
};
[[gnu::init_priority(StaticOrder::MessageHandlers)]] CHandlersAtStart g_handlersAtStart;

// Per-thread handler; GetCurrentMessageHandler prefers it over the process handler.
thread_local CMessageHandler* t_threadHandler = nullptr;

// Any kind other than EventLog or Console yields the message-box handler.
CMessageHandler& HandlerOfKind(TMessageHandlerKind kind) {
    CHandlers& handlers = Handlers();
    switch (kind) {
    case TMessageHandlerKind::EventLog:
        return handlers.eventLog;
    case TMessageHandlerKind::Console:
        return handlers.console;
    default:
        return handlers.messageBox;
    }
}

// Reads the "MessageHandler" string from the executable's version resource. Any CException is
// taken over and dropped, so a missing resource yields an empty name, and ChooseMessageHandlerKind
// treats that as having no preference.
CUnicodeString VersionBlockHandlerName() {
    try {
        CVersionInfo info;
        info.Load(GetModuleFilePath(nullptr));
        return info.GetString(CUnicodeString(u"MessageHandler"));
    } catch (CException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
        return CUnicodeString();
    }
}

CMessageHandler* DefaultHandler() {
    CHandlers& handlers = Handlers();
    if (handlers.chosen != nullptr) {
        return handlers.chosen;
    }
    // A text shown while the choice itself fails cannot wait for the choice.
    if (handlers.choosing) {
        // This happens, for example, when loading the version resource raises an assertion that
        // must itself be shown.
        return &handlers.messageBox;
    }
    handlers.choosing = true;
    const CUnicodeString name = VersionBlockHandlerName();
    handlers.choosing = false;
    // "console" in the version block forces the console handler. An empty name with standard
    // output redirected to a file also gives the console handler. With no standard output handle
    // it gives the message box.
    handlers.chosen =
        &HandlerOfKind(ChooseMessageHandlerKind(name, GetStdHandle(STD_OUTPUT_HANDLE)));
    return handlers.chosen;
}

// --- Helpers of the handlers --------------------------------------------------------------

uint32_t FileTypeOf(HANDLE output) {
    // A missing handle counts as unknown. ChooseMessageHandlerKind then picks the message box, and
    // DecideMode would write ANSI.
    if (output == nullptr || output == INVALID_HANDLE_VALUE) {
        return FILE_TYPE_UNKNOWN;
    }
    return GetFileType(output) & ~RemoteFileType;
}

// Every lone line feed becomes CR LF, and the text ends with one.
CUnicodeString WithCrLf(const char16_t* text) {
    CUnicodeString result;
    // Starting at 0 means a leading line feed also gets its carriage return.
    char16_t previous = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        if (*p == u'\n' && previous != u'\r') {
            result += u'\r';
        }
        result += *p;
        previous = *p;
    }
    result += u"\r\n";
    return result;
}

// Questions and warnings without an icon of their own get the exclamation icon.
uint32_t WithExclamation(uint32_t style) {
    const uint32_t buttons = style & MB_TYPEMASK;
    const bool asks = buttons == MB_OK || buttons == MB_OKCANCEL || buttons == MB_YESNOCANCEL ||
                      buttons == MB_YESNO;
    // Example: MB_YESNO with no icon becomes MB_YESNO | MB_ICONEXCLAMATION. MB_RETRYCANCEL, or any
    // style that already has an icon, passes unchanged.
    return (style & MB_ICONMASK) == 0 && asks ? style | MB_ICONEXCLAMATION : style;
}

uint32_t WithPlacement(HWND owner, uint32_t style) {
    // The owner's last active popup is the window that would actually sit above the box; a hidden
    // or missing one means the user cannot see an owner.
    HWND popup = owner != nullptr ? GetLastActivePopup(owner) : nullptr;
    const bool ownerShows = popup != nullptr && IsWindowVisible(popup);
    return ownerShows ? style : style | UnownedBoxStyle;
}

// Restores the thread's ReportingError mark, also when a report throws.
class CReportingScope {
public:
    // The previous value is saved rather than assumed false, so the destructor puts back exactly
    // what it found.
    CReportingScope() : previous_(GetErrorState().reportingError) {
        GetErrorState().reportingError = true;
    }
    ~CReportingScope() { GetErrorState().reportingError = previous_; }
    CReportingScope(const CReportingScope&) = delete;
    CReportingScope& operator=(const CReportingScope&) = delete;

private:
    bool previous_;
};

} // namespace

// --- CMessageHandler ----------------------------------------------------------------------

int32_t CMessageHandler::ShowMessageWithIcon(HWND owner, const char16_t* text,
                                             const char16_t* caption, uint32_t style,
                                             const char16_t* /*iconName*/) {
    // Handlers that do not override this ignore the icon name and show the plain message through
    // their own ShowMessage.
    return ShowMessage(owner, text, caption, style);
}

void CMessageHandler::HandleException(CException* exception) {
    // Allocations made while reporting come from the runtime heap for the length of this call.
    CMemoryManagerScope runtimeHeap(&GetRuntimeHeapManager());
    // The flag is already set when this thread is inside another Report. A second failure is then
    // shown through the free ShowMessage, and the process is aborted rather than recursing.
    if (GetErrorState().reportingError) {
        ::TObj::ShowMessage(CUnicodeString(DoubleErrorText), ErrorBoxStyle);
        AbortProcess();
    }
    // Sets the flag for the duration of Report; the destructor clears it even when Report throws.
    CReportingScope reporting;
    exception->Report();
}

// --- CConsoleMessageHandler ---------------------------------------------------------------

CConsoleMessageHandler::CConsoleMessageHandler()
    : CConsoleMessageHandler(GetStdHandle(STD_OUTPUT_HANDLE)) {}

// The file type is fixed here; a handle whose target changes later is not examined again.
CConsoleMessageHandler::CConsoleMessageHandler(HANDLE output)
    : output_(output), fileType_(FileTypeOf(output)) {
    InitializeCriticalSection(&lock_);
}

CConsoleMessageHandler::~CConsoleMessageHandler() {
    DeleteCriticalSection(&lock_);
}

int32_t CConsoleMessageHandler::ShowMessage(HWND /*owner*/, const char16_t* text,
                                            const char16_t* /*caption*/, uint32_t style) {
    TOBJ_ASSERT(text != nullptr);
    CLockGuard guard(lock_);
    // The mode is decided lazily under the lock. As a result, a byte-order mark reaches an empty
    // redirected file only when the first message is actually written.
    if (!modeDecided_) {
        DecideMode();
        modeDecided_ = true;
    }
    // After the assertion, a null text is still replaced by an empty one, so a single CR LF is
    // written.
    Write(WithCrLf(text != nullptr ? text : u""));
    // No one can answer on a console, so the style's default button is returned.
    return DefaultAnswer(style);
}

void CConsoleMessageHandler::DecideMode() {
    // A console (FILE_TYPE_CHAR) is written with WriteConsoleW. Pipes and unknown types get ANSI
    // text, and disk files depend on their byte-order mark.
    if (fileType_ == FILE_TYPE_DISK) {
        writeAnsi_ = !DiskFileTakesUtf16();
    } else {
        writeAnsi_ = fileType_ != FILE_TYPE_CHAR;
    }
}

// An empty file becomes UTF-16 when its byte-order mark can be written; a file with
// content stays what its first two bytes say. A file opened for appending (a shell's
// ">>") reports position 0 until its first write lands at the end, so the size decides
// whether the file is new; and such a handle cannot read, so the first bytes are read
// through a handle of their own.
bool CConsoleMessageHandler::DiskFileTakesUtf16() {
    LARGE_INTEGER position{};
    LARGE_INTEGER size{};
    // If either query fails, the file is treated as ANSI.
    if (!SetFilePointerEx(output_, LARGE_INTEGER{}, &position, FILE_CURRENT) ||
        !GetFileSizeEx(output_, &size)) {
        return false;
    }
    static const unsigned char ByteOrderMark[2] = {0xFF, 0xFE};
    // Both at zero means a new or truncated file. If the mark cannot be written in full, the text
    // goes out as ANSI.
    if (position.QuadPart == 0 && size.QuadPart == 0) {
        DWORD written = 0;
        return WriteFile(output_, ByteOrderMark, 2, &written, nullptr) && written == 2;
    }
    // The share flags admit the existing writer handle, otherwise the reopen would be refused.
    HANDLE reader = ReOpenFile(output_, GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reader == INVALID_HANDLE_VALUE) {
        return false;
    }
    unsigned char first[2] = {};
    DWORD read = 0;
    // A file shorter than two bytes cannot hold the mark and is written as ANSI.
    const bool readable = ReadFile(reader, first, 2, &read, nullptr) && read == 2;
    CloseHandle(reader);
    return readable && first[0] == ByteOrderMark[0] && first[1] == ByteOrderMark[1];
}

void CConsoleMessageHandler::Write(const CUnicodeString& text) {
    // GetLength counts UTF-16 units: WriteConsoleW takes that count, and the raw UTF-16 write
    // below doubles it into bytes.
    const DWORD length = static_cast<DWORD>(text.GetLength());
    DWORD written = 0;
    if (fileType_ == FILE_TYPE_CHAR) {
        WriteConsoleW(output_, text.GetString(), length, &written, nullptr);
    } else if (writeAnsi_) {
        // Text is converted with the process's active ANSI code page. Write results are not
        // checked, so a failed write shows no error.
        const CAnsiString bytes = CAnsiString::FromUnicode(text, GetACP());
        WriteFile(output_, bytes.GetString(), static_cast<DWORD>(bytes.GetLength()), &written,
                  nullptr);
    } else {
        WriteFile(output_, text.GetString(), length * sizeof(char16_t), &written, nullptr);
    }
}

// --- CMessageBoxHandler -------------------------------------------------------------------

int32_t CMessageBoxHandler::ShowMessage(HWND owner, const char16_t* text, const char16_t* caption,
                                        uint32_t style) {
    CMemoryManagerScope runtimeHeap(&GetRuntimeHeapManager());
    // The exclamation icon is decided before placement, and placement only adds bits, so both
    // adjustments apply.
    return ShowBox(owner, text, caption, WithPlacement(owner, WithExclamation(style)));
}

int32_t CMessageBoxHandler::ShowMessageWithIcon(HWND owner, const char16_t* text,
                                                const char16_t* caption, uint32_t style,
                                                const char16_t* iconName) {
    CMemoryManagerScope runtimeHeap(&GetRuntimeHeapManager());
    HINSTANCE instance = nullptr;
    if (iconName != nullptr) {
        // The standard icon bits named by UserIconReplaces are removed before MB_USERICON is set.
        // FindIconModule supplies the module that holds the named icon.
        style = (style & ~UserIconReplaces) | MB_USERICON;
        instance = FindIconModule(iconName);
        TOBJ_ASSERT(instance != nullptr);
    } else {
        // Without an icon name, the style gets the same exclamation treatment as ShowMessage.
        style = WithExclamation(style);
    }
    // Value-initialisation zeroes every field, so the explicit zeros below only restate that.
    MSGBOXPARAMSW parameters{};
    parameters.cbSize = sizeof(MSGBOXPARAMSW);
    parameters.hwndOwner = owner;
    parameters.hInstance = instance;
    parameters.lpszText = text;
    parameters.lpszCaption = caption;
    parameters.dwStyle = WithPlacement(owner, style);
    parameters.lpszIcon = iconName;
    parameters.dwContextHelpId = 0;
    parameters.lpfnMsgBoxCallback = nullptr;
    parameters.dwLanguageId = 0;
    return ShowBoxIndirect(parameters);
}

int32_t CMessageBoxHandler::ShowBox(HWND owner, const char16_t* text, const char16_t* caption,
                                    uint32_t style) {
    // ShowBox and ShowBoxIndirect are the only places in these handlers that call the system's
    // message box.
    return MessageBoxW(owner, text, caption, style);
}

int32_t CMessageBoxHandler::ShowBoxIndirect(const MSGBOXPARAMSW& parameters) {
    return MessageBoxIndirectW(&parameters);
}

// --- CEventLogMessageHandler --------------------------------------------------------------

CEventLogMessageHandler::CEventLogMessageHandler(const CUnicodeString& sourceName)
    : sourceName_(sourceName) {
    InitializeCriticalSection(&lock_);
}

CEventLogMessageHandler::~CEventLogMessageHandler() {
    // source_ is set lazily by RegisterSource, so it is released only if an event was ever
    // written.
    if (source_ != nullptr) {
        DeregisterEventSource(source_);
    }
    DeleteCriticalSection(&lock_);
}

int32_t CEventLogMessageHandler::ShowMessage(HWND /*owner*/, const char16_t* text,
                                             const char16_t* caption, uint32_t style) {
    WriteEvent(EventTypeFor(style), caption, text);
    // No one answers an event log entry, so the default button stands for the user's answer.
    return DefaultAnswer(style);
}

void CEventLogMessageHandler::HandleException(CException* exception) {
    // User exceptions are skipped entirely by this handler.
    if (dynamic_cast<CUserException*>(exception) != nullptr) {
        return;
    }
    // The source name given at construction is preferred; if it is empty, the application title is
    // used.
    const CUnicodeString caption = sourceName_.IsEmpty() ? GetApplicationTitle() : sourceName_;
    WriteEvent(EVENTLOG_ERROR_TYPE, caption.GetString(), exception->GetText().GetString());
}

void CEventLogMessageHandler::WriteEvent(uint16_t type, const char16_t* caption,
                                         const char16_t* text) {
    CLockGuard guard(lock_);
    // Registration happens under the lock on first use. If it fails, this event is dropped, and
    // the next call tries again.
    if (source_ == nullptr) {
        RegisterSource();
    }
    if (source_ == nullptr) {
        return;
    }
    LPCWSTR strings[2] = {caption, text};
    // The entry has category 0, no user SID, two strings and no raw data.
    ReportEventW(source_, type, 0, EventId, nullptr, 2, 0, strings, nullptr);
}

// The event log finds the texts of the source's events through the message file named
// under its key; registering the source works whether or not that key can be written.
void CEventLogMessageHandler::RegisterSource() {
    // The registered source name is the application title, not sourceName_, which only affects
    // exception captions.
    const CUnicodeString name = GetApplicationTitle();
    try {
        CRegistryKey key;
        // Opening the machine hive for writing may be refused for ordinary users. That failure, or
        // any CException on the way, is dropped so that registration below still runs.
        if (key.Open(HKEY_LOCAL_MACHINE, (EventLogKey + name).GetString(),
                     CRegistryKey::ModeWrite)) {
            key.SetStringValue(u"EventMessageFile",
                               CombinePath(GetModuleFolder(), EventMessageFile).GetString());
        }
    } catch (CException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
    }
    TOBJ_ASSERT(source_ == nullptr);
    source_ = RegisterEventSourceW(nullptr, name.GetString());
}

// --- Choice and routing -------------------------------------------------------------------

int32_t DefaultAnswer(uint32_t style) noexcept {
    // Unknown button sets answer IDABORT. Example: MB_YESNOCANCEL | MB_DEFBUTTON3 gives IDCANCEL,
    // while MB_OKCANCEL | MB_DEFBUTTON3 gives that row's third entry, IDOK.
    const CButtonRow* row = FindButtonRow(style);
    if (row == nullptr) {
        return IDABORT;
    }
    switch (style & MB_DEFMASK) {
    case MB_DEFBUTTON2:
        return row->answers[1];
    case MB_DEFBUTTON3:
        return row->answers[2];
    default:
        return row->answers[0];
    }
}

TMessageHandlerKind ChooseMessageHandlerKind(const CUnicodeString& versionValue,
                                             HANDLE standardOutput) {
    // The comparisons ignore case. Any other value, including an empty one, falls through to the
    // standard output test.
    if (versionValue.CompareNoCase(u"EVENTLOG") == 0) {
        return TMessageHandlerKind::EventLog;
    }
    if (versionValue.CompareNoCase(u"MESSAGEBOX") == 0) {
        return TMessageHandlerKind::MessageBox;
    }
    if (versionValue.CompareNoCase(u"CONSOLE") == 0) {
        return TMessageHandlerKind::Console;
    }
    const uint32_t type = FileTypeOf(standardOutput);
    // Only a disk file, console or pipe lets console text reach someone; anything else gets
    // message boxes.
    const bool reachable =
        type == FILE_TYPE_DISK || type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
    return reachable ? TMessageHandlerKind::Console : TMessageHandlerKind::MessageBox;
}

CMessageHandlerLock::CMessageHandlerLock()
    : settings_(GetLibrarySettingsLock()), handlers_(Handlers().lock) {}

CMessageHandler* GetCurrentMessageHandler() {
    const CMessageHandlerLock guard;
    // Precedence is this thread's handler, then the process handler, then the default choice. The
    // lock is held across DefaultHandler, so the choice is made once.
    if (t_threadHandler != nullptr) {
        return t_threadHandler;
    }
    if (Handlers().process != nullptr) {
        return Handlers().process;
    }
    return DefaultHandler();
}

void ReportException(CException* exception) {
    TOBJ_ASSERT(exception != nullptr);
    if (exception == nullptr) {
        return;
    }
    const CMessageHandlerLock guard;
    // Every exception except a user exception is written to the message log before the handler
    // sees it.
    if (dynamic_cast<CUserException*>(exception) == nullptr) {
        WriteMessageLog(exception->GetText());
    }
    GetCurrentMessageHandler()->HandleException(exception);
}

CMessageHandlerSwitcher::CMessageHandlerSwitcher(CMessageHandler* handler, bool threadLocal)
    : installed_(handler), previous_(nullptr), active_(false), threadLocal_(threadLocal) {
    const CMessageHandlerLock guard;
    // A reference to the slot, so the same variable is read, overwritten and later restored.
    CMessageHandler*& slot = threadLocal_ ? t_threadHandler : Handlers().process;
    previous_ = slot;
    slot = installed_;
    active_ = true;
}

// A destructor cannot let the internal error of a wrong order escape: it is reported
// here, and the saved handler goes back all the same.
CMessageHandlerSwitcher::~CMessageHandlerSwitcher() {
    // active_ keeps the destructor from restoring twice.
    if (!active_) {
        return;
    }
    const CMessageHandlerLock guard;
    CMessageHandler*& slot = threadLocal_ ? t_threadHandler : Handlers().process;
    try {
        // The slot must still hold this switcher's handler. Switchers have to be destroyed in the
        // reverse order of their creation.
        TOBJ_ASSERT(slot == installed_);
    } catch (CException* caught) {
        ReportAndDelete(caught);
    }
    slot = previous_;
    active_ = false;
}

} // namespace TObj
