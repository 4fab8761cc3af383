// The desktop: windows for the dialogues of a process started from a desktop session, where
// it has no terminal to ask on.
//
// Windows are drawn by a separate module, libpostlane_desktop.so, so that nothing of the
// toolkit is loaded (or even installed) where no desktop is used. OpenDesktop loads it the
// first time a process needs it and keeps it loaded: the toolkit's types and its display
// connection cannot be taken back. The module is looked for beside the platform library,
// then in the folders of the module search (modules.h): the executable's folder, "../lib"
// beside it, and the library path.
//
// The module and its callers meet at one C function, postlane_desktop_interface, which
// answers the functions of the version asked for, or null when it does not speak that
// version; a module of another version is not used. Every text crossing the interface is
// UTF-8. The functions run the toolkit's main loop in the calling thread until the window
// is answered, one window at a time in a process (a second caller waits).
#pragma once

#pragma GCC visibility push(default)

#include <cstddef>
#include <cstdint>

extern "C" {

inline constexpr unsigned DESKTOP_INTERFACE_VERSION = 1;
inline constexpr const char DESKTOP_MODULE_FILE[] = "libpostlane_desktop.so";
inline constexpr const char DESKTOP_INTERFACE_FUNCTION[] = "postlane_desktop_interface";

// --- Message boxes ------------------------------------------------------------------------

enum DesktopIcon : int {
    DESKTOP_ICON_NONE,
    DESKTOP_ICON_ERROR,
    DESKTOP_ICON_QUESTION,
    DESKTOP_ICON_WARNING,
    DESKTOP_ICON_INFORMATION,
};

struct DesktopButton {
    const char* label; // an underscore marks the letter that presses it with Alt
    int answer;        // what the box answers when it is pressed; above 0
};

struct DesktopMessage {
    const char* caption;
    const char* text;
    DesktopIcon icon;
    const DesktopButton* buttons; // in the order shown
    size_t buttonCount;           // 1 to 3
    size_t defaultButton;         // pressed by Enter; has the focus when the box opens
    int closeAnswer;              // the answer for closing the box or Escape; 0: it cannot
                                  // be closed without a button
};

// --- The send form ------------------------------------------------------------------------

struct DesktopFormTexts {
    const char* title;
    const char* from; // the labels; an underscore marks the Alt letter
    const char* to;   // of the field that follows
    const char* subject;
    const char* attachments;
    const char* body;
    const char* add; // the buttons
    const char* remove;
    const char* send;
    const char* cancel;
    const char* chooseFiles; // the title of the file chooser that adds attachments
};

struct DesktopFormAttachment {
    const char* name;
    uint64_t size; // in bytes
};

// The message as the window shows it.
struct DesktopFormView {
    const char* from;       // the sender, shown
    const char* fromDetail; // shown under it, e.g. the profile and the transport
    const char* to;         // the recipients, editable, separated by commas
    const char* subject;
    const char* body;
    const DesktopFormAttachment* attachments;
    size_t attachmentCount;
};

// An attachment as the window holds it when the user sends: one of the view's, or a file
// the user added.
struct DesktopFormChoice {
    int64_t kept;     // the index of the view's attachment it keeps, or -1 for `path`
    const char* path; // the file added; absolute
};

struct DesktopFormFields {
    const char* to;
    const char* subject;
    const char* body;
    const DesktopFormChoice* attachments;
    size_t attachmentCount;
};

enum DesktopFormOutcome : int {
    DESKTOP_FORM_SEND,    // the message goes as the fields say: the window closes
    DESKTOP_FORM_REFUSED, // the fields were not taken: the notice is shown, the fields stay
                          // as the user left them
    DESKTOP_FORM_UPDATED, // the fields were taken, but the message cannot go yet: the
                          // window shows the view anew, with the notice
    DESKTOP_FORM_FAILED,  // the form cannot go on: the window closes (the caller knows why)
};

// What the window asks of the message. The view, the notice and their texts stay valid
// until the next call of either function.
struct DesktopFormRequest {
    const DesktopFormTexts* texts;
    void* context; // passed to the functions
    const DesktopFormView* (*view)(void* context);
    DesktopFormOutcome (*send)(void* context, const DesktopFormFields* fields, const char** notice);
};

// --- The interface ------------------------------------------------------------------------

struct DesktopInterface {
    unsigned version;
    // Connects to the desktop's display, once in a process; false when it cannot be
    // opened (and every later call answers the same).
    bool (*open)();
    // Shows the box until a button is pressed, or it is closed, and answers accordingly.
    int (*messageBox)(const DesktopMessage* message);
    // Shows the form until it is sent or cancelled (Cancel, Escape, closing the window):
    // true when it was sent.
    bool (*showForm)(const DesktopFormRequest* form);
};

// Defined by the module, never by the platform library: the functions of `version`, or
// null when the module does not speak it.
const DesktopInterface* postlane_desktop_interface(unsigned version);
using DesktopInterfaceFunction = decltype(&postlane_desktop_interface);

// The desktop's functions, its display open, when this process may show windows: a
// desktop session is named (WAYLAND_DISPLAY or DISPLAY set and not empty),
// POSTLANE_NONINTERACTIVE is not set, the module loads and speaks this version, and the
// display opens. Null otherwise; the answer is worked out once in a process. Whether the
// process has a terminal, which comes first, is the caller's question.
const DesktopInterface* OpenDesktop();

} // extern "C"

#pragma GCC visibility pop
