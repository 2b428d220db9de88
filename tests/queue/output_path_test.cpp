/*
 * Tests how an output path is built from a source path and a preset, how the last path component
 * is picked out, and how source-group ids come from a process-wide counter. default_output_path
 * puts the stem, an underscore, the preset name and the container's extension in the source's
 * folder.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/paths.h"
#include "queue/output_path.h"
#include "queue/source_group.h"

namespace korvel {
namespace {

// Only the name and container are set, the two fields the output path uses in these cases.
Preset preset_named(std::string name, std::optional<std::string> container) {
    Preset p;
    p.name = std::move(name);
    p.container = std::move(container);
    return p;
}

// Only the last extension is dropped: "trip.final.mov" keeps "trip.final". A missing container
// gives mp4, but an empty one stays and leaves a bare dot. With no file name the stem is empty:
// "/" and "" fall back to ".", while "/clips/.." keeps "/clips". A trailing separator makes the
// last folder the stem.
TEST(DefaultOutputPath, FolderStemNameAndContainer) {
    struct Case {
        std::string input;
        std::string name;
        std::optional<std::string> container;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"/clips/trip.final.mov", "bili-hd", "mp4", "/clips/trip.final_bili-hd.mp4"},
        {"/v/a.b.c.mkv", "douyin-hd", "mp4", "/v/a.b.c_douyin-hd.mp4"},
        {"clip.mp4", "gif-loop", "gif", "clip_gif-loop.gif"},       // bare name stays bare
        {"/clips/noext", "x", std::nullopt, "/clips/noext_x.mp4"},  // no container: mp4
        {"/clips/.clip", "x", "mkv", "/clips/.clip_x.mkv"},         // leading dot only: whole name
        {"/clips/a.mp4", "x", "", "/clips/a_x."},                   // empty container kept
        {"/clips/a.mp4", "sub/x", "mp4", "/clips/a_sub/x.mp4"},     // separators in the name
        {"/", "x", "mp4", "./_x.mp4"},                              // root alone
        {"", "x", "mp4", "./_x.mp4"},                               // empty path
        {"/clips/..", "x", "mp4", "/clips/_x.mp4"},                 // no file name
        {"rel/dir/", "x", "mp4", "rel/dir_x.mp4"},                  // trailing separator
        {"./a.mp4", "x", "mp4", "./a_x.mp4"},
        {"/a.mp4", "x", "mp4", "/a_x.mp4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(default_output_path(c.input, preset_named(c.name, c.container)).native(), c.expected) << c.input;
    }
}

// A stem byte that isn't valid UTF-8 becomes U+FFFD, the bytes EF BF BD.
TEST(DefaultOutputPath, StemThatIsNotUtf8IsReplaced) {
    EXPECT_EQ(default_output_path("/c/a\xff.mp4", preset_named("x", "mp4")).native(), "/c/a\xEF\xBF\xBD_x.mp4");
}

// A trailing separator is skipped, so "/media/dir/" gives "dir"; "..", the root and an empty path
// give nothing.
TEST(PathFileName, LastComponentOrNothing) {
    EXPECT_EQ(path_file_name("/media/clip.mp4"), "clip.mp4");
    EXPECT_EQ(path_file_name("clip.mp4"), "clip.mp4");
    EXPECT_EQ(path_file_name("/media/dir/"), "dir");
    EXPECT_FALSE(path_file_name("/media/.."));
    EXPECT_FALSE(path_file_name("/"));
    EXPECT_FALSE(path_file_name(""));
}

TEST(SourceGroup, ProcessIdAndUniqueCounterValues) {
    // The counter is process-wide: take values from several threads and check
    // that every one is distinct and has the process id.
    const std::string prefix = fmt::format("grp-{}-", process_id());
    // The counter's current value is the number the next call puts in its id, and each call then
    // moves it up by one.
    const std::uint64_t first = group_counter.load();
    EXPECT_EQ(next_source_group(), prefix + std::to_string(first));
    EXPECT_EQ(next_source_group(), prefix + std::to_string(first + 1));

    std::vector<std::vector<std::string>> taken(4);
    std::vector<std::thread> threads;
    for (auto& out : taken) {
        // Each thread appends only to its own vector, so the counter is the only thing they share.
        threads.emplace_back([&out] {
            for (int i = 0; i < 250; ++i) out.push_back(next_source_group());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& out : taken) all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 1000u);
    // 1002 counts the two single calls above plus the 4 × 250 threaded ones.
    EXPECT_EQ(group_counter.load(), first + 1002);
}

}  // namespace
}  // namespace korvel
