/*
 * Builds a fixed-size message window from a DesktopMessage and blocks in RunWindow until a button,
 * or a close when one is allowed, fills the Answer that lives on AskInWindow's stack. Each button
 * carries its answer number as object data under "answer". Pressed copies that number into the
 * Answer; CloseRequested uses closeAnswer instead when it is nonzero. Escape goes through
 * gtk_window_close, so it is handled exactly like the title bar's close button.
 */
#include "message_window.h"

#include <gtk/gtk.h>

#include "main_loop.h"
#include "shortcuts.h"

namespace mailsystem::desktop {
namespace {

constexpr int iconSize = 48;
constexpr int spacing = 18;
constexpr int textWidthInCharacters = 60;

// Shared by every handler of one window: `given` ends the loop in RunWindow and `button` is what
// AskInWindow returns. An `onClose` of 0 means that closing gives no answer.
struct Answer {
    bool given = false;
    int button = 0;
    int onClose = 0;
};

// Null for DESKTOP_ICON_NONE or any value not listed, and TextRow then leaves the icon out.
const char* IconName(DesktopIcon icon) {
    switch (icon) {
    case DESKTOP_ICON_ERROR:
        return "dialog-error";
    case DESKTOP_ICON_QUESTION:
        return "dialog-question";
    case DESKTOP_ICON_WARNING:
        return "dialog-warning";
    case DESKTOP_ICON_INFORMATION:
        return "dialog-information";
    case DESKTOP_ICON_NONE:
        break;
    }
    return nullptr;
}

GtkWidget* TextRow(const DesktopMessage& message) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
    if (const char* name = IconName(message.icon)) {
        GtkWidget* icon = gtk_image_new_from_icon_name(name);
        gtk_image_set_pixel_size(GTK_IMAGE(icon), iconSize);
        gtk_widget_set_valign(icon, GTK_ALIGN_START);
        gtk_box_append(GTK_BOX(row), icon);
    }
    GtkWidget* text = gtk_label_new(message.text);
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), textWidthInCharacters);
    gtk_label_set_selectable(GTK_LABEL(text), TRUE);
    gtk_label_set_xalign(GTK_LABEL(text), 0);
    gtk_widget_set_hexpand(text, TRUE);
    gtk_box_append(GTK_BOX(row), text);
    return row;
}

// Reads the number stored under "answer" on this button when it was created, so every button
// shares this one handler.
void Pressed(GtkButton* button, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    answer->button = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "answer"));
    answer->given = true;
}

gboolean CloseRequested(GtkWindow*, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    // With a close answer of 0, a close request (from the title bar or Escape) is ignored, and
    // only a button can answer.
    if (answer->onClose != 0) {
        answer->button = answer->onClose;
        answer->given = true;
    }
    return TRUE; // the window goes once answered, never by itself
}

} // namespace

int AskInWindow(const DesktopMessage& message) {
    Answer answer;
    answer.onClose = message.closeAnswer;
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, message.caption);
    gtk_window_set_resizable(window, FALSE);
    // Without a close answer the title bar shows no close button, which matches CloseRequested
    // ignoring the request.
    gtk_window_set_deletable(window, message.closeAnswer != 0);
    g_signal_connect(window, "close-request", G_CALLBACK(CloseRequested), &answer);
    AddShortcut(GTK_WIDGET(window), "Escape", [window] { gtk_window_close(window); });

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing);
    gtk_widget_set_margin_top(content, spacing);
    gtk_widget_set_margin_bottom(content, spacing);
    gtk_widget_set_margin_start(content, spacing);
    gtk_widget_set_margin_end(content, spacing);
    gtk_box_append(GTK_BOX(content), TextRow(message));
    // The spacing of 18 divided by 3 gives 6 pixels between buttons, and homogeneous makes every
    // button as wide as the widest.
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing / 3);
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    for (size_t i = 0; i < message.buttonCount; ++i) {
        GtkWidget* button = gtk_button_new_with_mnemonic(message.buttons[i].label);
        g_object_set_data(G_OBJECT(button), "answer", GINT_TO_POINTER(message.buttons[i].answer));
        g_signal_connect(button, "clicked", G_CALLBACK(Pressed), &answer);
        gtk_box_append(GTK_BOX(buttons), button);
        // The index is compared with defaultButton, so a value at or beyond buttonCount leaves no
        // button as the default.
        if (i == message.defaultButton) {
            gtk_window_set_default_widget(window, button);
            // Once shown: before that, the selectable text would take the focus. Marked, so
            // that the user sees which button Enter presses.
            g_signal_connect_after(window, "map", G_CALLBACK(+[](GtkWidget* shown, gpointer focus) {
                                       gtk_window_set_focus(GTK_WINDOW(shown), GTK_WIDGET(focus));
                                       gtk_window_set_focus_visible(GTK_WINDOW(shown), TRUE);
                                   }),
                                   button);
        }
    }
    gtk_box_append(GTK_BOX(content), buttons);
    gtk_window_set_child(window, content);

    // The handlers hold the address of `answer`, and RunWindow destroys the window before
    // returning, so this happens before `answer` goes out of scope.
    RunWindow(window, answer.given);
    return answer.button;
}

} // namespace mailsystem::desktop
