/*
 * Implements the probe and ffmpeg-check commands. Each calls into the ffmpeg layer, and on failure
 * prints one error line through engine_error_message and returns printed_status(1); otherwise it
 * prints its result and returns printed_status(0). probe_info_json builds the probe's object in a
 * fixed key order and writes it with write_pretty_json.
 */
#include "main/cmd_diagnose.h"

#include "ffmpeg/encoders.h"
#include "ffmpeg/engine_error.h"
#include "json/json_value.h"
#include "json/json_writer.h"
#include "main/commands.h"
#include "platform/console.h"

namespace korvel {

std::string probe_info_json(const ProbeInfo& info) {
    JsonValue obj = JsonValue::object();
    // The push order is the output key order; each field becomes whatever JsonValue its type
    // converts to.
    obj.push_member("duration_us", info.duration_us);
    obj.push_member("width", info.width);
    obj.push_member("height", info.height);
    obj.push_member("fps_num", info.fps_num);
    obj.push_member("fps_den", info.fps_den);
    obj.push_member("audio_channels", info.audio_channels);
    obj.push_member("audio_sample_rate", info.audio_sample_rate);
    obj.push_member("has_video", info.has_video);
    obj.push_member("has_audio", info.has_audio);
    obj.push_member("format_name", info.format_name);
    return write_pretty_json(obj);
}

int cmd_probe(const std::vector<std::string>& args) {
    if (args.empty()) {
        print_line("[错误] 用法: korvel probe <input>");
        return printed_status(1);
    }
    // Anything after the input is ignored.
    auto info = probe_media(args[0]);
    if (!info) {
        print_line("[错误] " + engine_error_message(info.error()));
        return printed_status(1);
    }
    // The JSON text has no final line feed, so printing it as one line ends it.
    print_line(probe_info_json(*info));
    return printed_status(0);
}

int cmd_ffmpeg_check(const std::vector<std::string>&) {
    auto version = ffmpeg_version();
    if (!version) {
        print_line("[错误] " + engine_error_message(version.error()));
        return printed_status(1);
    }
    print_line(*version);
    // The encoder summary follows the version line.
    print_line("硬件探测: " + caps_summary(detect_encoders()));
    return printed_status(0);
}

}  // namespace korvel
