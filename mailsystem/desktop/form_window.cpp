/*
 * Shows a compose form in a GTK window for a DesktopFormRequest and returns whether it was sent.
 * The request's view callback fills sender, recipients, subject, body and attachments. Send
 * gathers the fields, with kept and newly added attachments, and passes them to the request's send
 * callback. Depending on its outcome the form ends, shows a notice, or reloads the view.
 * attachments_ mirrors the list box row by row, so a row's index is its attachment's index. A
 * native file chooser adds files, and every way of ending the form sets answered_, the flag
 * RunWindow is given.
 */
#include "form_window.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "main_loop.h"
#include "shortcuts.h"

namespace mailsystem::desktop {
namespace {

// Inner gaps use half of it (6).
constexpr int spacing = 12;
constexpr int defaultWidth = 640;
constexpr int defaultHeight = 560;
constexpr int attachmentListHeight = 96;

// Deleter for strings GLib or GTK allocate and the caller must g_free.
struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;

// Deleter that drops one GObject reference.
struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

// Left-aligned label; with `mnemonic` an underscore in the text marks the access key.
GtkWidget* Label(const char* text, bool mnemonic = false) {
    GtkWidget* label = mnemonic ? gtk_label_new_with_mnemonic(text) : gtk_label_new(text);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    return label;
}

GtkWidget* Scrolled(GtkWidget* child) {
    GtkWidget* scrolled = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), child);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    return scrolled;
}

class FormWindow {
public:
    explicit FormWindow(const DesktopFormRequest& form) : form_(form) {}
    // The chooser's response handler points at this object, so an open chooser is destroyed with
    // it.
    ~FormWindow() { CloseChooser(); }
    FormWindow(const FormWindow&) = delete;
    FormWindow& operator=(const FormWindow&) = delete;

    // Without a view nothing is built and the result is false; otherwise true only when the send
    // callback answered DESKTOP_FORM_SEND.
    bool Run() {
        const DesktopFormView* view = form_.view(form_.context);
        if (view == nullptr) {
            return false;
        }
        Build();
        Show(*view);
        RunWindow(window_, answered_);
        return sent_;
    }

private:
    struct Attachment {
        // A path is set only for added files (kept -1); kept files are named by their index alone.
        std::int64_t kept; // the view's index, or -1 for a file added here
        std::string path;
    };

    void Build();
    GtkWidget* AttachmentButtons();
    GtkWidget* ActionButtons();
    void Show(const DesktopFormView& view);
    void AddRow(const char* name, std::uint64_t size, Attachment attachment);
    void ShowNotice(const std::string& notice);
    void Send();
    void Cancel();
    void ChooseFiles();
    void FilesChosen(int response);
    void CloseChooser();
    void RemoveSelected();

    const DesktopFormRequest& form_;
    GtkWindow* window_ = nullptr;
    GtkLabel* from_ = nullptr;
    GtkLabel* fromDetail_ = nullptr;
    GtkEditable* to_ = nullptr;
    GtkEditable* subject_ = nullptr;
    GtkListBox* attachmentList_ = nullptr;
    GtkWidget* remove_ = nullptr;
    GtkLabel* notice_ = nullptr;
    GtkTextBuffer* body_ = nullptr;
    GtkFileChooserNative* chooser_ = nullptr;
    // Every change to the list rows must be made here at the same index, or Send and
    // RemoveSelected pair the wrong entries.
    std::vector<Attachment> attachments_; // one per row of the list, in its order
    // Set by a send outcome that ends the form, a failure, or Cancel.
    bool answered_ = false;
    bool sent_ = false;
};

void FormWindow::Build() {
    const DesktopFormTexts& texts = *form_.texts;
    window_ = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window_, texts.title);
    gtk_window_set_default_size(window_, defaultWidth, defaultHeight);
    // Returning TRUE stops GTK from destroying the window itself; Cancel only marks the form
    // answered.
    g_signal_connect(window_, "close-request", G_CALLBACK(+[](GtkWindow*, gpointer self) {
                         static_cast<FormWindow*>(self)->Cancel();
                         return TRUE;
                     }),
                     this);
    AddShortcut(GTK_WIDGET(window_), "Escape", [this] { Cancel(); });
    // Both the main and the keypad Enter send with Control held.
    AddShortcut(GTK_WIDGET(window_), "<Control>Return|<Control>KP_Enter", [this] { Send(); });

    GtkGrid* grid = GTK_GRID(gtk_grid_new());
    gtk_grid_set_row_spacing(grid, spacing / 2);
    gtk_grid_set_column_spacing(grid, spacing);
    gtk_widget_set_margin_top(GTK_WIDGET(grid), spacing);
    gtk_widget_set_margin_bottom(GTK_WIDGET(grid), spacing);
    gtk_widget_set_margin_start(GTK_WIDGET(grid), spacing);
    gtk_widget_set_margin_end(GTK_WIDGET(grid), spacing);

    GtkWidget* sender = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    from_ = GTK_LABEL(Label(""));
    gtk_label_set_selectable(from_, TRUE);
    fromDetail_ = GTK_LABEL(Label(""));
    gtk_widget_add_css_class(GTK_WIDGET(fromDetail_), "dim-label");
    gtk_box_append(GTK_BOX(sender), GTK_WIDGET(from_));
    gtk_box_append(GTK_BOX(sender), GTK_WIDGET(fromDetail_));
    gtk_grid_attach(grid, Label(texts.from), 0, 0, 1, 1);
    gtk_grid_attach(grid, sender, 1, 0, 1, 1);

    int row = 1;
    // Builds the To and Subject rows at grid rows 1 and 2, storing each entry through `field`; row
    // is 3 afterwards.
    for (auto [label, field] : {std::pair{texts.to, &to_}, std::pair{texts.subject, &subject_}}) {
        GtkWidget* entry = gtk_entry_new();
        gtk_widget_set_hexpand(entry, TRUE);
        GtkWidget* caption = Label(label, true);
        gtk_label_set_mnemonic_widget(GTK_LABEL(caption), entry);
        gtk_grid_attach(grid, caption, 0, row, 1, 1);
        gtk_grid_attach(grid, entry, 1, row, 1, 1);
        *field = GTK_EDITABLE(entry);
        ++row;
    }

    attachmentList_ = GTK_LIST_BOX(gtk_list_box_new());
    gtk_list_box_set_selection_mode(attachmentList_, GTK_SELECTION_SINGLE);
    // Enables Remove only while a row is selected. remove_ is read when the signal fires, by which
    // time AttachmentButtons has set it.
    g_signal_connect(attachmentList_, "selected-rows-changed",
                     G_CALLBACK(+[](GtkListBox* list, gpointer self) {
                         gtk_widget_set_sensitive(static_cast<FormWindow*>(self)->remove_,
                                                  gtk_list_box_get_selected_row(list) != nullptr);
                     }),
                     this);
    GtkWidget* caption = Label(texts.attachments, true);
    gtk_widget_set_valign(caption, GTK_ALIGN_START);
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), GTK_WIDGET(attachmentList_));
    GtkWidget* list = Scrolled(GTK_WIDGET(attachmentList_));
    gtk_widget_set_size_request(list, -1, attachmentListHeight);
    gtk_widget_set_hexpand(list, TRUE);
    GtkWidget* attachments = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing / 2);
    gtk_box_append(GTK_BOX(attachments), list);
    gtk_box_append(GTK_BOX(attachments), AttachmentButtons());
    gtk_grid_attach(grid, caption, 0, row, 1, 1);
    // The post-increment moves the notice to the next grid row.
    gtk_grid_attach(grid, attachments, 1, row++, 1, 1);

    notice_ = GTK_LABEL(Label(""));
    gtk_label_set_wrap(notice_, TRUE);
    gtk_label_set_selectable(notice_, TRUE);
    gtk_widget_add_css_class(GTK_WIDGET(notice_), "error");
    // Stays hidden until ShowNotice is given a non-empty text.
    gtk_widget_set_visible(GTK_WIDGET(notice_), FALSE);
    gtk_grid_attach(grid, GTK_WIDGET(notice_), 0, row++, 2, 1);

    GtkWidget* body = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(body), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(body), spacing / 2);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(body), spacing / 2);
    body_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(body));
    caption = Label(texts.body, true);
    gtk_label_set_mnemonic_widget(GTK_LABEL(caption), body);
    GtkWidget* scrolledBody = Scrolled(body);
    gtk_widget_set_vexpand(scrolledBody, TRUE);
    gtk_grid_attach(grid, caption, 0, row++, 2, 1);
    gtk_grid_attach(grid, scrolledBody, 0, row++, 2, 1);
    // The action buttons take the last grid row, below the body.
    gtk_grid_attach(grid, ActionButtons(), 0, row, 2, 1);

    gtk_window_set_child(window_, GTK_WIDGET(grid));
}

GtkWidget* FormWindow::AttachmentButtons() {
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, spacing / 2);
    GtkWidget* add = gtk_button_new_with_mnemonic(form_.texts->add);
    g_signal_connect(add, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<FormWindow*>(self)->ChooseFiles();
                     }),
                     this);
    remove_ = gtk_button_new_with_mnemonic(form_.texts->remove);
    // Insensitive until the list's selection handler sees a selected row.
    gtk_widget_set_sensitive(remove_, FALSE);
    g_signal_connect(remove_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<FormWindow*>(self)->RemoveSelected();
                     }),
                     this);
    gtk_box_append(GTK_BOX(buttons), add);
    gtk_box_append(GTK_BOX(buttons), remove_);
    return buttons;
}

GtkWidget* FormWindow::ActionButtons() {
    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing / 2);
    // Homogeneous, so Cancel and Send get the same width.
    gtk_box_set_homogeneous(GTK_BOX(buttons), TRUE);
    gtk_widget_set_halign(buttons, GTK_ALIGN_END);
    GtkWidget* cancel = gtk_button_new_with_mnemonic(form_.texts->cancel);
    g_signal_connect(cancel, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<FormWindow*>(self)->Cancel();
                     }),
                     this);
    GtkWidget* send = gtk_button_new_with_mnemonic(form_.texts->send);
    gtk_widget_add_css_class(send, "suggested-action");
    g_signal_connect(send, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                         static_cast<FormWindow*>(self)->Send();
                     }),
                     this);
    gtk_box_append(GTK_BOX(buttons), cancel);
    gtk_box_append(GTK_BOX(buttons), send);
    return buttons;
}

void FormWindow::Show(const DesktopFormView& view) {
    gtk_label_set_text(from_, view.from);
    gtk_label_set_text(fromDetail_, view.fromDetail);
    gtk_editable_set_text(to_, view.to);
    gtk_editable_set_text(subject_, view.subject);
    gtk_text_buffer_set_text(body_, view.body, -1);
    // Removes every row and entry first, because Show runs again after DESKTOP_FORM_UPDATED.
    while (GtkListBoxRow* row = gtk_list_box_get_row_at_index(attachmentList_, 0)) {
        gtk_list_box_remove(attachmentList_, GTK_WIDGET(row));
    }
    attachments_.clear();
    // Each kept attachment carries its index in the view, which Send hands back as `kept`.
    for (size_t i = 0; i < view.attachmentCount; ++i) {
        AddRow(view.attachments[i].name, view.attachments[i].size,
               {static_cast<std::int64_t>(i), {}});
    }
    // Selects the first row; with no rows the row is null and nothing is selected.
    gtk_list_box_select_row(attachmentList_, gtk_list_box_get_row_at_index(attachmentList_, 0));
    // A message that has no recipient yet is to be addressed first.
    gtk_window_set_focus(window_, gtk_editable_get_text(to_)[0] == '\0' ? GTK_WIDGET(to_)
                                                                        : GTK_WIDGET(subject_));
}

void FormWindow::AddRow(const char* name, std::uint64_t size, Attachment attachment) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing);
    GtkWidget* nameLabel = Label(name);
    gtk_label_set_ellipsize(GTK_LABEL(nameLabel), PANGO_ELLIPSIZE_MIDDLE);
    gtk_widget_set_hexpand(nameLabel, TRUE);
    // g_format_size gives a readable size, 1500 bytes as "1.5 kB"; GText frees it after the label
    // has copied it.
    const GText sizeText(g_format_size(size));
    GtkWidget* sizeLabel = Label(sizeText.get());
    gtk_widget_add_css_class(sizeLabel, "dim-label");
    gtk_box_append(GTK_BOX(row), nameLabel);
    gtk_box_append(GTK_BOX(row), sizeLabel);
    gtk_list_box_append(attachmentList_, row);
    // Appended after the row, in the same order, which keeps the index pairing.
    attachments_.push_back(std::move(attachment));
}

void FormWindow::ShowNotice(const std::string& notice) {
    gtk_label_set_text(notice_, notice.c_str());
    gtk_widget_set_visible(GTK_WIDGET(notice_), !notice.empty());
}

void FormWindow::Send() {
    // Ignores a second Send, such as a shortcut pressed after the form already ended.
    if (answered_) {
        return;
    }
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(body_, &start, &end);
    const GText body(gtk_text_buffer_get_text(body_, &start, &end, FALSE));
    std::vector<DesktopFormChoice> choices;
    for (const Attachment& attachment : attachments_) {
        // The choices point into attachments_, which stays unchanged until the send callback
        // returns.
        choices.push_back({attachment.kept, attachment.path.c_str()});
    }
    const DesktopFormFields fields{gtk_editable_get_text(to_), gtk_editable_get_text(subject_),
                                   body.get(), choices.data(), choices.size()};
    const char* notice = nullptr;
    const DesktopFormOutcome outcome = form_.send(form_.context, &fields, &notice);
    // Copied at once, before any further callback runs.
    const std::string noticeText = notice != nullptr ? notice : "";
    switch (outcome) {
    // The chooser is closed before answering, so no added file arrives after the form was sent.
    case DESKTOP_FORM_SEND:
        sent_ = true;
        CloseChooser();
        answered_ = true;
        break;
    case DESKTOP_FORM_REFUSED:
        ShowNotice(noticeText);
        break;
    // The request changed the message: the view is read again and shown with the notice; without a
    // view the form ends unsent.
    case DESKTOP_FORM_UPDATED:
        if (const DesktopFormView* view = form_.view(form_.context)) {
            Show(*view);
            ShowNotice(noticeText);
        } else {
            answered_ = true;
        }
        break;
    // Ends the form with sent_ false.
    case DESKTOP_FORM_FAILED:
        answered_ = true;
        break;
    }
}

void FormWindow::Cancel() {
    CloseChooser();
    answered_ = true;
}

void FormWindow::ChooseFiles() {
    // Only one chooser at a time; a second click while it is open does nothing.
    if (chooser_ != nullptr) {
        return;
    }
    // Null button labels leave the chooser's own; it is modal to the form and takes several files.
    chooser_ = gtk_file_chooser_native_new(form_.texts->chooseFiles, window_,
                                           GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser_), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser_), TRUE);
    g_signal_connect(chooser_, "response",
                     G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer self) {
                         static_cast<FormWindow*>(self)->FilesChosen(response);
                     }),
                     this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser_));
}

void FormWindow::FilesChosen(int response) {
    // A response after CloseChooser has already cleared chooser_ is ignored.
    if (chooser_ == nullptr) {
        return; // closed by the form itself
    }
    if (response == GTK_RESPONSE_ACCEPT) {
        const std::unique_ptr<GListModel, ObjectUnref> files(
            gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser_)));
        // Each chosen file that has a local path becomes a row.
        for (guint i = 0; i < g_list_model_get_n_items(files.get()); ++i) {
            const std::unique_ptr<GFile, ObjectUnref> file(
                G_FILE(g_list_model_get_item(files.get(), i)));
            const GText path(g_file_get_path(file.get()));
            if (path == nullptr) {
                continue; // not a local file: nothing the mail system could read
            }
            const GText name(g_file_get_basename(file.get()));
            std::uint64_t size = 0;
            // A size that cannot be queried is shown as 0.
            const std::unique_ptr<GFileInfo, ObjectUnref> info(
                g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE,
                                  G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
            if (info != nullptr) {
                size = static_cast<std::uint64_t>(g_file_info_get_size(info.get()));
            }
            AddRow(name.get(), size, {-1, path.get()});
        }
    }
    // The chooser is closed after any response, accepted or not, so the next Add builds a new one.
    CloseChooser();
}

void FormWindow::CloseChooser() {
    // Taken out first: destroying the chooser may report a response.
    if (GtkFileChooserNative* chooser = std::exchange(chooser_, nullptr)) {
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
        // Drops the reference gtk_file_chooser_native_new returned.
        g_object_unref(chooser);
    }
}

void FormWindow::RemoveSelected() {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(attachmentList_);
    if (row == nullptr) {
        return;
    }
    // The row index is the attachment's index in attachments_.
    const int index = gtk_list_box_row_get_index(row);
    attachments_.erase(attachments_.begin() + index);
    gtk_list_box_remove(attachmentList_, GTK_WIDGET(row));
    const int count = static_cast<int>(attachments_.size());
    // Selects the row now at the removed position, or the last one: removing index 2 of 3 leaves 2
    // rows and selects index 1.
    if (count > 0) {
        gtk_list_box_select_row(
            attachmentList_,
            gtk_list_box_get_row_at_index(attachmentList_, index < count ? index : count - 1));
    }
}

} // namespace

bool ShowFormWindow(const DesktopFormRequest& form) {
    // The window object lives on the stack for the whole run; its destructor closes any chooser
    // still open.
    FormWindow window(form);
    return window.Run();
}

} // namespace mailsystem::desktop
