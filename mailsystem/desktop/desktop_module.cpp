// The desktop module's one entry point (see platform/desktop.h): the interface of the
// version asked for. Loaded by the platform only where a desktop is used, so that the
// toolkit is needed nowhere else.
#include <cerrno>
#include <mutex>

#include <gtk/gtk.h>

#include "form_window.h"
#include "message_window.h"
#include "platform/desktop.h"

namespace mailsystem::desktop {
namespace {

// One window at a time: the toolkit is not for several threads. Recursive, since a form
// may in principle ask something in a box while it is open.
std::recursive_mutex windows;

bool Open() {
    static const bool opened = [] {
        // The locale is the program's: its code pages follow the one it set.
        gtk_disable_setlocale();
        // The desktop names the program's windows, and the files it opens, by it.
        if (g_get_prgname() == nullptr) {
            g_set_prgname(program_invocation_short_name);
        }
        return gtk_init_check() != FALSE;
    }();
    return opened;
}

int MessageBox(const DesktopMessage* message) {
    const std::lock_guard lock(windows);
    return AskInWindow(*message);
}

bool ShowForm(const DesktopFormRequest* form) {
    const std::lock_guard lock(windows);
    return ShowFormWindow(*form);
}

constexpr DesktopInterface functions{DESKTOP_INTERFACE_VERSION, &Open, &MessageBox, &ShowForm};

} // namespace
} // namespace mailsystem::desktop

extern "C" const DesktopInterface* postlane_desktop_interface(unsigned version) {
    return version == DESKTOP_INTERFACE_VERSION ? &mailsystem::desktop::functions : nullptr;
}
