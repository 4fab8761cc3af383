// Message handlers: the one place where a text reaches the user.
//
// A handler presents a text with a caption and a message-box style word (button, icon and
// default-button bits) and answers with a message-box answer code (IDOK 1 ... IDNO 7).
// Handlers that cannot ask the user answer as if the default button had been pressed.
// The current handler is the thread's if one is set, else the process's, else a default
// chosen once; ShowMessage and ReportException route to it.
#pragma once

#include <cstdint>

#include "errors.h"
#include "lockguard.h"
#include "platform/messagebox.h"
#include "platform/sync.h"

namespace TObj {

// The box of a failure the user must acknowledge before anything else: OK, the stop icon,
// system modal.
inline constexpr uint32_t ErrorBoxStyle = MB_OK | MB_ICONSTOP | MB_SYSTEMMODAL;

class CMessageHandler {
public:
    virtual ~CMessageHandler() = default;
    virtual int32_t ShowMessage(HWND owner, const char16_t* text, const char16_t* caption,
                                uint32_t style) = 0;
    // The default ignores the icon and calls ShowMessage.
    virtual int32_t ShowMessageWithIcon(HWND owner, const char16_t* text, const char16_t* caption,
                                        uint32_t style, const char16_t* iconName);
    // The default calls the exception's Report() with the ReportingError mark set; a
    // second report on a thread already reporting ends the process.
    virtual void HandleException(CException* exception);
};

// Writes texts to an output handle (standard output as it was at construction, for the
// process's instance) with CR LF line ends. The encoding is decided at the first text: a
// terminal gets the console's characters; a disk file UTF-16 when it is empty (the
// byte-order mark is written first) or already starts with the mark, else the ANSI code
// page; a pipe or anything else the ANSI code page.
class CConsoleMessageHandler : public CMessageHandler {
public:
    CConsoleMessageHandler();
    explicit CConsoleMessageHandler(HANDLE output);
    ~CConsoleMessageHandler() override;
    CConsoleMessageHandler(const CConsoleMessageHandler&) = delete;
    CConsoleMessageHandler& operator=(const CConsoleMessageHandler&) = delete;

    int32_t ShowMessage(HWND owner, const char16_t* text, const char16_t* caption,
                        uint32_t style) override;

private:
    void DecideMode();
    bool DiskFileTakesUtf16();
    void Write(const CUnicodeString& text);

    HANDLE output_;
    uint32_t fileType_;
    bool writeAnsi_ = false;
    bool modeDecided_ = false;
    CRITICAL_SECTION lock_;
};

// Shows texts in message boxes. Boxes that ask a question or warn get the exclamation
// icon unless the style names an icon; a box without a visible owner stays on top of
// everything.
class CMessageBoxHandler : public CMessageHandler {
public:
    int32_t ShowMessage(HWND owner, const char16_t* text, const char16_t* caption,
                        uint32_t style) override;
    // With an icon name, the box shows the group-icon resource of that name from the
    // resource modules (none holding it is an internal error) in place of a standard icon.
    int32_t ShowMessageWithIcon(HWND owner, const char16_t* text, const char16_t* caption,
                                uint32_t style, const char16_t* iconName) override;

protected:
    // The system's boxes; a test overrides them to see what would be shown.
    virtual int32_t ShowBox(HWND owner, const char16_t* text, const char16_t* caption,
                            uint32_t style);
    virtual int32_t ShowBoxIndirect(const MSGBOXPARAMSW& parameters);
};

// Writes texts as events of the system's event log, the type taken from the style's icon
// (or, without one, from its buttons). The event source is the application title; it is
// registered with the message file of the library at the first event, and again at the
// next event while that fails.
class CEventLogMessageHandler : public CMessageHandler {
public:
    // sourceName is the caption of reported exceptions; empty: the application title.
    explicit CEventLogMessageHandler(const CUnicodeString& sourceName = CUnicodeString());
    ~CEventLogMessageHandler() override;
    CEventLogMessageHandler(const CEventLogMessageHandler&) = delete;
    CEventLogMessageHandler& operator=(const CEventLogMessageHandler&) = delete;

    int32_t ShowMessage(HWND owner, const char16_t* text, const char16_t* caption,
                        uint32_t style) override;
    // Writes an error event with the exception's text; nothing for a CUserException.
    void HandleException(CException* exception) override;

private:
    void WriteEvent(uint16_t type, const char16_t* caption, const char16_t* text);
    void RegisterSource();

    HANDLE source_ = nullptr;
    CUnicodeString sourceName_;
    CRITICAL_SECTION lock_;
};

// The answer of the default button of `style` for handlers that cannot ask.
int32_t DefaultAnswer(uint32_t style) noexcept;

// The handler a process without a handler of its own uses: the version block's
// MessageHandler value names one ("EVENTLOG", "MESSAGEBOX", "CONSOLE", any case);
// otherwise a standard output that is a file, a device or a pipe selects the console, and
// no output message boxes.
enum class TMessageHandlerKind { Console, MessageBox, EventLog };
TMessageHandlerKind ChooseMessageHandlerKind(const CUnicodeString& versionValue,
                                             HANDLE standardOutput);

CMessageHandler* GetCurrentMessageHandler();

// The message-handler lock for one scope: it serializes ShowMessage, ReportException, the
// choice of the default handler and the switchers. Re-entrant: a handler may show a text
// while it shows one.
//
// Lock order: the library-settings lock (tarnobjects.h) comes first. Start-up shows and
// reports texts while it holds that lock, and a report reads the application title, which
// that lock guards, while it holds this one; so this lock is only ever taken with the
// settings lock already held, and the two can never wait for each other.
class CMessageHandlerLock {
public:
    CMessageHandlerLock();

private:
    CLockGuard settings_; // first in, last out
    CLockGuard handlers_;
};

// Logs the exception's text (not for CUserException) and hands it to the current handler.
// The caller keeps ownership.
void ReportException(CException* exception);

// Installs a handler for its lifetime, in the thread's slot or the process's. Switchers
// must end in the reverse order of their construction.
class CMessageHandlerSwitcher {
public:
    CMessageHandlerSwitcher(CMessageHandler* handler, bool threadLocal);
    ~CMessageHandlerSwitcher();
    CMessageHandlerSwitcher(const CMessageHandlerSwitcher&) = delete;
    CMessageHandlerSwitcher& operator=(const CMessageHandlerSwitcher&) = delete;

private:
    CMessageHandler* installed_;
    CMessageHandler* previous_;
    bool active_;
    bool threadLocal_;
};

} // namespace TObj
