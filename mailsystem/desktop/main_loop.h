// The toolkit's main loop for one window at a time, run in the thread that asked for the
// window: the calling program has no main loop of its own, and must go on only once the
// window is answered and gone from the screen.
#pragma once

#include <gtk/gtk.h>

namespace mailsystem::desktop {

// Shows `window` and handles the desktop's events until `answered` holds, then destroys
// the window and handles what that brings, so that it has left the screen on return.
void RunWindow(GtkWindow* window, const bool& answered);

} // namespace mailsystem::desktop
