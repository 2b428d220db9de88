#pragma once
// The diagnosis commands: what the system sees of ffmpeg and ffprobe.

#include <string>
#include <vector>

#include "ffmpeg/probe.h"

namespace korvel {

// probe <input>: prints the probe of one file as pretty JSON.
int cmd_probe(const std::vector<std::string>& args);

// ffmpeg-check: prints ffmpeg's version line and the encoder summary.
int cmd_ffmpeg_check(const std::vector<std::string>& args);

// The probe output: one JSON object, keys in field order.
std::string probe_info_json(const ProbeInfo& info);

}  // namespace korvel
