/*
 * Raises and reports the library's errors and defines the text of each exception class. Each
 * Generate routine first applies its stop mode, which may break into a debugger, and then
 * allocates from the runtime heap. It throws a new exception pointer when exceptions are enabled
 * process-wide and the thread has a catcher; otherwise it shows the text at once through
 * ShowInternalError. Texts come from registered messages, with built-in texts used before the
 * library is initialized or when a message is undefined. Memory errors are built in a fixed pool
 * of spare slots, so raising one needs no allocation.
 */
#include "errors.h"

#include <atomic>
#include <iterator>
#include <new>

#include "libraryflags.h"
#include "lockguard.h"
#include "message.h"
#include "messagehandlers.h"
#include "ownedexception.h"
#include "platform/debug.h"
#include "platform/messagebox.h"
#include "platform/sync.h"
#include "staticorder.h"
#include "tarnobjects.h"

namespace TObj {
namespace {

// Used as the file name of internal errors raised from this file.
constexpr char16_t SourceName[] = u"errors";

// Texts used when the library is not running yet or a message is not defined.
constexpr char16_t AssertText[] =
    u"Internal Program Error:\nAssertion failed: ( %0 )\n%2, %3.\n( %1 ).";
// In these texts, %0 is the expression, %1 the detail, %2 the file, %3 the line, %4 the code in
// hex and %5 the system text of the code.
constexpr char16_t AssertLastErrorText[] =
    u"Internal Program Error:\nAssertion failed: ( %0 )\n%2, %3.\n( %1 ).\nError code: %4 - %5";
constexpr char16_t PresumeText[] =
    u"Internal Program Error:\nPresumption failed: ( %0 )\n%2, %3.\n( %1 ).";
constexpr char16_t PresumeLastErrorText[] =
    u"Internal Program Error:\nPresumption failed: ( %0 )\n%2, %3.\n( %1 ).\nError code: %4 - %5";
constexpr char16_t InternalErrorText[] = u"Internal Program Error:\n%0, %1.";
constexpr char16_t InternalErrorWithCodeText[] =
    u"Internal Program Error:\n%0, %1.\nError code: %2";
// Shown when a report starts on a thread while another report of that thread is still being shown;
// the process is then aborted.
constexpr char16_t DoubleErrorText[] = u"Double internal error!\nApplication terminated.";
constexpr char16_t NotEnoughMemoryText[] = u"Not enough memory!";
constexpr char16_t LibraryCaption[] = u"Tarn Objects";
// The internal error box offers OK and Cancel; the answer CancelAnswer aborts the process in
// CInternalError::Report.
constexpr uint32_t InternalErrorBoxStyle = MB_OKCANCEL | MB_ICONSTOP | MB_SYSTEMMODAL;
constexpr int32_t CancelAnswer = 2;

const CMessage MSG_ASSERT(u"MSG_ASSERT");
const CMessage MSG_ASSERTLASTERROR(u"MSG_ASSERTLASTERROR");
const CMessage MSG_PRESUME(u"MSG_PRESUME");
const CMessage MSG_PRESUMELASTERROR(u"MSG_PRESUMELASTERROR");
const CMessage MSG_INTERNAL_ERROR(u"MSG_INTERNAL_ERROR");
const CMessage MSG_INTERNAL_ERROR_WITH_CODE(u"MSG_INTERNAL_ERROR_WITH_CODE");
const CMessage ERR_UNKNOWN_LAST_ERROR_TEXT(u"ERR_UNKNOWN_LAST_ERROR_TEXT");
const CMessage ERR_UNKNOWN_COM_ERROR(u"ERR_UNKNOWN_COM_ERROR");
const CMessage ERR_FILE_GENERIC(u"ERR_FILE_GENERIC");
const CMessage ERR_FILE_NOT_FOUND(u"ERR_FILE_NOT_FOUND");
const CMessage ERR_FILE_BAD_PATH(u"ERR_FILE_BAD_PATH");
const CMessage ERR_FILE_TOO_MANY_OPEN_FILES(u"ERR_FILE_TOO_MANY_OPEN_FILES");
const CMessage ERR_FILE_ACCESS_DENIED(u"ERR_FILE_ACCESS_DENIED");
const CMessage ERR_FILE_INVALID_FILE(u"ERR_FILE_INVALID_FILE");
const CMessage ERR_FILE_REMOVE_CURRENT_DIR(u"ERR_FILE_REMOVE_CURRENT_DIR");
const CMessage ERR_FILE_DIRECTORY_FULL(u"ERR_FILE_DIRECTORY_FULL");
const CMessage ERR_FILE_BAD_SEEK(u"ERR_FILE_BAD_SEEK");
const CMessage ERR_FILE_HARD_IO(u"ERR_FILE_HARD_IO");
const CMessage ERR_FILE_SHARING_VIOLATION(u"ERR_FILE_SHARING_VIOLATION");
const CMessage ERR_FILE_LOCK_VIOLATION(u"ERR_FILE_LOCK_VIOLATION");
const CMessage ERR_FILE_DISK_FULL(u"ERR_FILE_DISK_FULL");
const CMessage ERR_FILE_END_OF_FILE(u"ERR_FILE_END_OF_FILE");
const CMessage ERR_FILE_ALREADY_EXISTS(u"ERR_FILE_ALREADY_EXISTS");
// The failures of the library's exact arithmetic (rational numbers). This program does
// none, but the library registers them so that the message dumps list every name it may
// ask the resource modules for.
const CMessage ERR_RATIONAL_OVERFLOW(u"ERR_RATIONAL_OVERFLOW");
const CMessage ERR_DIVIDE_ZERO(u"ERR_DIVIDE_ZERO");

// Messages of file error codes 1 to 15.
const CMessage* const FileErrorMessages[] = {
    &ERR_FILE_GENERIC,
    &ERR_FILE_NOT_FOUND,
    &ERR_FILE_BAD_PATH,
    &ERR_FILE_TOO_MANY_OPEN_FILES,
    &ERR_FILE_ACCESS_DENIED,
    &ERR_FILE_INVALID_FILE,
    &ERR_FILE_REMOVE_CURRENT_DIR,
    &ERR_FILE_DIRECTORY_FULL,
    &ERR_FILE_BAD_SEEK,
    &ERR_FILE_HARD_IO,
    &ERR_FILE_SHARING_VIOLATION,
    &ERR_FILE_LOCK_VIOLATION,
    &ERR_FILE_DISK_FULL,
    &ERR_FILE_END_OF_FILE,
    &ERR_FILE_ALREADY_EXISTS,
};

// Indexed by TInternalErrorKind.
struct CInternalErrorKind {
    // The registered message, and the built-in text used when that message cannot be used.
    const CMessage* message;
    const char16_t* builtIn;
};
// The entries must stay in the order of the kinds' values; InternalErrorReportText maps an index
// past the end to the Assertion entry.
const CInternalErrorKind InternalErrorKinds[] = {
    {&MSG_ASSERT, AssertText},
    {&MSG_ASSERTLASTERROR, AssertLastErrorText},
    {&MSG_PRESUME, PresumeText},
    {&MSG_PRESUMELASTERROR, PresumeLastErrorText},
};

// --- Process-wide and per-thread state ---------------------------------------------------

// The thread that runs static initialization has no catcher until the program's entry
// routine sets one up. That thread is the first to use this state, so the mark is made on
// that first use: a static object built before any of this file's own (the library's
// earlier ones above all) that fails a check then has it shown, not thrown into nowhere.
CCatchState InitialCatchState() noexcept {
    // The exchange returns false only once per process, so only the first thread whose catch state
    // is initialized starts marked as having no catcher.
    static std::atomic<bool> claimed{false};
    CCatchState state;
    state.noCatcher = !claimed.exchange(true);
    return state;
}

// reportingError in t_errorState guards against nested reports; t_catchState records whether the
// thread has a catcher and whether an error was already shown.
thread_local CErrorState t_errorState;
thread_local CCatchState t_catchState = InitialCatchState();
// When false, every Generate routine except the memory, abort and file ones shows its report
// instead of throwing.
std::atomic<bool> g_throwExceptions{true};

// Owns a Windows critical section for its whole lifetime; copying is deleted because the section
// must not be duplicated.
struct CCriticalSection {
    CCriticalSection() { InitializeCriticalSection(&section); }
    ~CCriticalSection() { DeleteCriticalSection(&section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    CRITICAL_SECTION section;
};

// --- Stop modes ---------------------------------------------------------------------------

[[gnu::init_priority(StaticOrder::ErrorReporting)]] CCriticalSection g_stopModeLock;
// 0 means the setting has not been read yet; once read, the mode is cached for the rest of the
// process.
int32_t g_assertStopMode = 0; // 0: not read yet
int32_t g_errorStopMode = 0;

// The lock makes the first read and the caching happen once even with several threads. The setting
// is matched without regard to case, so "debug" gives StopDebug, while an empty or unknown value
// gives the fallback, which is cached as well.
int32_t ReadStopMode(int32_t& cache, const char16_t* setting, int32_t fallback) {
    const CLockGuard guard(g_stopModeLock.section);
    if (cache == 0) {
        const CUnicodeString value = GetUserSetting(setting);
        if (value.CompareNoCase(u"Always") == 0) {
            cache = StopAlways;
        } else if (value.CompareNoCase(u"Never") == 0) {
            cache = StopNever;
        } else if (value.CompareNoCase(u"Debug") == 0) {
            cache = StopDebug;
        } else {
            cache = fallback;
        }
    }
    return cache;
}

void CheckStopMode(int32_t mode) {
    // Debug breaks only when a debugger is attached; Never does nothing.
    if (mode == StopAlways || (mode == StopDebug && IsDebuggerPresent())) {
        DebugBreak();
    }
}

void CheckAssertStopMode() {
    // Assertions default to breaking under a debugger, and other errors default to never breaking.
    CheckStopMode(ReadStopMode(g_assertStopMode, u"AssertStopMode", StopDebug));
}

void CheckErrorStopMode() {
    CheckStopMode(ReadStopMode(g_errorStopMode, u"ErrorStopMode", StopNever));
}

// Both the process-wide flag and the thread's own catcher are needed before an exception is
// thrown.
bool MayThrow() {
    return g_throwExceptions.load(std::memory_order_relaxed) && !t_catchState.noCatcher;
}

// --- Texts --------------------------------------------------------------------------------

CUnicodeString TextWithFallback(const CMessage& message, const char16_t* builtIn) {
    // Before initialization the message machinery is not used at all, so early failures still get
    // a readable text.
    if (GetLibraryState() == LibraryInitialized && IsMessageDefined(message)) {
        return GetMessageText(message);
    }
    return CUnicodeString(builtIn);
}

CUnicodeString HexCode(uint32_t code) {
    return u"0x" + CUnicodeString::FromHex(code);
}

bool CarriesErrorCode(TInternalErrorKind kind) {
    return kind == TInternalErrorKind::AssertionWithCode ||
           kind == TInternalErrorKind::PresumptionWithCode;
}

CUnicodeString InternalErrorReportText(TInternalErrorKind kind, const char16_t* detail,
                                       const char16_t* expression, const char16_t* file,
                                       int32_t line, uint32_t errorCode) {
    auto index = static_cast<size_t>(kind);
    // A kind out of range is itself reported as an assertion, and then the plain Assertion text is
    // used.
    if (index >= std::size(InternalErrorKinds)) {
        TOBJ_ASSERT(false);
        index = static_cast<size_t>(TInternalErrorKind::Assertion);
    }
    const CInternalErrorKind& entry = InternalErrorKinds[index];
    const CUnicodeString text = TextWithFallback(*entry.message, entry.builtIn);
    const bool withCode = CarriesErrorCode(kind);
    // The count passed below leaves %5 out for kinds without a code, so only kinds that carry a
    // code look up the system text.
    const CUnicodeString params[] = {
        CUnicodeString(expression), CUnicodeString(detail),
        CUnicodeString(file),       CUnicodeString::FromInteger(line),
        HexCode(errorCode),         withCode ? GetSystemErrorText(errorCode) : CUnicodeString(),
    };
    return SubstituteParams(text, params, withCode ? 6 : 5);
}

CUnicodeString UnknownErrorText(const CMessage& message, const CUnicodeString& code) {
    return GetMessageText(message, code);
}

// The system's text of a COM code without its trailing line break, or empty.
CUnicodeString SystemTextOfHresult(HRESULT hr) {
    const uint32_t bits = static_cast<uint32_t>(hr);
    // When the bits under mask 0x1FFF0000 equal 0x00070000, only the low 16 bits are looked up;
    // for example, 0x80070005 becomes 5. Any other value is looked up whole.
    const uint32_t code = (bits & 0x1FFF0000) == 0x00070000 ? (bits & 0xFFFF) : bits;
    char16_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code,
                       0x0400, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return CUnicodeString();
    }
    CUnicodeString text;
    text.Assign(buffer, static_cast<int32_t>(length));
    LocalFree(buffer);
    // Drops a trailing "\n" and then a trailing "\r", so a text ending in "\r\n" loses both; only
    // one of each is removed.
    if (!text.IsEmpty() && text[text.GetLength() - 1] == u'\n') {
        text = text.Mid(0, text.GetLength() - 1);
    }
    if (!text.IsEmpty() && text[text.GetLength() - 1] == u'\r') {
        text = text.Mid(0, text.GetLength() - 1);
    }
    return text;
}

// Prefers the error object's non-empty description, then the system's text of the code, then the
// unknown COM error message with the code in hex. The error object is only read here; its
// reference stays with the caller.
CUnicodeString ComErrorText(HRESULT hr, IErrorInfo* errorInfo) {
    if (errorInfo != nullptr) {
        BSTR description = nullptr;
        if (errorInfo->GetDescription(&description) >= 0 && description != nullptr) {
            const CUnicodeString text(description);
            SysFreeString(description);
            if (!text.IsEmpty()) {
                return text;
            }
        }
    }
    CUnicodeString text = SystemTextOfHresult(hr);
    if (!text.IsEmpty()) {
        return text;
    }
    return UnknownErrorText(ERR_UNKNOWN_COM_ERROR,
                            CUnicodeString::FromHex(static_cast<uint32_t>(hr)));
}

// --- The memory exception pool ----------------------------------------------------------

// Its internal errors carry the name of the private allocators, where users look for it.
constexpr char16_t PoolSourceName[] = u"privateallocators";
// The number of memory exceptions that can exist at once; when all are in use, GenerateMemoryError
// stops the process.
constexpr int32_t PoolSize = 64;

// storage is aligned and sized for one CMemoryException, which GenerateMemoryError builds there
// with placement new; inUse is cleared again by CMemoryException::operator delete.
struct CMemoryExceptionSlot {
    bool inUse;
    alignas(CMemoryException) unsigned char storage[sizeof(CMemoryException)];
};

struct CMemoryExceptionPool {
    CCriticalSection lock;
    CMemoryExceptionSlot slots[PoolSize] = {};
};
// Built at the same static order priority as g_stopModeLock, with every slot starting free.
[[gnu::init_priority(StaticOrder::ErrorReporting)]] CMemoryExceptionPool g_memoryPool;

// The storage of the lowest free slot, now in use; null when every slot is taken.
void* TakeMemorySlot() {
    // The lock keeps two threads from taking the same slot.
    const CLockGuard guard(g_memoryPool.lock.section);
    for (CMemoryExceptionSlot& slot : g_memoryPool.slots) {
        if (!slot.inUse) {
            slot.inUse = true;
            return slot.storage;
        }
    }
    return nullptr;
}

// --- Raising ------------------------------------------------------------------------------

template <class Exception, class... Arguments>
[[noreturn]] void ThrowOnRuntimeHeap(Arguments&&... arguments) {
    // The scope makes the new below allocate from the runtime heap; these exceptions are thrown
    // whether or not MayThrow allows it.
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    throw new Exception(static_cast<Arguments&&>(arguments)...);
}

} // namespace

// --- Exception classes ------------------------------------------------------------------

void CException::Report() {
    // Style 0 is the plain message box; CInternalError overrides this to offer Cancel.
    ShowMessage(GetText(), 0);
}

CUnicodeString CCheckException::GetText() const {
    return GetMessageText(*message, param0, param1, param2);
}

// An abort raised by GenerateAbort has no text and reports nothing, so it ends work silently.
CUnicodeString CUserException::GetText() const {
    return CUnicodeString();
}

void CUserException::Report() {}

CUnicodeString CInternalError::GetText() const {
    const bool withCode = CarriesErrorCode(kind);
    const CUnicodeString text =
        withCode ? TextWithFallback(MSG_INTERNAL_ERROR_WITH_CODE, InternalErrorWithCodeText)
                 : TextWithFallback(MSG_INTERNAL_ERROR, InternalErrorText);
    const CUnicodeString params[] = {CUnicodeString(file), CUnicodeString::FromInteger(line),
                                     HexCode(errorCode)};
    return SubstituteParams(text, params, withCode ? 3 : 2);
}

void CInternalError::Report() {
    // OK lets the program go on after the report, and Cancel ends the process.
    if (ShowMessage(GetText(), InternalErrorBoxStyle) == CancelAnswer) {
        AbortProcess();
    }
}

CCOMException::~CCOMException() {
    // Releases the reference that the exception took over in ThrowComExceptionTaking.
    if (errorInfo != nullptr) {
        errorInfo->Release();
    }
}

CUnicodeString CCOMException::GetText() const {
    return ComErrorText(result, errorInfo);
}

CUnicodeString CLastErrorException::GetText() const {
    return GetSystemErrorText(errorCode);
}

CUnicodeString CMemoryException::GetText() const {
    return CUnicodeString(NotEnoughMemoryText);
}

// Gives the storage back to the pool instead of freeing it. A pointer that matches no slot in use
// is reported at once, because an error must not escape a deleting destructor.
void CMemoryException::operator delete(void* object) noexcept {
    bool released = false;
    {
        const CLockGuard guard(g_memoryPool.lock.section);
        for (CMemoryExceptionSlot& slot : g_memoryPool.slots) {
            if (slot.storage == object && slot.inUse) {
                slot.inUse = false;
                released = true;
            }
        }
    }
    if (!released) {
        // A deleting destructor cannot let the error escape: it is reported right here.
        try {
            GenerateInternalError(TInternalErrorKind::Assertion, u"", u"", PoolSourceName, __LINE__,
                                  0);
        } catch (CException* caught) {
            ReportAndDelete(caught);
        }
    }
}

CUnicodeString CFileException::GetText() const {
    // Code 0 is reported as an internal error; if the report returns, the generic text follows
    // below.
    if (fileErrorCode == 0) {
        GenerateInternalError(TInternalErrorKind::Assertion, u"", u"", SourceName, __LINE__, 0);
    }
    // Codes 2 to 15 index the table at code - 1, so 2 gives entry 1, ERR_FILE_NOT_FOUND. Code 1
    // and codes above 15 give the generic message with the system text of win32Error;
    // ThrowFileErrorCode passes win32Error 0, which adds the unknown text with "0".
    if (fileErrorCode >= 2 && fileErrorCode <= 15) {
        return GetMessageText(*FileErrorMessages[fileErrorCode - 1], fileName);
    }
    return GetMessageText(ERR_FILE_GENERIC, fileName, GetSystemErrorText(win32Error));
}

// --- Texts --------------------------------------------------------------------------------

CUnicodeString GetSystemErrorText(uint32_t win32Error) {
    // Code 0 and codes the system has no text for both give ERR_UNKNOWN_LAST_ERROR_TEXT, with "0"
    // or with the code in hex.
    if (win32Error == 0) {
        return UnknownErrorText(ERR_UNKNOWN_LAST_ERROR_TEXT, CUnicodeString(u"0"));
    }
    char16_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, win32Error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return UnknownErrorText(ERR_UNKNOWN_LAST_ERROR_TEXT, CUnicodeString::FromHex(win32Error));
    }
    CUnicodeString text;
    text.Assign(buffer, static_cast<int32_t>(length));
    LocalFree(buffer);
    // Unlike SystemTextOfHresult, this keeps the system's trailing line break.
    return text;
}

uint32_t FileErrorFromWin32(uint32_t win32Error) {
    struct CMapping {
        uint32_t fileError;
        std::initializer_list<uint32_t> codes;
    };
    // Each file error code lists the Win32 codes that map to it; the search is linear, and a code
    // in no list gives FileErrorGeneric.
    static const CMapping mappings[] = {
        {2, {2, 6, 18, 107}},
        {3,
         {3, 15, 17, 34, 52, 53, 55, 67, 70, 85, 111, 123, 124, 125, 144, 154, 161, 206, 208, 267}},
        {4, {4, 36, 68, 113}},
        {5, {5, 12, 19, 29, 54, 58, 64, 65, 71, 80, 82, 86, 170, 999}},
        {6, {11, 26, 60, 66, 114, 182, 191, 193}},
        {7, {16, 145}},
        {8, {62}},
        {9, {24, 25, 27, 30, 131, 132}},
        {10, {20, 21, 22, 23, 57, 59, 88, 117, 995, 996, 997}},
        {11, {32}},
        {12, {33, 108, 167}},
        {13, {39, 112}},
        {14, {38}},
        {15, {183}},
    };
    // 0 is no error to map, so it is reported and yields 0.
    if (win32Error == 0) {
        GenerateInternalError(TInternalErrorKind::Assertion, u"", u"", SourceName, __LINE__, 0);
        return 0;
    }
    for (const CMapping& mapping : mappings) {
        for (uint32_t code : mapping.codes) {
            if (code == win32Error) {
                return mapping.fileError;
            }
        }
    }
    return FileErrorGeneric;
}

// --- Raising routines ---------------------------------------------------------------------

void GenerateInternalError(TInternalErrorKind kind, const char16_t* detail,
                           const char16_t* expression, const char16_t* file, int32_t line,
                           uint32_t errorCode) {
    // The stop mode is applied first, so a break happens where the failure is detected, before
    // anything is thrown or shown.
    CheckAssertStopMode();
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    if (MayThrow()) {
        // The thrown exception keeps only the file, line, kind and code, so the detail and the
        // expression appear only in the shown report.
        throw new CInternalError(file, line, kind, errorCode);
    }
    ShowInternalError(InternalErrorReportText(kind, detail, expression, file, line, errorCode));
}

void GenerateLastError(uint32_t win32Error) {
    CheckErrorStopMode();
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    if (MayThrow()) {
        throw new CLastErrorException(win32Error);
    }
    // Without a catcher, the system text of the code is shown at once.
    ShowInternalError(GetSystemErrorText(win32Error));
}

namespace {

// Throws a CCOMException that takes over the caller's reference to errorInfo; when the
// exception cannot be built, the reference is released before the failure goes on.
[[noreturn]] void ThrowComExceptionTaking(HRESULT hr, IErrorInfo* errorInfo) {
    CCOMException* exception = nullptr;
    try {
        // If building the exception fails, the reference handed over would be lost, so it is
        // released before the failure goes on.
        exception = new CCOMException(hr, errorInfo);
    } catch (...) {
        if (errorInfo != nullptr) {
            errorInfo->Release();
        }
        throw;
    }
    throw exception;
}

} // namespace

void GenerateComError(HRESULT hr) {
    CheckErrorStopMode();
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    IErrorInfo* errorInfo = nullptr;
    // A successful GetErrorInfo hands this thread's error object over with a reference. Any other
    // result, S_FALSE when there is none for example, leaves the pointer null.
    if (GetErrorInfo(0, &errorInfo) != S_OK) {
        errorInfo = nullptr;
    }
    if (MayThrow()) {
        ThrowComExceptionTaking(hr, errorInfo);
    }
    // The text is built before the release, because it may read the object's description.
    const CUnicodeString text = ComErrorText(hr, errorInfo);
    if (errorInfo != nullptr) {
        errorInfo->Release();
    }
    ShowInternalError(text);
}

void GenerateCheck(const CMessage& message, const char16_t* param0, const char16_t* param1) {
    CheckErrorStopMode();
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    if (MayThrow()) {
        // A check carries two caller parameters, and the third is always empty.
        throw new CCheckException(message, CUnicodeString(param0), CUnicodeString(param1),
                                  CUnicodeString());
    }
    ShowInternalError(
        GetMessageText(message, CUnicodeString(param0), CUnicodeString(param1), CUnicodeString()));
}

void ThrowComException(HRESULT hr, IErrorInfo* errorInfo) {
    if (errorInfo != nullptr) {
        // The caller keeps its own reference, so the exception gets a new one to take over.
        errorInfo->AddRef();
    }
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    ThrowComExceptionTaking(hr, errorInfo);
}

void GenerateMemoryError() {
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    // Memory errors skip the stop mode; only this library flag makes them break into the debugger.
    if (IsLibraryFlagSet(BreakOnMemoryException)) {
        DebugBreak();
    }
    void* slot = TakeMemorySlot();
    if (slot == nullptr) {
        // Memory has run out and so have the spare exceptions: tell the user without
        // allocating anything, past the message handlers, and stop.
        MessageBoxW(nullptr, NotEnoughMemoryText, LibraryCaption, ErrorBoxStyle);
        AbortProcess();
    }
    // A memory error is always thrown, whatever MayThrow says; deleting it returns the slot
    // through CMemoryException::operator delete.
    throw new (slot) CMemoryException();
}

void GenerateAbort() {
    ThrowOnRuntimeHeap<CUserException>();
}

void ThrowFileException(uint32_t win32Error, const CUnicodeString& fileName) {
    // The Win32 code is mapped to a file error code here, and both are kept in the exception.
    const uint32_t fileError = FileErrorFromWin32(win32Error);
    ThrowOnRuntimeHeap<CFileException>(win32Error, fileError, fileName);
}

void ThrowFileErrorCode(uint32_t fileErrorCode, const CUnicodeString& fileName) {
    ThrowOnRuntimeHeap<CFileException>(0u, fileErrorCode, fileName);
}

void ShowInternalError(const CUnicodeString& text) {
    CMemoryManagerScope scope(&GetRuntimeHeapManager());
    // A report started while this thread is already showing one would nest without end, so the
    // second one ends the process.
    if (t_errorState.reportingError) {
        ShowMessage(CUnicodeString(DoubleErrorText), ErrorBoxStyle);
        AbortProcess();
    }
    // The mark lasts exactly as long as this report: left set by a handler that throws, it
    // would make every later report of the thread a double error.
    struct CReportingMark {
        CReportingMark() noexcept { t_errorState.reportingError = true; }
        ~CReportingMark() { t_errorState.reportingError = false; }
        CReportingMark(const CReportingMark&) = delete;
        CReportingMark& operator=(const CReportingMark&) = delete;
    };
    const CReportingMark mark;
    ShowMessage(text, ErrorBoxStyle);
    // Set only after the message box returns, so a handler that throws leaves the thread not
    // marked as having reported.
    t_catchState.errorReported = true;
}

// --- State --------------------------------------------------------------------------------

CErrorState& GetErrorState() noexcept {
    return t_errorState;
}

CCatchState& GetCatchState() noexcept {
    return t_catchState;
}

bool GetThrowExceptions() noexcept {
    // Relaxed ordering is enough: the flag orders no other data.
    return g_throwExceptions.load(std::memory_order_relaxed);
}

void SetThrowExceptions(bool throwExceptions) noexcept {
    g_throwExceptions.store(throwExceptions, std::memory_order_relaxed);
}

} // namespace TObj
