#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "platform/utf8.h"
#include "presets/preset_folder.h"
#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedCwd;
using test::SmallDisk;
using test::TempDir;
using test::write_file;

std::string preset_text(const std::string& name, const std::string& description = "") {
    return R"({"name":")" + name + R"(","description":")" + description + R"("})";
}

std::vector<std::string> folder_names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(PresetsFolder, MissingFolderLoadsEmptyAndCatalogueSeedsIt) {
    TempDir tmp;
    auto missing = load_presets_dir(tmp / "nowhere");
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_TRUE(missing->empty());

    ScopedCwd cwd(tmp.path());
    EXPECT_EQ(presets_dir(), tmp / "presets");
    auto map = load_catalogue();
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ(map->size(), 10u);
    EXPECT_EQ(folder_names(tmp / "presets").size(), 10u);
}

TEST(PresetsFolder, PresetsDirTakesAnExistingEntryInTheCurrentDirectory) {
    TempDir tmp;
    ScopedCwd cwd(tmp.path());
    write_file(tmp / "presets", "a plain file");
    EXPECT_EQ(presets_dir(), tmp / "presets");
    // Creating a folder whose name a file already holds: the system says the
    // name exists; a file among the parents is "not a directory".
    auto seeded = write_builtin_presets(presets_dir());
    ASSERT_FALSE(seeded.ok());
    EXPECT_EQ(seeded.error(), "创建预设目录失败: File exists (os error 17)");
    seeded = write_builtin_presets(tmp / "presets" / "sub");
    ASSERT_FALSE(seeded.ok());
    EXPECT_EQ(seeded.error(), "创建预设目录失败: Not a directory (os error 20)");
    auto loaded = load_presets_dir(presets_dir());
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error(), "读取预设目录 " + (tmp / "presets").string() + " 失败: Not a directory (os error 20)");
}

TEST(PresetsFolder, SeedingNeverTouchesAnExistingFile) {
    TempDir tmp;
    const fs::path dir = tmp / "presets";
    fs::create_directory(dir);
    write_file(dir / "douyin-hd.json", "");  // emptied by the user
    ASSERT_TRUE(write_builtin_presets(dir).ok());
    EXPECT_EQ(read_file(dir / "douyin-hd.json"), "");
    EXPECT_EQ(folder_names(dir).size(), 10u);

    auto map = load_presets_dir(dir);
    ASSERT_FALSE(map.ok());
    EXPECT_EQ(map.error(),
              "解析 " + (dir / "douyin-hd.json").string() + " 失败: EOF while parsing a value at line 1 column 0");
}

TEST(PresetsFolder, OneBadFileFailsTheWholeLoad) {
    struct Case {
        const char* file;
        std::string bytes;  // empty with a name ending in "/": a folder
        std::string want;   // "{path}" stands for the file's full path
    };
    const Case cases[] = {
        {"odd.json", R"({"name":"odd","video":{"width":1081,"height":1920}})", "预设 odd 宽高须为偶数（当前 1081x1920）"},
        {"blank.json", R"({"name":"  "})", "预设 name 不能为空"},
        {"latin1.json", "{\"name\":\"caf\xe9\"}", "读取 {path} 失败: stream did not contain valid UTF-8"},
        {"broken.json", R"({"name":"b")", "解析 {path} 失败: EOF while parsing an object at line 1 column 11"},
        {"sub.json/", "", "读取 {path} 失败: Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        write_file(tmp / "good.json", preset_text("good"));
        std::string file = c.file;
        if (file.back() == '/') {
            file.pop_back();
            fs::create_directory(tmp / file);
        } else {
            write_file(tmp / file, c.bytes);
        }
        std::string want = c.want;
        if (auto at = want.find("{path}"); at != std::string::npos) want.replace(at, 6, (tmp / file).string());
        auto map = load_presets_dir(tmp.path());
        ASSERT_FALSE(map.ok()) << c.file;
        EXPECT_EQ(map.error(), want);
    }
}

TEST(PresetsFolder, EntriesThatCannotBePresetFilesFailTheLoadWithoutWaiting) {
    // Read whole, a fifo waited for a writer forever and /dev/zero ran out
    // of memory.
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* error;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "Invalid argument (os error 22)"},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "Invalid argument (os error 22)"},
        {"larger than any preset",
         [](const fs::path& p) { write_file(p, preset_text("big", std::string(5 << 20, 'x'))); },
         "File too large (os error 27)"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        write_file(tmp / "good.json", preset_text("good"));
        c.make(tmp / "zz.json");
        auto map = load_presets_dir(tmp.path());
        ASSERT_FALSE(map.ok()) << c.what;
        EXPECT_EQ(map.error(), "读取 " + (tmp / "zz.json").string() + " 失败: " + c.error) << c.what;
    }

    // A link to a preset file is read as that file.
    TempDir tmp;
    write_file(tmp / "elsewhere", preset_text("linked"));
    fs::create_symlink(tmp / "elsewhere", tmp / "linked.json");
    auto map = load_presets_dir(tmp.path());
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ(map->count("linked"), 1u);
}

TEST(PresetsFolder, OnlyTheJsonExtensionIsRead) {
    TempDir tmp;
    for (const char* ignored : {"notes.txt", "X.JSON", ".json", "json", "a.json.bak"}) write_file(tmp / ignored, "not json");
    write_file(tmp / "pack.hd.json", preset_text("pack"));
    fs::create_directory(tmp / "nested");
    write_file(tmp / "nested" / "deep.json", preset_text("deep"));
    auto map = load_presets_dir(tmp.path());
    ASSERT_TRUE(map.ok()) << map.error();
    ASSERT_EQ(map->size(), 1u);
    EXPECT_EQ(map->begin()->first, "pack");
}

TEST(PresetsFolder, LaterListedFileWinsAndKeysAreByteOrdered) {
    TempDir tmp;
    write_file(tmp / "a.json", preset_text("same", "from a"));
    write_file(tmp / "b.json", preset_text("same", "from b"));
    for (const char* name : {"zeta", "Zulu", "\u00e9t\u00e9", "a", "ab", "\u4e2d\u6587"})
        write_file(tmp / (std::string("n-") + name + ".json"), preset_text(name));

    std::string later;  // the one of a.json and b.json the listing gives last
    for (const auto& e : fs::directory_iterator(tmp.path())) {
        const auto n = e.path().filename().string();
        if (n == "a.json" || n == "b.json") later = n;
    }
    auto map = load_presets_dir(tmp.path());
    ASSERT_TRUE(map.ok()) << map.error();
    EXPECT_EQ(map->at("same").description, later == "a.json" ? "from a" : "from b");

    std::vector<std::string> keys;
    for (const auto& [key, preset] : *map) {
        EXPECT_EQ(key, preset.name);
        keys.push_back(key);
    }
    const std::vector<std::string> want{"Zulu", "a", "ab", "same", "zeta", "\u00e9t\u00e9", "\u4e2d\u6587"};
    EXPECT_EQ(keys, want);
}

TEST(ImportPreset, WritesTheNormalFormUnderThePresetsName) {
    TempDir tmp;
    const fs::path dir = tmp / "deep" / "presets";
    // Array form, other layout, and a key that a preset does not have.
    write_file(tmp / "mine.json", R"({ "extra": [{"x": [1, {}]}], "hw_accel": "qsv",
        "video": ["libx264", 1280, 720], "name": "douyin-hd", "filters": ["a/b"] })");
    auto written = import_preset(tmp / "mine.json", dir);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(*written, dir / "douyin-hd.json");
    EXPECT_EQ(read_file(*written), R"({
  "name": "douyin-hd",
  "description": "",
  "category": "",
  "container": null,
  "video": {
    "codec": "libx264",
    "width": 1280,
    "height": 720,
    "bitrate": null,
    "crf": null,
    "fps": null,
    "preset": null,
    "pix_fmt": null
  },
  "audio": null,
  "filters": [
    "a/b"
  ],
  "extra_args": [],
  "hw_accel": "qsv"
})");
    // A built-in's file of the same name is overwritten.
    ASSERT_TRUE(write_builtin_presets(dir).ok());
    write_file(tmp / "mine.json", preset_text("douyin-hd", "mine"));
    ASSERT_TRUE(import_preset(tmp / "mine.json", dir).ok());
    EXPECT_EQ(load_presets_dir(dir)->at("douyin-hd").description, "mine");
    EXPECT_EQ(folder_names(dir).size(), 10u);
}

TEST(ImportPreset, RefusedImportsWriteNothing) {
    struct Case {
        std::string text;
        std::string want;  // the start of the error
    };
    const Case cases[] = {
        {R"({"name":"..\\x"})", "预设 name 不能用作文件名: ..\\x"},
        {R"({"name":"a/b"})", "预设 name 不能用作文件名: a/b"},
        {R"({"name":"c:d"})", "预设 name 不能用作文件名: c:d"},
        {R"({"name":"."})", "预设 name 不能用作文件名: ."},
        {R"({"name":".."})", "预设 name 不能用作文件名: .."},
        {R"({"name":"nul\u0000cut"})", "预设 name 不能用作文件名: nul\\u{0}cut"},
        {R"({"name":"tab\tx"})", "预设 name 不能用作文件名: tab\\u{9}x"},
        {R"({"name":"del\u007f"})", "预设 name 不能用作文件名: del\\u{7f}"},
        {R"({"name":"c1\u0085x"})", "预设 name 不能用作文件名: c1\\u{85}x"},
        {R"({"name":"z","video":{"crf":64}})", "预设 z CRF 超出范围 (0-63)"},
        {R"({"name":"z",})", "解析 JSON 失败: trailing comma at line 1 column 13"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        fs::create_directory(tmp / "presets");
        write_file(tmp / "in.json", c.text);
        auto written = import_preset(tmp / "in.json", tmp / "presets");
        ASSERT_FALSE(written.ok()) << c.text;
        EXPECT_EQ(written.error(), c.want);
        EXPECT_TRUE(folder_names(tmp / "presets").empty()) << c.text;
    }

    TempDir tmp;
    auto missing = import_preset("no/such.json", tmp / "presets");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "读取 no/such.json 失败: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(tmp / "presets"));
}

// The import of `mine.json` over a preset file set up by the user writes
// where a write in place would have written, and only where it could have.
TEST(ImportPreset, OverwritingKeepsLinksAndModesAndRespectsReadOnlyFiles) {
    TempDir tmp;
    const fs::path dir = tmp / "presets";
    fs::create_directories(dir);
    fs::create_directories(tmp / "mine");
    write_file(tmp / "in.json", preset_text("linked", "new"));

    // A link in the folder: its target is updated and the link stays.
    write_file(tmp / "mine" / "linked.json", preset_text("linked", "old"));
    fs::create_symlink("../mine/linked.json", dir / "linked.json");
    ASSERT_TRUE(import_preset(tmp / "in.json", dir).ok());
    EXPECT_TRUE(fs::is_symlink(dir / "linked.json"));
    EXPECT_EQ(load_presets_dir(tmp / "mine")->at("linked").description, "new");
    EXPECT_EQ(folder_names(tmp / "mine"), std::vector<std::string>{"linked.json"});

    // A file's mode is kept, whatever the umask gives new files; a read-only
    // one only root could have written in place.
    const fs::path target = tmp / "mine" / "linked.json";
    fs::permissions(target, fs::perms(0640));
    ASSERT_TRUE(import_preset(tmp / "in.json", dir).ok());
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    fs::permissions(target, fs::perms(0444));
    if (geteuid() == 0) {
        ASSERT_TRUE(import_preset(tmp / "in.json", dir).ok());
        EXPECT_EQ(fs::status(target).permissions(), fs::perms(0444));
    }

    // A read-only file that this user could not write in place is refused.
    fs::permissions(tmp.path(), fs::perms::all);
    fs::permissions(dir, fs::perms::all);
    fs::permissions(tmp / "mine", fs::perms::all);
    write_file(tmp / "in.json", preset_text("linked", "refused"));
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            auto r = import_preset(tmp / "in.json", dir);
            std::fputs(r.ok() ? "written" : r.error().c_str(), stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0),
        "写入 " + (dir / "linked.json").string() + " 失败: Permission denied \\(os error 13\\)");
    EXPECT_EQ(load_presets_dir(tmp / "mine")->at("linked").description, "new");
    EXPECT_EQ(folder_names(tmp / "mine"), std::vector<std::string>{"linked.json"});
}

// Over a file that a rename would change, the import writes in place: a file
// with another name (hard link), one with another owner, one in a folder this
// user cannot write. Over any other file the new one is renamed into place.
TEST(ImportPreset, OverwritingWritesInPlaceWhereARenameWouldChangeTheFile) {
    TempDir tmp;
    const fs::path dir = tmp / "presets";
    const fs::path dest = dir / "p.json";
    fs::create_directories(dir);
    fs::permissions(tmp.path(), fs::perms(0755));
    write_file(tmp / "in.json", preset_text("p", "new"));
    auto old_file = [&] {
        fs::remove(dest);
        write_file(dest, preset_text("p", "old"));
    };
    auto stat_of = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st;
    };
    auto description = [&] { return load_presets_dir(dir)->at("p").description; };

    // A plain file of this user's: a new file takes its name.
    old_file();
    const ino_t plain = stat_of(dest).st_ino;
    ASSERT_TRUE(import_preset(tmp / "in.json", dir).ok());
    EXPECT_NE(stat_of(dest).st_ino, plain);
    EXPECT_EQ(description(), "new");

    // Another name of the same file shows the new text too.
    old_file();
    fs::create_hard_link(dest, tmp / "other-name.json");
    const ino_t linked = stat_of(dest).st_ino;
    auto written = import_preset(tmp / "in.json", dir);
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_EQ(stat_of(dest).st_ino, linked);
    EXPECT_EQ(read_file(tmp / "other-name.json"), read_file(dest));
    EXPECT_EQ(description(), "new");
    fs::remove(tmp / "other-name.json");

    // A file of another user's keeps its owner and mode (only root may write
    // one that is not its own).
    if (geteuid() == 0) {
        old_file();
        ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0);
        fs::permissions(dest, fs::perms(0604));
        written = import_preset(tmp / "in.json", dir);
        ASSERT_TRUE(written.ok()) << written.error();
        const struct stat st = stat_of(dest);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0604u);
        EXPECT_EQ(description(), "new");
    }

    // A folder that this user cannot write, over a file that it can: root
    // writes anywhere, so a user without those rights imports.
    old_file();
    if (geteuid() == 0) {
        ASSERT_EQ(::chown(dest.c_str(), 65534, 65534), 0);
    } else {
        fs::permissions(dir, fs::perms(0555));
    }
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
            auto r = import_preset(tmp / "in.json", dir);
            std::fputs(r.ok() ? "written" : r.error().c_str(), stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^written$");
    fs::permissions(dir, fs::perms(0755));
    EXPECT_EQ(description(), "new");
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"p.json"});
}

// An import over a preset file that is written in place, on a disk too full
// for the new text, fails with the write's error and leaves the folder as it
// was: the old file loads, under both of its names.
TEST(ImportPreset, ImportThatDoesNotFitKeepsTheFileItWouldReplace) {
    SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const fs::path dir = disk / "presets";
    const fs::path dest = dir / "wechat-attach.json";
    fs::create_directories(dir);
    TempDir tmp;
    write_file(tmp / "in.json", preset_text("wechat-attach", std::string(60000, 'n')));
    struct Case {
        const char* why;
        bool needs_root;
        void (*prepare)(const fs::path&);
    };
    const Case cases[] = {
        {"a second name", false, [](const fs::path& f) { fs::create_hard_link(f, f.parent_path().parent_path() / "kept.json"); }},
        {"another owner", true, [](const fs::path& f) { ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.needs_root && geteuid() != 0) continue;
        disk.make_room();
        fs::remove(disk / "kept.json");
        fs::remove(dest);
        write_file(dest, preset_text("wechat-attach", "old"));
        c.prepare(dest);
        disk.fill();
        auto r = import_preset(tmp / "in.json", dir);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "写入 " + dest.string() + " 失败: No space left on device (os error 28)");
        auto map = load_presets_dir(dir);
        ASSERT_TRUE(map.ok()) << map.error();
        EXPECT_EQ(map->at("wechat-attach").description, "old");
        EXPECT_EQ(folder_names(dir), std::vector<std::string>{"wechat-attach.json"});
        if (fs::exists(disk / "kept.json")) {
            EXPECT_EQ(read_file(disk / "kept.json"), read_file(dest));
        }
    }
}

// The folder reads files of up to kTextFileLimit bytes: an import whose
// written text would be longer fails as a write past a file size limit
// does, and writes nothing, so that the folder stays loadable. The bound is
// that of the laid-out text, not of the compact file imported.
TEST(ImportPreset, TextLongerThanTheFolderReadsIsNotWritten) {
    TempDir tmp;
    const fs::path dir = tmp / "presets";
    fs::create_directories(dir);
    const std::string old_file = preset_text("big", "old");
    write_file(dir / "big.json", old_file);
    // The compact file of a preset with `items` extra arguments "ab".
    auto compact = [](std::size_t items, const std::string& description) {
        std::string text = R"({"name":"big","description":")" + description + R"(","extra_args":[)";
        for (std::size_t i = 0; i < items; ++i) text += i ? R"(,"ab")" : R"("ab")";
        return text + "]}";
    };
    auto laid_out = [](std::size_t items, const std::string& description) {
        Preset big;
        big.name = "big";
        big.description = description;
        big.extra_args.assign(items, "ab");
        return preset_to_json(big)->size();
    };
    // A description that fills the laid-out text to exactly the bound, and
    // one byte more; and the 2.3 MB file that lays out to 4.5 MB.
    const std::size_t items = 400000;
    const std::size_t room = kTextFileLimit - laid_out(items, "");
    struct Case {
        std::size_t items;
        std::string description;
        bool written;
    };
    const Case cases[] = {
        {items, std::string(room, 'd'), true},
        {items, std::string(room + 1, 'd'), false},
        {450000, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items + c.description.size());
        write_file(dir / "big.json", old_file);
        write_file(tmp / "in.json", compact(c.items, c.description));
        ASSERT_EQ(laid_out(c.items, c.description) > kTextFileLimit, !c.written);
        auto r = import_preset(tmp / "in.json", dir);
        auto map = load_presets_dir(dir);
        ASSERT_TRUE(map.ok()) << map.error();
        if (c.written) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(map->at("big").description, c.description);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), "写入 " + (dir / "big.json").string() + " 失败: File too large (os error 27)");
            EXPECT_EQ(read_file(dir / "big.json"), old_file);
        }
        EXPECT_EQ(folder_names(dir), std::vector<std::string>{"big.json"});
    }
}

// A rewrite of a plain file goes through a temporary file and a rename: a
// load running beside repeated rewrites never meets a half-written preset.
TEST(ImportPreset, LoadsBesideRewritesNeverSeeAPartialFile) {
    TempDir tmp;
    const fs::path dir = tmp / "presets";
    std::string long_description(20000, 'x');
    write_file(tmp / "in.json", preset_text("busy", long_description));
    ASSERT_TRUE(import_preset(tmp / "in.json", dir).ok());

    std::atomic<bool> done{false};
    std::atomic<int> failed_writes{0};
    std::thread writer([&] {
        for (int i = 0; i < 150; ++i) {
            if (!import_preset(tmp / "in.json", dir).ok()) ++failed_writes;
        }
        done = true;
    });
    int loads = 0;
    int bad_loads = 0;
    while (!done || loads == 0) {
        auto map = load_presets_dir(dir);
        if (!map.ok() || map->size() != 1 || map->at("busy").description != long_description) ++bad_loads;
        ++loads;
    }
    writer.join();
    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(bad_loads, 0) << "of " << loads << " loads";
    EXPECT_EQ(folder_names(dir), std::vector<std::string>{"busy.json"});
}

}  // namespace
}  // namespace korvel
