// Keyboard shortcuts of a window, seen before the focused widget sees the key: a text
// field must not take Escape or Ctrl+Enter for itself.
#pragma once

#include <functional>

#include <gtk/gtk.h>

namespace mailsystem::desktop {

// Runs `action` when the keys of `trigger` (as gtk_shortcut_trigger_parse_string reads
// them, e.g. "<Control>Return") are pressed anywhere in `window`.
void AddShortcut(GtkWidget* window, const char* trigger, std::function<void()> action);

} // namespace mailsystem::desktop
