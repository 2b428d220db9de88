/*
 * Gives a path's last Windows-syntax component, or the whole text when none exists.
 */
#include "bin/korvel-gui/file_name.h"

#include "platform/path_name.h"

namespace korvel {

std::string file_name_text(std::string_view path) {
    return last_path_component(path, PathSyntax::Windows).value_or(std::string(path));
}

}  // namespace korvel
