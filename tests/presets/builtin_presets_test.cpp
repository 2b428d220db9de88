/*
 * Checks the built-in presets three ways against the expected JSON table. write_builtin_presets
 * must write one file per preset, byte for byte, with nothing else left in the folder.
 * builtin_presets must list the presets in table order with unique names, each valid and of its
 * expected codec family. Loading the written folder back must give values equal to
 * builtin_presets. It must also keep absent audio apart from audio with absent fields.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "presets/builtin_presets.h"
#include "presets/preset_folder.h"
#include "presets/preset_rules.h"
#include "support/test_support.h"

namespace korvel {
namespace {

using test::read_file;
using test::TempDir;

// The expected file of every built-in preset, in catalogue order.
const std::vector<std::pair<std::string, std::string>> builtin_files = {
{"douyin-hd", R"({
  "name": "douyin-hd",
  "description": "抖音竖屏高清 9:16 1080x1920 H.264 8-12Mbps",
  "category": "social",
  "container": "mp4",
  "video": {
    "codec": "libx264",
    "width": 1080,
    "height": 1920,
    "bitrate": "10M",
    "crf": null,
    "fps": 30,
    "preset": "medium",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "160k",
    "samplerate": 48000,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-movflags",
    "+faststart"
  ],
  "hw_accel": "auto"
})"},
{"douyin-save", R"({
  "name": "douyin-save",
  "description": "抖音竖屏省流 720x1280 H.264 4-6Mbps",
  "category": "social",
  "container": "mp4",
  "video": {
    "codec": "libx264",
    "width": 720,
    "height": 1280,
    "bitrate": "5M",
    "crf": null,
    "fps": 30,
    "preset": "fast",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "128k",
    "samplerate": 44100,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-movflags",
    "+faststart"
  ],
  "hw_accel": "auto"
})"},
{"bili-hd", R"({
  "name": "bili-hd",
  "description": "B站横屏高清 16:9 1920x1080 H.264 10-15Mbps",
  "category": "social",
  "container": "mp4",
  "video": {
    "codec": "libx264",
    "width": 1920,
    "height": 1080,
    "bitrate": "12M",
    "crf": null,
    "fps": 30,
    "preset": "medium",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "192k",
    "samplerate": 48000,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-movflags",
    "+faststart"
  ],
  "hw_accel": "auto"
})"},
{"bili-4k-hevc", R"({
  "name": "bili-4k-hevc",
  "description": "B站横屏4K 3840x2160 HEVC 35-45Mbps",
  "category": "social",
  "container": "mp4",
  "video": {
    "codec": "libx265",
    "width": 3840,
    "height": 2160,
    "bitrate": "40M",
    "crf": null,
    "fps": 30,
    "preset": "medium",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "192k",
    "samplerate": 48000,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-tag:v",
    "hvc1"
  ],
  "hw_accel": "auto"
})"},
{"wechat-square", R"({
  "name": "wechat-square",
  "description": "微信视频号方形 1:1 1080x1080",
  "category": "social",
  "container": "mp4",
  "video": {
    "codec": "libx264",
    "width": 1080,
    "height": 1080,
    "bitrate": "8M",
    "crf": null,
    "fps": 30,
    "preset": "medium",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "160k",
    "samplerate": 48000,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-movflags",
    "+faststart"
  ],
  "hw_accel": "auto"
})"},
{"xhs-vertical", R"({
  "name": "xhs-vertical",
  "description": "小红书竖版 3:4 1080x1440",
  "category": "social",
  "container": "mp4",
  "video": {
    "codec": "libx264",
    "width": 1080,
    "height": 1440,
    "bitrate": "8M",
    "crf": null,
    "fps": 30,
    "preset": "medium",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "160k",
    "samplerate": 48000,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-movflags",
    "+faststart"
  ],
  "hw_accel": "auto"
})"},
{"wechat-attach", R"({
  "name": "wechat-attach",
  "description": "微信附件档 1280x720 H.264 2-3Mbps",
  "category": "social",
  "container": "mp4",
  "video": {
    "codec": "libx264",
    "width": 1280,
    "height": 720,
    "bitrate": "2500k",
    "crf": null,
    "fps": 30,
    "preset": "fast",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "96k",
    "samplerate": 44100,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-movflags",
    "+faststart"
  ],
  "hw_accel": "auto"
})"},
{"prores-master", R"({
  "name": "prores-master",
  "description": "ProRes 422 HQ 母版 MOV",
  "category": "master",
  "container": "mov",
  "video": {
    "codec": "prores_ks",
    "width": null,
    "height": null,
    "bitrate": null,
    "crf": null,
    "fps": null,
    "preset": null,
    "pix_fmt": "yuv422p10le"
  },
  "audio": {
    "codec": "pcm_s16le",
    "bitrate": null,
    "samplerate": 48000,
    "channels": 2
  },
  "filters": [],
  "extra_args": [
    "-profile:v",
    "3"
  ],
  "hw_accel": "auto"
})"},
{"gif-loop", R"({
  "name": "gif-loop",
  "description": "GIF 动图 ≤720p 循环",
  "category": "web",
  "container": "gif",
  "video": {
    "codec": "gif",
    "width": 720,
    "height": null,
    "bitrate": null,
    "crf": null,
    "fps": 15,
    "preset": null,
    "pix_fmt": null
  },
  "audio": null,
  "filters": [
    "split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse"
  ],
  "extra_args": [],
  "hw_accel": "auto"
})"},
{"match-source-copy", R"({
  "name": "match-source-copy",
  "description": "Match Source 复制档：不改规格，仅重封装/重编码",
  "category": "master",
  "container": "mkv",
  "video": {
    "codec": "libx264",
    "width": null,
    "height": null,
    "bitrate": null,
    "crf": 18,
    "fps": null,
    "preset": "medium",
    "pix_fmt": "yuv420p"
  },
  "audio": {
    "codec": "aac",
    "bitrate": "192k",
    "samplerate": null,
    "channels": null
  },
  "filters": [],
  "extra_args": [],
  "hw_accel": "auto"
})"},
};

// The comparison is exact: key order, two-space indentation, explicit nulls and the missing
// trailing newline after the closing brace must all match what the writer produces.
TEST(BuiltinPresets, SeedingWritesEachFileByteForByte) {
    TempDir dir;
    ASSERT_TRUE(write_builtin_presets(dir.path()).ok());
    // Every entry in the folder is counted, not only .json files. A leftover temporary or any
    // extra file would push the count past the ten presets.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, builtin_files.size());  // no temporary file left behind
    for (const auto& [name, text] : builtin_files) {
        // Each file is named after its preset plus ".json", for example "douyin-hd.json".
        EXPECT_EQ(read_file(dir / (name + ".json")), text) << name;
    }
}

TEST(BuiltinPresets, CatalogueOrderRulesAndFamilies) {
    const auto list = builtin_presets();
    // Sizes are checked first because the loop indexes builtin_files by i. A longer list would
    // read past the table.
    ASSERT_EQ(list.size(), builtin_files.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].name, builtin_files[i].first);
        // Names go into a set so that the size check at the end catches duplicates. Two presets
        // with the same name would give a set of 9 against a list of 10.
        names.insert(list[i].name);
        EXPECT_TRUE(validate_preset(list[i]).ok()) << list[i].name;
        // bili-4k-hevc is the only libx265 preset, so it is Hevc. prores-master (prores_ks) and
        // gif-loop (gif) are Other. Every remaining preset uses libx264, so it is H264.
        const CodecFamily want = list[i].name == "bili-4k-hevc"                                    ? CodecFamily::Hevc
                                 : list[i].name == "prores-master" || list[i].name == "gif-loop" ? CodecFamily::Other
                                                                                                  : CodecFamily::H264;
        EXPECT_EQ(preset_codec_family(list[i]), want) << list[i].name;
    }
    EXPECT_EQ(names.size(), list.size());
}

TEST(BuiltinPresets, SeededFolderLoadsBackToTheSameValues) {
    TempDir dir;
    ASSERT_TRUE(write_builtin_presets(dir.path()).ok());
    auto map = load_presets_dir(dir.path());
    ASSERT_TRUE(map.ok()) << map.error();
    // The map is keyed by name, so duplicate files would collapse. The count of ten is fixed here
    // instead of taken from the table.
    ASSERT_EQ(map->size(), 10u);
    for (const Preset& p : builtin_presets()) {
        // The count is asserted before at(), which would throw for a name that wasn't loaded.
        ASSERT_EQ(map->count(p.name), 1u) << p.name;
        // The whole preset must survive the write and load round trip unchanged, nulls included.
        EXPECT_EQ(map->at(p.name), p) << p.name;
    }
    // Absent audio, an absent audio field and absent audio fields stay apart.
    EXPECT_FALSE(map->at("gif-loop").audio);
    // prores-master has audio with a null bitrate, which must load as an empty field while its
    // samplerate of 48000 stays set.
    EXPECT_FALSE(map->at("prores-master").audio->bitrate);
    EXPECT_TRUE(map->at("prores-master").audio->samplerate);
    // match-source-copy keeps its audio block, but its samplerate is null and must load as empty.
    EXPECT_FALSE(map->at("match-source-copy").audio->samplerate);
}

}  // namespace
}  // namespace korvel
