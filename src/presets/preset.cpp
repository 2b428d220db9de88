/*
 * Converts presets to and from their JSON form. Reading hands JsonReader::read_record a table of
 * JsonField entries, each a key, whether it is required, and a lambda that reads the value into a
 * member of a local record. Only "name" is required, and the nested video and audio records go
 * through read_video_spec and read_audio_spec. Writing builds a JsonValue object with every key
 * present, an absent optional as an empty JsonValue(), and hands it to write_pretty_json.
 */
#include "presets/preset.h"

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace korvel {

namespace {

JsonValue optional_text(const std::optional<std::string>& v) { return v ? JsonValue(*v) : JsonValue(); }

template <class N>
JsonValue optional_number(const std::optional<N>& v) {
    // Every numeric member, whether u8 (crf, channels) or u32, is widened to one unsigned 64-bit
    // JsonValue; the reader narrows it back with read_optional_u8 or read_optional_u32.
    return v ? JsonValue(static_cast<std::uint64_t>(*v)) : JsonValue();
}

JsonValue text_list(const std::vector<std::string>& items) {
    JsonValue list = JsonValue::array();
    for (const auto& item : items) list.push_item(item);
    return list;
}

JsonValue video_json(const VideoSpec& v) {
    // The keys and their order follow read_video_spec's table, and a member that is absent is
    // still written as a key.
    return JsonValue::object({
        {"codec", optional_text(v.codec)},
        {"width", optional_number(v.width)},
        {"height", optional_number(v.height)},
        {"bitrate", optional_text(v.bitrate)},
        {"crf", optional_number(v.crf)},
        {"fps", optional_number(v.fps)},
        {"preset", optional_text(v.preset)},
        {"pix_fmt", optional_text(v.pix_fmt)},
    });
}

// Keys in the order of read_audio_spec's table.
JsonValue audio_json(const AudioSpec& a) {
    return JsonValue::object({
        {"codec", optional_text(a.codec)},
        {"bitrate", optional_text(a.bitrate)},
        {"samplerate", optional_number(a.samplerate)},
        {"channels", optional_number(a.channels)},
    });
}

}  // namespace

Result<std::optional<VideoSpec>> read_video_spec(JsonReader& reader) {
    // A null is taken before read_record runs and gives an absent record; a failed read_null
    // passes its error straight up.
    auto null = reader.read_null();
    if (!null) return fail(std::move(null).error());
    if (*null) return std::optional<VideoSpec>();
    VideoSpec v;
    // No key is required, so a key left out of the object keeps its member absent.
    const JsonField fields[] = {
        {"codec", false, [&](JsonReader& r) { return assign(v.codec, r.read_optional_string()); }},
        {"width", false, [&](JsonReader& r) { return assign(v.width, r.read_optional_u32()); }},
        {"height", false, [&](JsonReader& r) { return assign(v.height, r.read_optional_u32()); }},
        {"bitrate", false, [&](JsonReader& r) { return assign(v.bitrate, r.read_optional_string()); }},
        {"crf", false, [&](JsonReader& r) { return assign(v.crf, r.read_optional_u8()); }},
        {"fps", false, [&](JsonReader& r) { return assign(v.fps, r.read_optional_u32()); }},
        {"preset", false, [&](JsonReader& r) { return assign(v.preset, r.read_optional_string()); }},
        {"pix_fmt", false, [&](JsonReader& r) { return assign(v.pix_fmt, r.read_optional_string()); }},
    };
    if (Status st = reader.read_record("VideoSpec", fields); !st) return fail(std::move(st).error());
    return std::optional<VideoSpec>(std::move(v));
}

Result<std::optional<AudioSpec>> read_audio_spec(JsonReader& reader) {
    auto null = reader.read_null();
    if (!null) return fail(std::move(null).error());
    if (*null) return std::optional<AudioSpec>();
    AudioSpec a;
    const JsonField fields[] = {
        {"codec", false, [&](JsonReader& r) { return assign(a.codec, r.read_optional_string()); }},
        {"bitrate", false, [&](JsonReader& r) { return assign(a.bitrate, r.read_optional_string()); }},
        {"samplerate", false, [&](JsonReader& r) { return assign(a.samplerate, r.read_optional_u32()); }},
        {"channels", false, [&](JsonReader& r) { return assign(a.channels, r.read_optional_u8()); }},
    };
    if (Status st = reader.read_record("AudioSpec", fields); !st) return fail(std::move(st).error());
    return std::optional<AudioSpec>(std::move(a));
}

Result<Preset> preset_from_json(std::string_view text) {
    JsonReader reader(text);
    Preset p;
    // description and category read plain strings: a key that is present must hold a string, and a
    // missing key leaves the empty default. container and hw_accel are optional strings and may be
    // null.
    const JsonField fields[] = {
        {"name", true, [&](JsonReader& r) { return assign(p.name, r.read_string()); }},
        {"description", false, [&](JsonReader& r) { return assign(p.description, r.read_string()); }},
        {"category", false, [&](JsonReader& r) { return assign(p.category, r.read_string()); }},
        {"container", false, [&](JsonReader& r) { return assign(p.container, r.read_optional_string()); }},
        {"video", false, [&](JsonReader& r) { return assign(p.video, read_video_spec(r)); }},
        {"audio", false, [&](JsonReader& r) { return assign(p.audio, read_audio_spec(r)); }},
        {"filters", false, [&](JsonReader& r) { return assign(p.filters, r.read_string_list()); }},
        {"extra_args", false, [&](JsonReader& r) { return assign(p.extra_args, r.read_string_list()); }},
        {"hw_accel", false, [&](JsonReader& r) { return assign(p.hw_accel, r.read_optional_string()); }},
    };
    Status st = reader.read_record("Preset", fields);
    // The reader's finishing check runs only after the record was read, and its failure replaces
    // the success.
    if (st) st = reader.finish();
    if (!st) return fail(std::move(st).error());
    return p;
}

Result<std::string> preset_to_json(const Preset& preset) {
    // Written in member order; name, description and category are always strings, and filters and
    // extra_args are always arrays, possibly empty.
    const JsonValue doc = JsonValue::object({
        {"name", preset.name},
        {"description", preset.description},
        {"category", preset.category},
        {"container", optional_text(preset.container)},
        {"video", preset.video ? video_json(*preset.video) : JsonValue()},
        {"audio", preset.audio ? audio_json(*preset.audio) : JsonValue()},
        {"filters", text_list(preset.filters)},
        {"extra_args", text_list(preset.extra_args)},
        {"hw_accel", optional_text(preset.hw_accel)},
    });
    return write_pretty_json(doc);
}

Preset clone_preset(const Preset& preset) {
    // Every member is held by value, so a copy shares nothing with its source.
    Preset copy = preset;
    return copy;
}

}  // namespace korvel
