#pragma once
// Which video encoders the installed ffmpeg offers, and which one a run uses.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "presets/preset_rules.h"

namespace korvel {

// One flag per encoder, true when ffmpeg lists it.
struct EncoderCaps {
    bool h264_nvenc = false;
    bool hevc_nvenc = false;
    bool h264_qsv = false;
    bool hevc_qsv = false;
    bool h264_amf = false;
    bool hevc_amf = false;
    bool libx264 = false;
    bool libx265 = false;

    bool operator==(const EncoderCaps&) const = default;
};

// The encoder that replaces a preset's video codec for one run. A hardware
// choice has arguments and a software fallback; a software choice neither.
struct EncoderChoice {
    std::string encoder;
    std::vector<std::string> args;
    std::optional<std::string> fallback;  // "libx264" or "libx265"
    bool hardware = false;

    bool operator==(const EncoderChoice&) const = default;
};

// The arguments of one hardware encoder and its software fallback.
struct HwEncoderArgs {
    std::vector<std::string> args;
    std::string fallback;

    bool operator==(const HwEncoderArgs&) const = default;
};

// Asks "ffmpeg -hide_banner -encoders" once; every flag is false when it
// cannot be started.
EncoderCaps detect_encoders();

// Encoder detection under way: the listing started by
// start_encoder_detection, so that the caller can start other programs
// beside it, and read by `caps`. Dropped before then, it ends the listing.
class PendingEncoders {
public:
    // What detect_encoders gives, once the listing has ended. Called once.
    EncoderCaps caps();

private:
    friend PendingEncoders start_encoder_detection();
    explicit PendingEncoders(std::optional<PendingCapture> listing) : listing_(std::move(listing)) {}

    std::optional<PendingCapture> listing_;  // nothing when it could not start
};

// Starts "ffmpeg -hide_banner -encoders".
PendingEncoders start_encoder_detection();

// True when a line of the listing has `name` as its second word: lines end
// at "\n", each without one "\r" at its end, and words are separated by runs
// of white space. detect_encoders reads each flag this way.
bool listing_has_encoder(std::string_view listing, std::string_view name);

// The flag of one of the six hardware encoder names; false for any other.
bool encoder_available(const EncoderCaps& caps, std::string_view name);

// Arguments and fallback of a hardware encoder; nothing for any other name.
std::optional<HwEncoderArgs> hw_encoder_args(const std::optional<std::string>& bitrate, CodecFamily family,
                                             std::string_view name);

// The encoder for a preset's codec family and hardware wish ("off", "none",
// "nvenc", "qsv", "amf", "auto" in any case); nothing keeps the preset's own
// codec.
std::optional<EncoderChoice> choose_encoder(const EncoderCaps& caps, CodecFamily family, std::string_view hw_accel,
                                            const std::optional<std::string>& bitrate);

// "NVENC(h264/hevc)=✓/✗ QSV=✗/✗ AMF=✗/✗ 软件x264=✓ x265=✓"
std::string caps_summary(const EncoderCaps& caps);

}  // namespace korvel
