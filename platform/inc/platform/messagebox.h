// Message boxes: on the terminal, in a window on a desktop, or on standard error.
//
// A box is a dialogue on the controlling terminal when the process has one (/dev/tty
// opens) and POSTLANE_NONINTERACTIVE is not set: the caption, the text, then the buttons
// of the style with their keys, e.g. "[Y]es  [N]o  [C]ancel (Enter: Yes)". The user
// answers with a button's key letter, its number (1 for the first) or its name, in any
// letter case; Enter picks the default button; anything else asks again; the end of the
// input answers the default button. A box whose only button is OK is shown and answered
// IDOK at once: a console program must not stop on an information box.
//
// Without a terminal, on a desktop (desktop.h: a session named, the desktop module there
// and its display open), the box is a window with the caption as its title, the style's
// icon, the text and the buttons, the default one focused so that Enter presses it. The
// answer is the button pressed; closing the window or Escape answers Cancel when the box
// has that button, OK when OK is its only one, and does nothing otherwise.
//
// Without either (or with POSTLANE_NONINTERACTIVE set to any value, for scripted runs),
// the caption and the text go to standard error, each followed by a line break, and the
// answer is the default button of the style.
//
// Every way the text is UTF-8; control characters other than tab and line breaks are
// shown as '?', so that a text cannot drive the terminal; a CR LF pair or a lone CR is a
// line break. Nothing is allocated on the terminal and on standard error, so a box also
// works there when memory has run out; a window that cannot be made for want of memory
// is not shown, and the box goes to standard error. The modality and window-placement
// bits are accepted and have no effect.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x6;
inline constexpr UINT MB_TYPEMASK = 0xF;

inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x40;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_USERICON = 0x80;
inline constexpr UINT MB_ICONMASK = 0xF0;

inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_DEFBUTTON4 = 0x300;
inline constexpr UINT MB_DEFMASK = 0xF00;

inline constexpr UINT MB_APPLMODAL = 0x0000;
inline constexpr UINT MB_SYSTEMMODAL = 0x1000;
inline constexpr UINT MB_TASKMODAL = 0x2000;
inline constexpr UINT MB_SETFOREGROUND = 0x10000;
inline constexpr UINT MB_TOPMOST = 0x40000;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDTRYAGAIN = 10;
inline constexpr int IDCONTINUE = 11;

// The last error of a box whose button type is not one of the seven above.
inline constexpr DWORD ERROR_INVALID_MSGBOX_STYLE = 1582;

struct HELPINFO;
using MSGBOXCALLBACK = void (*)(HELPINFO* help);

struct MSGBOXPARAMSW {
    UINT cbSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpszText;
    LPCWSTR lpszCaption;
    DWORD dwStyle;
    LPCWSTR lpszIcon;
    DWORD_PTR dwContextHelpId;
    MSGBOXCALLBACK lpfnMsgBoxCallback;
    DWORD dwLanguageId;
};
static_assert(sizeof(MSGBOXPARAMSW) == 80, "callers fill cbSize with the 64-bit size");

extern "C" {

// Shows the box as described above and returns the answer (IDOK ...). The owner is
// ignored. A null text shows nothing in its place; a null caption shows "Error". Returns
// 0 with ERROR_INVALID_MSGBOX_STYLE when the button type (style & MB_TYPEMASK) is above
// MB_CANCELTRYCONTINUE. A default-button bit beyond the box's buttons selects the first.
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style);

// MessageBoxW with the owner, text, caption and style of the parameters; the instance,
// icon name, help id, callback and language are accepted and have no effect. Returns 0
// with ERROR_INVALID_PARAMETER for null parameters or a cbSize other than 80.
int MessageBoxIndirectW(const MSGBOXPARAMSW* parameters);

// There are no windows on this system: a window has no popups, so the last active popup
// of a window is the window itself (null for null), and no window is visible.
HWND GetLastActivePopup(HWND window);
BOOL IsWindowVisible(HWND window);

} // extern "C"

#pragma GCC visibility pop
