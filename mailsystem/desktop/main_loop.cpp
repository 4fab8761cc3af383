/*
 * Runs the default main context in blocking iterations until `answered` turns true, then destroys
 * the window and drains every pending event without blocking.
 */
#include "main_loop.h"

namespace mailsystem::desktop {

void RunWindow(GtkWindow* window, const bool& answered) {
    gtk_window_present(window);
    while (!answered) {
        g_main_context_iteration(nullptr, TRUE);
    }
    gtk_window_destroy(window);
    while (g_main_context_pending(nullptr)) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

} // namespace mailsystem::desktop
