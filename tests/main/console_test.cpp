/*
 * Runs the real korvel program in a fresh temporary directory and compares its whole stdout,
 * stderr and exit status for help and unknown subcommands, preset listing and import, preset read,
 * parse and write failures, inputs that never end, and where the presets folder is found. Each
 * test builds a table of cases or a short sequence of runs, and passes RunOptions that at least
 * set the working directory, so that relative paths and the presets folder resolve inside the
 * temporary directory. Expected texts are assembled from the shared usage and builtin_listing
 * strings.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_korvel;
using test::RunOptions;
using test::TempDir;
using test::write_file;

// The full help text printed on stdout, expected verbatim both on its own and after an
// unknown-subcommand error line.
const std::string usage =
    "Halvex·Korvel (korvel) v1.0.0 —— FFmpeg 子进程转码中枢\n"
    "\n"
    "单次转码:\n"
    "  korvel encode <input> --preset <id> [--output <path>]\n"
    "\n"
    "队列:\n"
    "  korvel enqueue <input> --preset <id> [--output <path>]\n"
    "  korvel enqueue --job <file.json>          (Mirrel握手)\n"
    "  korvel queue list | reset <id> | skip <id> | clear\n"
    "  korvel run [--once]\n"
    "\n"
    "Watch Folder:\n"
    "  korvel watch add <path> --preset <id> [--interval 10]\n"
    "  korvel watch list | remove <id> | run\n"
    "\n"
    "预设:\n"
    "  korvel presets list\n"
    "  korvel preset import <file.json>\n"
    "\n"
    "诊断:\n"
    "  korvel probe <input>\n"
    "  korvel ffmpeg-check\n";

// The built-in presets as `presets list` prints them: sorted by name, each name padded to 22
// characters plus a space, each category padded to 10 inside brackets, then the description.
const std::string builtin_listing =
    "  bili-4k-hevc           [social    ] B站横屏4K 3840x2160 HEVC 35-45Mbps\n"
    "  bili-hd                [social    ] B站横屏高清 16:9 1920x1080 H.264 10-15Mbps\n"
    "  douyin-hd              [social    ] 抖音竖屏高清 9:16 1080x1920 H.264 8-12Mbps\n"
    "  douyin-save            [social    ] 抖音竖屏省流 720x1280 H.264 4-6Mbps\n"
    "  gif-loop               [web       ] GIF 动图 ≤720p 循环\n"
    "  match-source-copy      [master    ] Match Source 复制档：不改规格，仅重封装/重编码\n"
    "  prores-master          [master    ] ProRes 422 HQ 母版 MOV\n"
    "  wechat-attach          [social    ] 微信附件档 1280x720 H.264 2-3Mbps\n"
    "  wechat-square          [social    ] 微信视频号方形 1:1 1080x1080\n"
    "  xhs-vertical           [social    ] 小红书竖版 3:4 1080x1440\n";

// Options with only the working directory set, so relative inputs and the presets folder resolve
// under cwd.
RunOptions in(const fs::path& cwd) {
    RunOptions o;
    o.cwd = cwd;
    return o;
}

// Only exact lowercase words are subcommands. help, -h and --help print usage with status 0 and
// ignore any words after them. No words at all prints usage with status 1. Anything else prints
// the error line then usage with status 1: case variants, the empty string, an option placed
// first, and near misses. Stderr stays empty in every case.
TEST(Console, HelpWordsAndUnknownWords) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {{}, 1, usage},
        {{"help"}, 0, usage},
        {{"help", "encode", "x"}, 0, usage},
        {{"-h"}, 0, usage},
        {{"--help"}, 0, usage},
        {{"Help"}, 1, "[错误] 未知子命令: Help\n" + usage},
        {{"HELP"}, 1, "[错误] 未知子命令: HELP\n" + usage},
        {{""}, 1, "[错误] 未知子命令: \n" + usage},
        {{"--once", "run"}, 1, "[错误] 未知子命令: --once\n" + usage},
        {{"enqueues"}, 1, "[错误] 未知子命令: enqueues\n" + usage},
        {{"Queue", "list"}, 1, "[错误] 未知子命令: Queue\n" + usage},
        {{"ffmpeg_check"}, 1, "[错误] 未知子命令: ffmpeg_check\n" + usage},
        {{"pre"}, 1, "[错误] 未知子命令: pre\n" + usage},
        {{"未知"}, 1, "[错误] 未知子命令: 未知\n" + usage},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        const auto r = run_korvel(c.args, in(tmp.path()));
        // The first argument names a failing case in the message, with "(none)" for the empty
        // argument list.
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, "") << label;
    }
}

// Malformed preset commands exit 1 with a usage line. A bare `preset import` prints a shorter
// usage line without the program name.
TEST(Console, PresetCommandWords) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"presets"}, "[错误] 用法: korvel presets list\n"},
        {{"presets", "List"}, "[错误] 用法: korvel presets list\n"},
        {{"preset"}, "[错误] 用法: korvel preset import <file.json>\n"},
        {{"preset", "list"}, "[错误] 用法: korvel preset import <file.json>\n"},
        {{"preset", "import"}, "[错误] 用法: preset import <file.json>\n"},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        const auto r = run_korvel(c.args, in(tmp.path()));
        EXPECT_EQ(r.status, 1) << c.out;
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_FALSE(fs::exists(tmp / "presets"));  // nothing was seeded
}

// A missing presets folder is created and seeded with the built-ins, then listed: 10 presets. The
// folder line shows the absolute path, and the word after list is ignored.
TEST(Console, PresetsListSeedsAnEmptyFolderAndListsByName) {
    TempDir tmp;
    const auto r = run_korvel({"presets", "list", "ignored"}, in(tmp.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "预设目录: " + (tmp / "presets").string() + "\n共 10 个预设:\n" + builtin_listing);
    EXPECT_EQ(r.err, "");
}

// Column widths count characters, not bytes: the four-character Chinese name is padded to 22 like
// an ASCII one. A name or category longer than its field is printed whole, followed by a single
// space.
TEST(Console, ImportedPresetsListWithWidthsInCharacters) {
    TempDir tmp;
    // The file's own name plays no part; the preset's name does.
    write_file(tmp / "long.json",
               R"({"name":"a-preset-name-longer-than-22","category":"category-too-long","description":"d"})");
    write_file(tmp / "cn.json", R"({"name":"中文预设","category":"短视频","description":"竖屏"})");

    // The relative source resolves against cwd and the trailing word is ignored. The copy is
    // written as presets/<preset name>.json.
    auto r = run_korvel({"preset", "import", "long.json", "ignored"}, in(tmp.path()));
    EXPECT_EQ(r.status, 0);
    const fs::path long_path = tmp / "presets" / "a-preset-name-longer-than-22.json";
    EXPECT_EQ(r.out, "已导入: " + long_path.string() + "\n");
    EXPECT_TRUE(fs::exists(long_path));
    r = run_korvel({"preset", "import", (tmp / "cn.json").string()}, in(tmp.path()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "已导入: " + (tmp / "presets" / "中文预设.json").string() + "\n");

    r = run_korvel({"presets", "list"}, in(tmp.path()));
    EXPECT_EQ(r.status, 0);
    // 12 = 10 built-ins + 2 imports. Byte order puts the "a-" name before the built-ins and the
    // UTF-8 name after them all.
    EXPECT_EQ(r.out, "预设目录: " + (tmp / "presets").string() + "\n共 12 个预设:\n" +
                         "  a-preset-name-longer-than-22 [category-too-long] d\n" + builtin_listing +
                         "  中文预设                   [短视频       ] 竖屏\n");
}

TEST(Console, PresetFailuresPrintTheErrorAndExit1) {
    TempDir tmp;
    auto r = run_korvel({"preset", "import", "missing.json"}, in(tmp.path()));
    EXPECT_EQ(r.status, 1);
    // Read failures quote the path as given, the OS message and the errno number.
    EXPECT_EQ(r.out, "[错误] 读取 missing.json 失败: No such file or directory (os error 2)\n");

    // A zero width is rejected at import, and the message names the preset.
    write_file(tmp / "bad.json", R"({"name":"w","video":{"width":0,"height":2}})");
    r = run_korvel({"preset", "import", "bad.json"}, in(tmp.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[错误] 预设 w 宽高不能为 0\n");

    // One broken file in the folder: the listing fails as a whole, and prints
    // nothing but the error.
    fs::create_directory(tmp / "presets");
    write_file(tmp / "presets" / "douyin-hd.json", "");
    r = run_korvel({"presets", "list"}, in(tmp.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[错误] 解析 " + (tmp / "presets" / "douyin-hd.json").string() +
                         " 失败: EOF while parsing a value at line 1 column 0\n");
    // Import does not look at the other files of the folder.
    write_file(tmp / "ok.json", R"({"name":"ok"})");
    // The same broken folder does not stop an import.
    r = run_korvel({"preset", "import", "ok.json"}, in(tmp.path()));
    EXPECT_EQ(r.status, 0);
}

// An import that cannot be written whole, on a full disk or past the size
// the folder reads, fails with the write's error and status 1, and the
// folder still lists.
TEST(Console, PresetImportThatCannotBeWrittenWholeFailsAndTheFolderStillLists) {
    // A small mounted tmpfs whose space the test can use up and free again. Without one the test
    // is skipped.
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    TempDir tmp;
    const fs::path dest = disk / "presets" / "wechat-attach.json";
    fs::create_directory(disk / "presets");
    write_file(dest, R"({"name":"wechat-attach","description":"old"})");
    fs::create_hard_link(dest, disk / "kept.json");
    // A 60000-character description is too big to fit once the disk is filled.
    write_file(tmp / "long.json", R"({"name":"wechat-attach","description":")" + std::string(60000, 'n') + R"("})");
    std::string huge = R"({"name":"wechat-attach","extra_args":["ab")";
    // 449999 repeats of `,"ab"` make a file of about 2.25 MB. After room is made, writing it fails
    // with error 27 instead of 28.
    for (int i = 1; i < 450000; ++i) huge += R"(,"ab")";
    write_file(tmp / "huge.json", huge + "]}");

    // With no space left, the first import fails with errno 28 and status 1.
    disk.fill();
    auto r = run_korvel({"preset", "import", (tmp / "long.json").string()}, in(disk.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[错误] 写入 " + dest.string() + " 失败: No space left on device (os error 28)\n");
    disk.make_room();
    r = run_korvel({"preset", "import", (tmp / "huge.json").string()}, in(disk.path()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[错误] 写入 " + dest.string() + " 失败: File too large (os error 27)\n");

    r = run_korvel({"presets", "list"}, in(disk.path()));
    EXPECT_EQ(r.status, 0) << r.out;
    // The old file still parses and lists with its "old" description; its missing category prints
    // as 10 blanks.
    EXPECT_NE(r.out.find("  wechat-attach          [          ] old\n"), std::string::npos) << r.out;
}

// A named file that never ends (a device, an endless pipe) is read up to a
// bound and fails with the read error at once; a process substitution is
// read whole.
TEST(Console, NamedInputWithoutAnEndFailsAtItsBound) {
    TempDir tmp;
    write_file(tmp / "a.mov", "a");
    RunOptions o = in(tmp.path());
    // Keeps the task database that enqueue opens inside the temporary directory.
    o.env["KORVEL_HOME"] = (tmp / "home").string();
    o.timeout_sec = 60;
    // With the address space of a small machine; the sanitizers need more
    // than that for themselves.
    const std::string limit = test::kSanitized ? "" : "ulimit -v 1048576; ";
    const std::string too_large = "File too large (os error 27)";
    struct Case {
        std::string command;  // $0 is korvel, $1 the text piped in
        std::string piped;
        int status;
        std::string out;
    };
    // /dev/zero and a `yes` pipe never end and fail at the bound. A process substitution ends, so
    // it is read whole. The enqueued output name a_piped.mp4 is the source stem, an underscore and
    // the preset id.
    const Case cases[] = {
        {"\"$0\" preset import /dev/zero", "", 1, "[错误] 读取 /dev/zero 失败: " + too_large + "\n"},
        {"yes | \"$0\" preset import /dev/stdin", "", 1, "[错误] 读取 /dev/stdin 失败: " + too_large + "\n"},
        {"\"$0\" enqueue --job /dev/zero", "", 1, "[握手失败] 读取任务单 /dev/zero 失败: " + too_large + "\n"},
        {"\"$0\" preset import <(printf %s \"$1\")", R"({"name":"piped"})", 0,
         "已导入: " + (tmp / "presets" / "piped.json").string() + "\n"},
        {"\"$0\" enqueue --job <(printf %s \"$1\")",
         R"({"protocol":"korvel/job@1","tasks":[{"source":"a.mov","preset_id":"piped"}]})", 0,
         "  [握手] 入队 #1: a.mov → a_piped.mp4\n握手完成：1 个任务入队，回执已写。\n"},
    };
    for (const Case& c : cases) {
        // With bash -c, the words after the script become $0 (the program) and $1 (the text
        // printed into the substitution).
        const auto r = test::run_program({"bash", "-c", limit + c.command, KORVEL_BIN, c.piped}, o);
        EXPECT_EQ(r.status, c.status) << c.command << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.command;
    }
}

// Without a presets folder in the current directory, the one beside the
// program is used; with one, the current directory's wins.
TEST(Console, PresetsFolderBesideTheProgram) {
    TempDir tmp;
    fs::create_directories(tmp / "bin" / "presets");
    fs::create_directory(tmp / "work");
    const fs::path program = tmp / "bin" / "korvel";
    // The copy makes tmp/bin the program's own folder, so its presets folder is the one beside the
    // program.
    fs::copy_file(KORVEL_BIN, program);
    // owner_all makes the copied binary executable.
    fs::permissions(program, fs::perms::owner_all);
    write_file(tmp / "bin" / "presets" / "only-here.json", R"({"name":"only-here","description":"beside"})");

    RunOptions o = in(tmp / "work");
    auto r = test::run_program({program.string(), "presets", "list"}, o);
    EXPECT_EQ(r.status, 0);
    std::string listing = builtin_listing;
    // The imported preset sorts between match-source-copy and prores-master. Its empty category
    // prints as 10 blanks, and the built-ins are listed with it, giving 11.
    listing.insert(listing.find("  prores-master"), "  only-here              [          ] beside\n");
    EXPECT_EQ(r.out, "预设目录: " + (tmp / "bin" / "presets").string() + "\n共 11 个预设:\n" + listing);
    // Using the folder beside the program creates none in the working directory.
    EXPECT_FALSE(fs::exists(tmp / "work" / "presets"));

    fs::create_directory(tmp / "work" / "presets");
    r = test::run_program({program.string(), "presets", "list"}, o);
    EXPECT_EQ(r.status, 0);
    // An empty presets folder in the working directory wins over the one beside the program, and
    // is seeded with the 10 built-ins.
    EXPECT_EQ(r.out, "预设目录: " + (tmp / "work" / "presets").string() + "\n共 10 个预设:\n" + builtin_listing);
}

}  // namespace
}  // namespace korvel
