#pragma once
// The presets folder: where it is, seeding it with the built-in presets,
// loading every preset file in it, and importing a preset file into it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "presets/preset.h"

namespace korvel {

// All loaded presets keyed by `name`. std::string orders by its bytes taken
// as unsigned values, a prefix first.
using PresetMap = std::map<std::string, Preset>;

// Where a presets folder is looked for, in order: "presets" in the current
// directory and "presets" beside the executable, each left out when its
// folder cannot be had.
std::vector<std::filesystem::path> presets_folder_candidates();

// The first of `candidates` that the file system gives the metadata of
// (links followed), whatever kind of entry it is.
std::optional<std::filesystem::path> first_existing(const std::vector<std::filesystem::path>& candidates);

// The console's presets folder: the first candidate that exists; when none
// does, the first of them that could be formed; "presets" (relative) when
// none could be formed.
std::filesystem::path presets_dir();

// Creates `dir` with its parents and writes each built-in preset whose file
// (name + ".json") does not exist. Existing files are never touched.
Status write_builtin_presets(const std::filesystem::path& dir);

// Reads every "*.json" entry directly in `dir`; a later-listed file wins for
// a repeated name. A missing folder gives an empty map; any bad file fails
// the whole load.
Result<PresetMap> load_presets_dir(const std::filesystem::path& dir);

// presets_dir, then write_builtin_presets, then load_presets_dir.
Result<PresetMap> load_catalogue();

// Reads, checks and re-writes the preset in `file` as dir/<name>.json
// (overwriting any file of that name) and gives the written path.
Result<std::filesystem::path> import_preset(const std::filesystem::path& file, const std::filesystem::path& dir);

}  // namespace korvel
