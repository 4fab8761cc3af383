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
#include "platform/messagebox.h"

namespace TObj {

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

// The answer of the default button of `style` for handlers that cannot ask.
int32_t DefaultAnswer(uint32_t style) noexcept;

CMessageHandler* GetCurrentMessageHandler();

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
