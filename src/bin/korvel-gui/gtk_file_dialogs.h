#pragma once
// The pickers as GTK 3 file choosers, run modally on the window's thread.

#include <memory>

#include "bin/korvel-gui/file_dialogs.h"

namespace korvel {

// GTK is started on first use; when it cannot start (no display), every pick
// counts as cancelled.
std::unique_ptr<FileDialogs> make_gtk_file_dialogs();

}  // namespace korvel
