/*
 * Tests the encoder helpers: finding an encoder name in an ffmpeg listing, the arguments and
 * software fallback for a hardware encoder, choosing an encoder from a wish word and detected
 * capabilities, the capability summary, and detection with and without an ffmpeg on PATH.
 * caps_with builds capability sets from pointers to members, so each case names only the flags it
 * turns on.
 */
#include "ffmpeg/encoders.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace korvel {
namespace {

using test::ScopedEnv;
using test::TempDir;

// The name must be the whole second white-space-separated word of some line, matched
// case-sensitively; lines may end in LF or CRLF and Unicode spaces also separate words.
TEST(ListingHasEncoder, SecondWordOnly) {
    struct Case {
        const char* listing;
        bool found;
    };
    // Every case is checked against the one name h264_nvenc; a hit on any single line is enough,
    // and a name split across lines is no hit.
    const Case cases[] = {
        {" V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n", true},
        {"Encoders:\n V..... a\n V....D h264_nvenc  x\r\n V..... b\r\n", true},  // CRLF
        {" V....D h264_nvenc", true},                                             // last line without "\n"
        {"\u3000V....D\u00a0h264_nvenc\u2003desc", true},                         // Unicode white space
        {"h264_nvenc V....D desc\n", false},                                      // first word
        {" V....D h264_nvenc_x desc\n", false},                                   // longer name
        {" V....D H264_NVENC desc\n", false},                                     // case
        {" V....D libx264 based on h264_nvenc\n", false},                         // further on
        {" V....D\n h264_nvenc\n", false},                                        // split over lines
        {" V....D libx264 wraps h264_nvenc\n V....D h264_nvenc x\n", true},       // a later line
        {"h264_nvenc h264_nvenc\n", true},                                       // first and second word
        {" V....D h264_nvench264_nvenc h264_nvenc\n", false},                    // within a longer word
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(listing_has_encoder(c.listing, "h264_nvenc"), c.found) << c.listing;
}

// Starts from a default EncoderCaps, which the summary test shows has every flag false, and sets
// each listed member to true.
EncoderCaps caps_with(std::initializer_list<bool EncoderCaps::*> flags) {
    EncoderCaps caps;
    for (auto f : flags) caps.*f = true;
    return caps;
}

TEST(HwEncoderArgs, ArgumentsFallbackAndBitrate) {
    EXPECT_EQ(hw_encoder_args(std::nullopt, CodecFamily::H264, "libx264"), std::nullopt);
    // AMF gets -rc vbr_peak with the bitrate, QSV without a bitrate gets -global_quality 23, NVENC
    // gets vbr with cq 23 plus the bitrate; the fallback is libx265 for Hevc and libx264 for H264.
    EXPECT_EQ(hw_encoder_args("40M", CodecFamily::Hevc, "hevc_amf"),
              (HwEncoderArgs{{"-rc", "vbr_peak", "-b:v", "40M"}, "libx265"}));
    EXPECT_EQ(hw_encoder_args(std::nullopt, CodecFamily::H264, "h264_qsv"),
              (HwEncoderArgs{{"-global_quality", "23"}, "libx264"}));
    EXPECT_EQ(hw_encoder_args("10M", CodecFamily::H264, "h264_nvenc"),
              (HwEncoderArgs{{"-rc", "vbr", "-cq", "23", "-b:v", "10M"}, "libx264"}));
    // The fallback follows the family passed in, not the name.
    EXPECT_EQ(hw_encoder_args(std::nullopt, CodecFamily::Other, "hevc_nvenc")->fallback, "libx264");
}

// The Other family and the words off and None give no choice; a wish naming an available encoder
// of the family gives that encoder with its arguments and fallback; anything else gives plain
// libx264 or libx265 with no fallback.
TEST(ChooseEncoder, WishesAgainstCapabilities) {
    const EncoderCaps none;
    const EncoderCaps all = caps_with({&EncoderCaps::h264_nvenc, &EncoderCaps::hevc_nvenc, &EncoderCaps::h264_qsv,
                                       &EncoderCaps::hevc_qsv, &EncoderCaps::h264_amf, &EncoderCaps::hevc_amf,
                                       &EncoderCaps::libx264, &EncoderCaps::libx265});
    const EncoderChoice x264{"libx264", {}, std::nullopt, false};
    const EncoderChoice x265{"libx265", {}, std::nullopt, false};
    struct Case {
        EncoderCaps caps;
        CodecFamily family;
        const char* wish;
        std::optional<std::string> bitrate;
        std::optional<EncoderChoice> choice;
    };
    // Wish words match in any case, as NVENC and None show; with auto and both present, h264_qsv
    // is taken over h264_amf.
    const Case cases[] = {
        {all, CodecFamily::Other, "auto", "10M", std::nullopt},
        {all, CodecFamily::H264, "off", std::nullopt, std::nullopt},
        {all, CodecFamily::H264, "None", std::nullopt, std::nullopt},
        {all, CodecFamily::H264, "NVENC", "10M",
         EncoderChoice{"h264_nvenc", {"-rc", "vbr", "-cq", "23", "-b:v", "10M"}, "libx264", true}},
        {caps_with({&EncoderCaps::h264_qsv, &EncoderCaps::h264_amf}), CodecFamily::H264, "auto", std::nullopt,
         EncoderChoice{"h264_qsv", {"-global_quality", "23"}, "libx264", true}},
        {caps_with({&EncoderCaps::hevc_amf}), CodecFamily::Hevc, "auto", "40M",
         EncoderChoice{"hevc_amf", {"-rc", "vbr_peak", "-b:v", "40M"}, "libx265", true}},
        // Only the family's own encoder counts.
        {caps_with({&EncoderCaps::hevc_nvenc}), CodecFamily::H264, "nvenc", std::nullopt, x264},
        {caps_with({&EncoderCaps::h264_amf}), CodecFamily::Hevc, "amf", std::nullopt, x265},
        {none, CodecFamily::Hevc, "auto", "40M", x265},
        // No trimming, unknown words and the empty text fall to software.
        {all, CodecFamily::H264, " auto", std::nullopt, x264},
        {all, CodecFamily::H264, "cuda", std::nullopt, x264},
        {all, CodecFamily::H264, "", std::nullopt, x264},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_encoder(c.caps, c.family, c.wish, c.bitrate), c.choice) << "wish '" << c.wish << "'";
}

TEST(CapsSummary, MarksEachFlagInOrder) {
    // Pairs run h264/hevc for NVENC, QSV and AMF in that order, then the two software encoders.
    EXPECT_EQ(caps_summary({}), "NVENC(h264/hevc)=✗/✗ QSV=✗/✗ AMF=✗/✗ 软件x264=✗ x265=✗");
    EXPECT_EQ(caps_summary(caps_with({&EncoderCaps::hevc_nvenc, &EncoderCaps::h264_qsv, &EncoderCaps::libx265})),
              "NVENC(h264/hevc)=✗/✓ QSV=✓/✗ AMF=✗/✗ 软件x264=✗ x265=✓");
}

TEST(DetectEncoders, RealFfmpegAndNone) {
    {
        // With PATH set to an empty folder no ffmpeg can start, and detection gives all flags
        // false rather than an error.
        TempDir empty;
        ScopedEnv path("PATH", empty.path().string());
        EXPECT_EQ(detect_encoders(), EncoderCaps{});
    }
    // Debian's build lists NVENC and QSV without any GPU, and both software encoders.
    const EncoderCaps caps = detect_encoders();
    EXPECT_EQ(caps, caps_with({&EncoderCaps::h264_nvenc, &EncoderCaps::hevc_nvenc, &EncoderCaps::h264_qsv,
                               &EncoderCaps::hevc_qsv, &EncoderCaps::libx264, &EncoderCaps::libx265}));
}

}  // namespace
}  // namespace korvel
