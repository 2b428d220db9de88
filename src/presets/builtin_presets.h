#pragma once
// The ten presets the system ships, in catalogue order.

#include <vector>

#include "presets/preset.h"

namespace korvel {

// A fresh list of the built-in presets in catalogue order; nothing is shared
// between calls.
std::vector<Preset> builtin_presets();

}  // namespace korvel
