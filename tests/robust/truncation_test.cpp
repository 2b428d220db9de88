// Every cut-off copy of a file the system reads from outside is refused with
// a message that says where the text ended, and changes nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "ffmpeg/probe.h"
#include "job/job_file.h"
#include "platform/utf8.h"
#include "store/store_fixture.h"
#include "store/task.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// " at line {line} column {column}" for the end of `text`: lines from 1,
// columns in bytes after the last line feed.
std::string end_position(std::string_view text) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (const char c : text) {
        if (c == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The length check comes first so that the subtraction cannot wrap when `tail` is longer than
// `text`.
bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The lengths of the prefixes that lack the document's closing brace.
std::size_t cut_limit(const std::string& text) { return text.rfind('}') + 1; }

// Both tasks name the one preset "bili-hd", and both source files exist in a folder whose name is
// not ASCII.
class TruncatedJobFile : public test::StoreTest {
protected:
    TaskStore store = open();
    PresetMap presets;
    fs::path media = tmp / "媒体";

    TruncatedJobFile() {
        Preset p;
        p.name = "bili-hd";
        p.container = "mp4";
        presets.emplace(p.name, p);
        fs::create_directories(media);
        write_file(media / "a.mov", "a");
        write_file(media / "b.mov", "b");
    }
};

TEST_F(TruncatedJobFile, EveryPrefixIsRefusedAndEnqueuesNothing) {
    const std::string a = (media / "a.mov").string();
    const std::string b = (media / "b.mov").string();
    // One task is written as an object with a null output and the other as an array of source,
    // preset and output. Only the whole text is a valid job.
    const std::string text = "{\n  \"protocol\": \"korvel/job@1\",\n  \"sender\": \"Mirrel\",\n"
                             "  \"project\": \"春节特辑\",\n  \"tasks\": [\n"
                             "    {\"source\": \"" + a + "\", \"preset_id\": \"bili-hd\", \"output\": null},\n"
                             "    [\"" + b + "\", \"bili-hd\", \"" + (media / "b_out.mp4").string() + "\"]\n"
                             "  ]\n}\n";
    const fs::path job = tmp / "job.json";

    // The loop starts at n = 0, the empty file, and stops before the prefix that would include the
    // final '}'.
    for (std::size_t n = 0; n < cut_limit(text); ++n) {
        const std::string_view prefix = std::string_view(text).substr(0, n);
        write_file(job, std::string(prefix));
        auto r = accept_job_file(store, job.string(), presets);
        ASSERT_FALSE(r.ok()) << "a prefix of " << n << " bytes was accepted";
        // The project name and the media folder name are multi-byte, so some cuts split a
        // character. Those are refused at read time with no position, and the position check below
        // is skipped.
        if (!is_valid_utf8(prefix)) {
            // Cut inside a character: refused when the file is read.
            EXPECT_EQ(r.error(), "读取任务单 " + job.string() + " 失败: stream did not contain valid UTF-8") << n;
            continue;
        }
        // `rfind` at offset 0 returning 0 means the error begins with this text.
        EXPECT_EQ(r.error().rfind("任务单 JSON 解析失败: ", 0), 0u) << n << ": " << r.error();
        EXPECT_TRUE(ends_with(r.error(), end_position(prefix))) << n << ": " << r.error();
    }
    // Once every prefix has been refused, no task row exists and no receipt file sits beside the
    // first source.
    EXPECT_TRUE(list_tasks(store)->empty());
    EXPECT_FALSE(fs::exists(a + std::string(kReceiptSuffix)));

    // The whole file is a good one: both tasks go in.
    write_file(job, text);
    // The output of the successful accept is captured and dropped so it stays out of the test log.
    testing::internal::CaptureStdout();
    auto whole = accept_job_file(store, job.string(), presets);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(whole.ok()) << whole.error();
    EXPECT_EQ(whole->enqueued, 2u);
}

// The report comes from a real ffprobe run on a one-second 160x120 clip. It must parse whole, so
// each failure below comes from the cut alone.
TEST(TruncatedProbeReport, EveryPrefixOfARealReportIsAProbeFailure) {
    test::TempDir tmp;
    const fs::path clip = tmp / "clip.mp4";
    ASSERT_TRUE(test::make_clip(clip, 1.0, 160, 120));
    const auto run = test::run_program(
        {"ffprobe", "-v", "quiet", "-print_format", "json", "-show_streams", "-show_format", clip.string()});
    ASSERT_EQ(run.status, 0);
    const std::string& report = run.out;
    ASSERT_TRUE(parse_probe_report(report).ok());

    for (std::size_t n = 0; n < cut_limit(report); ++n) {
        const std::string_view prefix = std::string_view(report).substr(0, n);
        auto info = parse_probe_report(prefix);
        ASSERT_FALSE(info.ok()) << "a prefix of " << n << " bytes was read";
        // Every prefix fails as ProbeFailed, and its message carries both the ffprobe prefix and
        // the JSON prefix.
        EXPECT_EQ(info.error().kind, EngineErrorKind::ProbeFailed);
        const std::string message = engine_error_message(info.error());
        EXPECT_EQ(message.rfind("ffprobe 探测失败: ffprobe JSON 解析失败: ", 0), 0u) << n << ": " << message;
        EXPECT_TRUE(ends_with(message, end_position(prefix))) << n << ": " << message;
    }
}

}  // namespace
}  // namespace korvel
