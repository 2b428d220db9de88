#pragma once
// A preset: one transcoding recipe, and its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace korvel {

class JsonReader;

struct VideoSpec {
    std::optional<std::string> codec;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::string> bitrate;
    std::optional<std::uint8_t> crf;
    std::optional<std::uint32_t> fps;
    std::optional<std::string> preset;
    std::optional<std::string> pix_fmt;

    bool operator==(const VideoSpec&) const = default;
};

struct AudioSpec {
    std::optional<std::string> codec;
    std::optional<std::string> bitrate;
    std::optional<std::uint32_t> samplerate;
    std::optional<std::uint8_t> channels;

    bool operator==(const AudioSpec&) const = default;
};

struct Preset {
    std::string name;
    std::string description;
    std::string category;
    std::optional<std::string> container;
    std::optional<VideoSpec> video;
    std::optional<AudioSpec> audio;
    std::vector<std::string> filters;
    std::vector<std::string> extra_args;
    std::optional<std::string> hw_accel;

    bool operator==(const Preset&) const = default;
};

// Reads the whole text of one preset file; the error is the JSON reader's
// message with its position.
Result<Preset> preset_from_json(std::string_view text);

// The reader's steps for the values of the keys "video" and "audio", for
// readers of records that embed them: null gives an absent record, an object
// or an array the record, anything else "invalid type: {}, expected struct
// VideoSpec" (or AudioSpec).
Result<std::optional<VideoSpec>> read_video_spec(JsonReader& reader);
Result<std::optional<AudioSpec>> read_audio_spec(JsonReader& reader);

// The one pretty written form of a preset.
Result<std::string> preset_to_json(const Preset& preset);

// An independent deep copy.
Preset clone_preset(const Preset& preset);

}  // namespace korvel
