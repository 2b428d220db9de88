#pragma once
// Where the running program is, and where it runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace korvel {

// The running executable's full path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// The folder that holds the running executable.
std::optional<std::filesystem::path> executable_dir();

// The current directory, when it can be read.
std::optional<std::filesystem::path> current_dir();

// `path` as every process will find it: a relative path joined to the
// current directory, its "." parts dropped (".." is kept, so that links are
// not resolved wrongly). An empty or absolute path is returned unchanged; the
// error is the system's text when the current directory cannot be read.
Result<std::filesystem::path> make_absolute(const std::filesystem::path& path);

// `path` as the file system will resolve it, for telling whether two
// spellings name one file, also before that file exists: made absolute,
// then part by part with every symbolic link followed, chains of them and a
// link whose target does not exist (yet) included, a relative target taken
// from the link's own folder. "." is dropped and ".." takes the part before
// it away, as the system does once every folder named exists. Past 40 links
// in one path (a loop) the rest is taken as it stands. A relative path is
// given back unchanged when the current directory cannot be read.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// The process id.
long process_id();

// A path as text for messages and stored rows: its bytes, with anything that
// is not UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Whether a text can name a path at all: one holding NUL cannot, since the
// system would see it cut short at the NUL and act on another path.
bool usable_as_path(std::string_view text);

// The value of an environment variable, when set.
std::optional<std::string> env_var(const std::string& name);

}  // namespace korvel
