#include "bin/korvel-gui/gtk_file_dialogs.h"

#include <gtk/gtk.h>

namespace korvel {

namespace {

class GtkFileDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> pick_file() override { return run(GTK_FILE_CHOOSER_ACTION_OPEN); }
    std::optional<std::filesystem::path> pick_folder() override {
        return run(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    }

private:
    bool started() {
        if (!tried_) {
            tried_ = true;
            ok_ = gtk_init_check(nullptr, nullptr);
        }
        return ok_;
    }

    // Lets GTK finish whatever the closed dialog left (unmapping, destroying).
    // GDK keeps its requests in its own connection's buffer until its main
    // loop next runs, and the window's loop never runs it: without a flush
    // the closed dialog could stay on screen, frozen, until the next one.
    static void drain_events() {
        GdkDisplay* display = gdk_display_get_default();
        if (display) gdk_display_sync(display);
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        if (display) gdk_display_flush(display);
    }

    std::optional<std::filesystem::path> run(GtkFileChooserAction action) {
        if (!started()) return std::nullopt;
        // The button texts are GTK's own, so they follow its translations.
        const char* accept = action == GTK_FILE_CHOOSER_ACTION_OPEN ? "_Open" : "_Select";
        GtkWidget* dialog =
            gtk_file_chooser_dialog_new(nullptr, nullptr, action, g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
                                        g_dgettext("gtk30", accept), GTK_RESPONSE_ACCEPT, nullptr);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
        std::optional<std::filesystem::path> picked;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                picked = std::filesystem::path(name);
                g_free(name);
            }
        }
        gtk_widget_destroy(dialog);
        drain_events();
        return picked;
    }

    bool tried_ = false;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<FileDialogs> make_gtk_file_dialogs() { return std::make_unique<GtkFileDialogs>(); }

}  // namespace korvel
