/*
 * Runs ffmpeg's encoder listing, reads eight encoder flags from it, and picks the encoder that a
 * run uses. Detection can be started early and read later: PendingEncoders holds the running
 * capture until caps finishes it. Each flag is found by listing_has_encoder, which splits only the
 * lines that contain the name. choose_encoder turns the flags and a hardware wish into either a
 * hardware choice with arguments and a fallback, or a software encoder.
 */
#include "ffmpeg/encoders.h"

#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ffmpeg/ffmpeg_text.h"
#include "platform/process.h"
#include "platform/utf8.h"

namespace korvel {

namespace {

// The line of `listing` that holds the byte at `at`: without its "\n" and
// without one "\r" at its end. `next` becomes the start of the line after it
// (the listing's size after the last line).
std::string_view line_around(std::string_view listing, std::size_t at, std::size_t& next) {
    // For example, in "a\nbc\r\nd" with at=3, begin is 2, feed is 5 and next is 6, so the line is
    // "bc\r" and then "bc".
    const std::size_t feed_before = listing.rfind('\n', at);
    const std::size_t begin = feed_before == std::string_view::npos ? 0 : feed_before + 1;
    const std::size_t feed = listing.find('\n', at);
    next = feed == std::string_view::npos ? listing.size() : feed + 1;
    std::string_view line = listing.substr(begin, (feed == std::string_view::npos ? listing.size() : feed) - begin);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

PendingEncoders start_encoder_detection() {
    auto listing = start_capture("ffmpeg", {"-hide_banner", "-encoders"});
    // A listing that cannot start leaves listing_ empty, so caps gives all flags false.
    if (!listing) return PendingEncoders(std::nullopt);
    return PendingEncoders(std::move(*listing));
}

EncoderCaps detect_encoders() { return start_encoder_detection().caps(); }

EncoderCaps PendingEncoders::caps() {
    EncoderCaps caps;
    if (!listing_) return caps;
    auto run = listing_->finish();
    // After the reset, a second call finds no listing and returns all flags false.
    listing_.reset();
    if (!run) return caps;
    const std::string listing = utf8_lossy(run->out);
    // The flags and names pair by position, so both arrays must keep the same order and eight
    // entries.
    bool* flags[] = {&caps.h264_nvenc, &caps.hevc_nvenc, &caps.h264_qsv, &caps.hevc_qsv,
                     &caps.h264_amf,   &caps.hevc_amf,   &caps.libx264,  &caps.libx265};
    const char* names[] = {"h264_nvenc", "hevc_nvenc", "h264_qsv", "hevc_qsv",
                           "h264_amf",   "hevc_amf",   "libx264",  "libx265"};
    for (int i = 0; i < 8; ++i) *flags[i] = listing_has_encoder(listing, names[i]);
    return caps;
}

bool listing_has_encoder(std::string_view listing, std::string_view name) {
    if (name.empty()) return false;  // no word is empty
    // Only a line that holds the name can name it: those lines alone are
    // split into words, so that the eight names of a detection cost about
    // one pass over the listing each.
    for (std::size_t at = listing.find(name); at != std::string_view::npos;) {
        std::size_t next = 0;
        // The second word is the encoder name, after the flags column. A hit inside a longer name,
        // such as "libx264" in "libx264rgb", fails the comparison, and the search goes on from the
        // next line.
        const std::vector<std::string_view> words = split_words(line_around(listing, at, next));
        if (words.size() >= 2 && words[1] == name) return true;
        // Searching from next skips the rest of this line, so each line is split at most once.
        at = listing.find(name, next);
    }
    return false;
}

// Only the six hardware flags are read here, so libx264 and libx265 give false.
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
    // The bitrate follows the vendor's arguments: nvenc with "5M" gives -rc vbr -cq 23 -b:v 5M.
    if (bitrate) {
        out.args.push_back("-b:v");
        out.args.push_back(*bitrate);
    }
    // Every family other than Hevc falls back to libx264.
    out.fallback = family == CodecFamily::Hevc ? "libx265" : "libx264";
    return out;
}

std::optional<EncoderChoice> choose_encoder(const EncoderCaps& caps, CodecFamily family, std::string_view hw_accel,
                                            const std::optional<std::string>& bitrate) {
    if (family == CodecFamily::Other) return std::nullopt;
    // The wish is lowercased so that "NVENC" or "Auto" match.
    const std::string wish = unicode_lower(hw_accel);
    const std::string prefix = family == CodecFamily::H264 ? "h264_" : "hevc_";

    auto hardware = [&](std::string_view vendor) -> std::optional<EncoderChoice> {
        // H264 with "qsv" gives "h264_qsv"; a missing flag gives nothing, so the caller moves on.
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
        // Auto tries nvenc, then qsv, then amf, and the first one available wins.
        for (std::string_view vendor : {"nvenc", "qsv", "amf"})
            if (auto c = hardware(vendor)) return c;
    }
    // An unknown wish, or a hardware encoder that is not available, gives the family's software
    // encoder, with no fallback.
    return EncoderChoice{family == CodecFamily::H264 ? "libx264" : "libx265", {}, std::nullopt, false};
}

std::string caps_summary(const EncoderCaps& caps) {
    auto mark = [](bool on) { return on ? "✓" : "✗"; };
    return fmt::format("NVENC(h264/hevc)={}/{} QSV={}/{} AMF={}/{} 软件x264={} x265={}", mark(caps.h264_nvenc),
                       mark(caps.hevc_nvenc), mark(caps.h264_qsv), mark(caps.hevc_qsv), mark(caps.h264_amf),
                       mark(caps.hevc_amf), mark(caps.libx264), mark(caps.libx265));
}

}  // namespace korvel
