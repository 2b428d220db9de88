#include "ffmpeg/encoders.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/ffmpeg_text.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace korvel {

namespace {

// The second word of every line that has one: the names a listing offers.
// Lines end at "\n", each without one "\r" at its end; words are separated
// by runs of white space.
std::vector<std::string_view> listed_names(std::string_view listing) {
    std::vector<std::string_view> names;
    std::size_t pos = 0;
    while (pos < listing.size()) {
        std::size_t end = listing.find('\n', pos);
        std::string_view line = listing.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? listing.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto words = split_words(line);
        if (words.size() >= 2) names.push_back(words[1]);
    }
    return names;
}

}  // namespace

PendingEncoders start_encoder_detection() {
    auto listing = start_capture("ffmpeg", {"-hide_banner", "-encoders"});
    if (!listing) return PendingEncoders(std::nullopt);
    return PendingEncoders(std::move(*listing));
}

EncoderCaps detect_encoders() { return start_encoder_detection().caps(); }

EncoderCaps PendingEncoders::caps() {
    EncoderCaps caps;
    if (!listing_) return caps;
    auto run = listing_->finish();
    listing_.reset();
    if (!run) return caps;
    const std::string listing = utf8_lossy(run->out);
    // Read once for all eight names: it is read just before the transcode
    // starts.
    const std::vector<std::string_view> listed = listed_names(listing);
    bool* flags[] = {&caps.h264_nvenc, &caps.hevc_nvenc, &caps.h264_qsv, &caps.hevc_qsv,
                     &caps.h264_amf,   &caps.hevc_amf,   &caps.libx264,  &caps.libx265};
    const char* names[] = {"h264_nvenc", "hevc_nvenc", "h264_qsv", "hevc_qsv",
                           "h264_amf",   "hevc_amf",   "libx264",  "libx265"};
    for (int i = 0; i < 8; ++i) *flags[i] = std::ranges::find(listed, std::string_view(names[i])) != listed.end();
    return caps;
}

bool listing_has_encoder(std::string_view listing, std::string_view name) {
    const std::vector<std::string_view> listed = listed_names(listing);
    return std::ranges::find(listed, name) != listed.end();
}

bool encoder_available(const EncoderCaps& caps, std::string_view name) {
    if (name == "h264_nvenc") return caps.h264_nvenc;
    if (name == "hevc_nvenc") return caps.hevc_nvenc;
    if (name == "h264_qsv") return caps.h264_qsv;
    if (name == "hevc_qsv") return caps.hevc_qsv;
    if (name == "h264_amf") return caps.h264_amf;
    if (name == "hevc_amf") return caps.hevc_amf;
    return false;
}

std::optional<HwEncoderArgs> hw_encoder_args(const std::optional<std::string>& bitrate, CodecFamily family,
                                             std::string_view name) {
    HwEncoderArgs out;
    if (name == "h264_qsv" || name == "hevc_qsv")
        out.args = {"-global_quality", "23"};
    else if (name == "h264_amf" || name == "hevc_amf")
        out.args = {"-rc", "vbr_peak"};
    else if (name == "h264_nvenc" || name == "hevc_nvenc")
        out.args = {"-rc", "vbr", "-cq", "23"};
    else
        return std::nullopt;
    if (bitrate) {
        out.args.push_back("-b:v");
        out.args.push_back(*bitrate);
    }
    out.fallback = family == CodecFamily::Hevc ? "libx265" : "libx264";
    return out;
}

std::optional<EncoderChoice> choose_encoder(const EncoderCaps& caps, CodecFamily family, std::string_view hw_accel,
                                            const std::optional<std::string>& bitrate) {
    if (family == CodecFamily::Other) return std::nullopt;
    const std::string wish = unicode_lower(hw_accel);
    const std::string prefix = family == CodecFamily::H264 ? "h264_" : "hevc_";

    auto hardware = [&](std::string_view vendor) -> std::optional<EncoderChoice> {
        const std::string name = prefix + std::string(vendor);
        if (!encoder_available(caps, name)) return std::nullopt;
        auto hw = hw_encoder_args(bitrate, family, name);
        if (!hw) return std::nullopt;
        return EncoderChoice{name, std::move(hw->args), std::move(hw->fallback), true};
    };

    if (wish == "off" || wish == "none") return std::nullopt;
    if (wish == "nvenc" || wish == "qsv" || wish == "amf") {
        if (auto c = hardware(wish)) return c;
    } else if (wish == "auto") {
        for (std::string_view vendor : {"nvenc", "qsv", "amf"})
            if (auto c = hardware(vendor)) return c;
    }
    return EncoderChoice{family == CodecFamily::H264 ? "libx264" : "libx265", {}, std::nullopt, false};
}

std::string caps_summary(const EncoderCaps& caps) {
    auto mark = [](bool on) { return on ? "✓" : "✗"; };
    return fmt::format("NVENC(h264/hevc)={}/{} QSV={}/{} AMF={}/{} 软件x264={} x265={}", mark(caps.h264_nvenc),
                       mark(caps.hevc_nvenc), mark(caps.h264_qsv), mark(caps.hevc_qsv), mark(caps.h264_amf),
                       mark(caps.hevc_amf), mark(caps.libx264), mark(caps.libx265));
}

}  // namespace korvel
