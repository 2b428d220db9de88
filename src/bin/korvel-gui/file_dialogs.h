#pragma once
// The native pickers of the window, behind an interface of our own so that
// tests can answer in their place.

#include <filesystem>
#include <optional>

namespace korvel {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // One existing file, no filter, no title, no start folder; nothing when
    // the user cancels. Blocks the calling (GUI) thread until it closes.
    virtual std::optional<std::filesystem::path> pick_file() = 0;
    // One folder, likewise.
    virtual std::optional<std::filesystem::path> pick_folder() = 0;
};

}  // namespace korvel
