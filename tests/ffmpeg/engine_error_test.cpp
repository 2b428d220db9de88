/*
 * Tests how ffmpeg's error output becomes an EngineError: classification by the first matching
 * text group, trimming of the payload, the user message for each kind, spotting hardware-encoder
 * failures in a message, and clipping long error text by characters. One test runs the real ffmpeg
 * on a generated clip to check that hardware encoders lacking a device are recognised.
 */
#include "ffmpeg/engine_error.h"

#include <gtest/gtest.h>

#include "ffmpeg/ffmpeg_args.h"
#include "platform/process.h"
#include "platform/utf8.h"
#include "support/test_support.h"

namespace korvel {
namespace {

using K = EngineErrorKind;

// Groups are tried in the order input, encoder, arguments, source, and text matching none is
// FfmpegFailed; so 'Invalid argument' puts the combined text in InvalidArguments before 'Invalid
// data' can make it UnsupportedSource.
TEST(ClassifyFfmpegError, FirstMatchingGroupDecides) {
    struct Case {
        const char* text;
        K kind;
    };
    const Case cases[] = {
        {"in.mp4: No such file or directory", K::InputUnreadable},
        {"Error setting input file", K::InputUnreadable},
        // The earlier group wins wherever its text stands.
        {"Unknown encoder 'x'\nin.mp4: No such file or directory", K::InputUnreadable},
        {"Unknown encoder 'libfoo'", K::EncoderUnavailable},
        {"Cannot find a valid codec", K::EncoderUnavailable},
        {"Unrecognized option 'zz'", K::InvalidArguments},
        {"Invalid data found when processing input\nInvalid argument", K::InvalidArguments},
        {"Invalid data found when processing input", K::UnsupportedSource},
        {"Output file does not contain any stream", K::UnsupportedSource},
        // Case-sensitive: the lower-case form of a substring is no hit.
        {"no such file or directory", K::FfmpegFailed},
        {"Conversion failed!", K::FfmpegFailed},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_ffmpeg_error(c.text, 1).kind, c.kind) << c.text;
}

// Only the ends are cut: the inner line break and the text after it stay, and a classified kind
// such as InputUnreadable drops the exit code.
TEST(ClassifyFfmpegError, PayloadIsTrimmedAndOnlyFfmpegFailedKeepsTheCode) {
    const auto unreadable = classify_ffmpeg_error("\n  x: No such file or directory\nnext \n\n", 1);
    EXPECT_EQ(unreadable.text, "x: No such file or directory\nnext");
    EXPECT_EQ(unreadable.exit_code, std::nullopt);

    // Unicode white space at the ends goes too; a stray byte stays.
    const auto failed = classify_ffmpeg_error("\u3000\xff boom\u00a0\r\n", -1073741819);
    EXPECT_EQ(failed.kind, K::FfmpegFailed);
    EXPECT_EQ(failed.text, "\xff boom");
    // FfmpegFailed keeps a negative exit code exactly as passed.
    EXPECT_EQ(failed.exit_code, -1073741819);
}

TEST(EngineErrorMessage, EveryKind) {
    struct Case {
        EngineError error;
        const char* message;
    };
    // The FfmpegFailed message shows the code as Some(n) or None, and an empty payload leaves
    // nothing after the colon.
    const Case cases[] = {
        {{K::InputUnreadable, "t", {}, {}}, "输入文件不存在或无法打开: t"},
        {{K::EncoderUnavailable, "t", {}, {}}, "编码器不可用: t"},
        {{K::InvalidArguments, "t", {}, {}}, "命令行参数非法: t"},
        {{K::UnsupportedSource, "t", {}, {}}, "源格式不支持: t"},
        {EngineError::cancelled(), "转码被用户取消"},
        {classify_ffmpeg_error("", 1), "FFmpeg 运行失败 (exit=Some(1)): "},
        {EngineError::ffmpeg_failed("x", -5), "FFmpeg 运行失败 (exit=Some(-5)): x"},
        {EngineError::ffmpeg_failed("Permission denied (os error 13)", std::nullopt),
         "FFmpeg 运行失败 (exit=None): Permission denied (os error 13)"},
        {EngineError::program_not_found("ffprobe"), "系统中找不到 ffprobe（请确认 FFmpeg 在 PATH 中）"},
        {EngineError::probe_failed(""), "ffprobe 探测失败: "},
    };
    for (const auto& c : cases) EXPECT_EQ(engine_error_message(c.error), c.message);
}

// A signature counts wherever it stands, in a classified message or plain text; the generic 'error
// while opening encoder' alone is none, nor are the cancel and missing-program messages.
TEST(IsHwFailure, SignaturesAnywhereInTheMessage) {
    EXPECT_TRUE(is_hw_failure(engine_error_message(classify_ffmpeg_error(
        "[h264_nvenc @ 0x1] Cannot load libcuda.so.1\nError while opening encoder for output stream #0:0", 1))));
    EXPECT_TRUE(is_hw_failure("编码器不可用: [h264_qsv] Error creating a MFX session"));
    EXPECT_TRUE(is_hw_failure("x OpenEncodeSessionEx failed: out of memory"));
    EXPECT_TRUE(is_hw_failure("Error loading Intel(Q) SDK"));
    EXPECT_FALSE(is_hw_failure("error while opening encoder"));
    EXPECT_FALSE(is_hw_failure(engine_error_message(EngineError::cancelled())));
    EXPECT_FALSE(is_hw_failure(engine_error_message(EngineError::program_not_found("ffmpeg"))));
}

TEST(IsHwFailure, RealFfmpegWithoutAGpu) {
    // This machine's ffmpeg lists NVENC and QSV but has no device for them.
    test::TempDir dir;
    ASSERT_TRUE(test::make_clip(dir / "in.mp4", 0.5));
    Preset p;
    p.name = "hw";
    p.video = VideoSpec{};
    for (const char* encoder : {"h264_nvenc", "hevc_qsv"}) {
        // Only the hardware encoder's own run is made: it must exit non-zero, and its stderr, read
        // lossily as UTF-8, must classify into a message that is_hw_failure accepts.
        const EncoderChoice choice{encoder, {"-b:v", "1M"}, "libx264", true};
        auto run = run_to_end("ffmpeg", build_ffmpeg_args(dir / "in.mp4", dir / "out.mp4", p, choice));
        ASSERT_TRUE(run.ok());
        ASSERT_NE(run->status, ExitStatus(0)) << encoder;
        const std::string message = engine_error_message(classify_ffmpeg_error(utf8_lossy(run->err), run->status));
        EXPECT_TRUE(is_hw_failure(message)) << message;
    }
}

// Clipping counts characters, not bytes: 2000 three-byte characters pass whole, one more is cut
// off, and a leading one-byte character moves the cut without splitting a character.
TEST(ClipErrorText, KeepsTheFirst2000Characters) {
    EXPECT_EQ(clip_error_text(std::string(2001, 'a')), std::string(2000, 'a'));
    EXPECT_EQ(clip_error_text(std::string(2000, 'a')), std::string(2000, 'a'));
    std::string chinese;
    for (int i = 0; i < 2000; ++i) chinese += "错";
    EXPECT_EQ(clip_error_text(chinese), chinese);  // 6000 bytes, 2000 characters
    EXPECT_EQ(clip_error_text(chinese + "误"), chinese);
    // A cut never splits a character.
    const std::string mixed = "a" + chinese;
    const std::string clipped = clip_error_text(mixed);
    EXPECT_TRUE(is_valid_utf8(clipped));
    EXPECT_EQ(utf8_length(clipped), 2000u);
    EXPECT_EQ(clip_error_text(""), "");
}

}  // namespace
}  // namespace korvel
