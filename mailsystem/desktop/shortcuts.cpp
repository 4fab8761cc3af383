/*
 * Wraps the action in a shortcut controller that runs in the capture phase, so the window sees the
 * keys before its focused child. The callback action owns the heap copy of the std::function and
 * deletes it through Free when it is destroyed. Run returns TRUE to mark the key as handled.
 */
#include "shortcuts.h"

#include <memory>

namespace mailsystem::desktop {
namespace {

using Action = std::function<void()>;

gboolean Run(GtkWidget*, GVariant*, gpointer data) {
    (*static_cast<Action*>(data))();
    return TRUE;
}

void Free(gpointer data) {
    delete static_cast<Action*>(data);
}

} // namespace

void AddShortcut(GtkWidget* window, const char* trigger, std::function<void()> action) {
    auto owned = std::make_unique<Action>(std::move(action));
    GtkShortcutAction* run = gtk_callback_action_new(Run, owned.release(), Free);
    GtkEventController* controller = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(controller),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger), run));
    gtk_widget_add_controller(window, controller);
}

} // namespace mailsystem::desktop
