/*
 * Tests accept_job_file, which reads a JSON job file in object or array form, checks it against a
 * preset map and queues one task per entry in the store. For each queued task it writes a receipt
 * beside the source and prints one line. The fixture gives each test a fresh store, two presets
 * and a media folder with three sources, and accept() feeds it text through one file while
 * capturing standard output. The tests cover the receipts' exact text, rejections with their
 * messages and positions, a stop at the first unusable task, and how a receipt is written over an
 * existing name, a hard link, a full disk or a planted symbolic link.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "job/job_file.h"
#include "platform/paths.h"
#include "queue/source_group.h"
#include "store/store_fixture.h"
#include "store/task.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::RawDb;
using test::read_file;
using test::write_file;

// Each test gets its own store and temporary folder from StoreTest, so task ids start at 1 and
// receipts from another test never show up.
class JobFileTest : public test::StoreTest {
protected:
    TaskStore store = open();
    PresetMap presets;
    fs::path media = tmp / "media";

    // The container of a preset picks the default output's extension, so bili-hd gives
    // "_bili-hd.mp4" and gif-loop "_gif-loop.gif". The sources must exist because acceptance
    // refuses a missing one with "源文件不存在".
    JobFileTest() {
        Preset bili;
        bili.name = "bili-hd";
        bili.container = "mp4";
        Preset gif;
        gif.name = "gif-loop";
        gif.container = "gif";
        presets.emplace(bili.name, bili);
        presets.emplace(gif.name, gif);
        fs::create_directories(media);
        write_file(media / "a.mov", "a");
        write_file(media / "b.mov", "b");
        write_file(media / "c.mov", "c");
    }

    // Sources are named by their full path under the media folder, and the tests expect the same
    // path to come back in tasks, receipts and printed lines.
    std::string src(const std::string& name) const { return (media / name).string(); }

    // Writes the job text to a file and accepts it, with standard output captured.
    Result<JobAcceptance> accept(const std::string& text, std::string* out = nullptr) {
        // Every call writes over the same job.json, so a test can accept several jobs one after
        // the other.
        const fs::path job = tmp / "job.json";
        write_file(job, text);
        // The capture must be closed by GetCapturedStdout even when out is null, or the next
        // CaptureStdout would find one still open.
        testing::internal::CaptureStdout();
        auto r = accept_job_file(store, job.string(), presets);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (out) *out = printed;
        return r;
    }

    // On a failed listing this records a failure and returns an empty vector, so a later size
    // check fails instead of reading a bad result.
    std::vector<Task> tasks() {
        auto all = list_tasks(store);
        EXPECT_TRUE(all.ok());
        return all.ok() ? *all : std::vector<Task>{};
    }
};

// The receipt as written, with its timestamp checked and put back.
std::string expected_receipt(const std::string& actual, const std::string& sender, const std::string& project,
                             const std::string& source, std::int64_t id, const std::string& preset,
                             const std::string& output) {
    // Only the form of enqueued_at is checked: the time found in the actual receipt, with its
    // +08:00 offset, is copied into the expected text. If nothing matches, "?" stands there and
    // the comparison fails.
    std::smatch m;
    const std::regex stamp(R"re("enqueued_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00)")re");
    const std::string when = std::regex_search(actual, m, stamp) ? m[1].str() : "?";
    // Braces are doubled because fmt treats single ones as fields. The expected text is the
    // receipt's exact layout: two-space indent, no final line feed, status always Ready.
    return fmt::format(
        "{{\n"
        "  \"protocol\": \"korvel/job@1/receipt@1\",\n"
        "  \"sender\": \"{}\",\n"
        "  \"project\": \"{}\",\n"
        "  \"source\": \"{}\",\n"
        "  \"task_id\": {},\n"
        "  \"preset_id\": \"{}\",\n"
        "  \"output\": \"{}\",\n"
        "  \"status\": \"Ready\",\n"
        "  \"enqueued_at\": \"{}\"\n"
        "}}",
        sender, project, source, id, preset, output, when);
}

TEST_F(JobFileTest, ObjectFormEnqueuesEveryTaskWithReceiptsAndLines) {
    // Each queued task takes the next value of group_counter, so the three tasks below must get
    // the groups g, g + 1 and g + 2 with this process's id.
    const std::uint64_t g = group_counter.load();
    // Unknown fields such as extra and note are ignored. A null or missing output gives the
    // default beside the source, <stem>_<preset>.<container>, while a given output is kept as
    // written.
    const std::string job = fmt::format(R"({{"protocol":"korvel/job@1","sender":"Mirrel 2.1","project":"春节 vlog",
        "extra":{{"any":[1,2]}},
        "tasks":[{{"source":"{}","preset_id":"bili-hd","output":"/elsewhere/given.mp4","note":null}},
                 {{"source":"{}","preset_id":"gif-loop","output":null}},
                 {{"preset_id":"bili-hd","source":"{}"}}]}})",
                                        src("a.mov"), src("b.mov"), src("c.mov"));
    std::string out;
    auto r = accept(job, &out);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->enqueued, 3u);
    EXPECT_EQ(r->receipts_missing, 0u);

    // Listed in job order, since list_tasks must return the tasks in the order they were queued.
    const std::vector<std::string> outputs = {"/elsewhere/given.mp4", src("b_gif-loop.gif"), src("c_bili-hd.mp4")};
    const std::vector<std::string> names = {"a.mov", "b.mov", "c.mov"};
    const std::vector<std::string> preset_ids = {"bili-hd", "gif-loop", "bili-hd"};
    const auto all = tasks();
    ASSERT_EQ(all.size(), 3u);
    std::string lines;
    // Each task must also have its default max_retry of 1 and sort_order 0. Its receipt sits at
    // the source's path plus ".korvel-receipt.json".
    for (std::size_t i = 0; i < 3; ++i) {
        const Task& t = all[i];
        EXPECT_EQ(t.source, src(names[i]));
        EXPECT_EQ(t.output, outputs[i]);
        EXPECT_EQ(t.preset_id, preset_ids[i]);
        EXPECT_EQ(t.status, TaskStatus::Ready);
        EXPECT_EQ(t.max_retry, 1);
        EXPECT_EQ(t.sort_order, 0);
        EXPECT_EQ(t.source_group, fmt::format("grp-{}-{}", process_id(), g + i));
        const std::string receipt = read_file(src(names[i]) + ".korvel-receipt.json");
        EXPECT_EQ(receipt,
                  expected_receipt(receipt, "Mirrel 2.1", "春节 vlog", src(names[i]), t.id, preset_ids[i], outputs[i]));
        lines += fmt::format("  [握手] 入队 #{}: {} → {}\n", t.id, src(names[i]), outputs[i]);
    }
    EXPECT_EQ(out, lines);
    // Checked through a path under the root, which the test itself never creates.
    EXPECT_FALSE(fs::exists("/elsewhere"));  // a given output's folder is not created here
}

TEST_F(JobFileTest, ArrayFormsAbsentSenderAndEscapedTexts) {
    // JobFile as [protocol] + tasks needs its fourth value; sender and project
    // given as "" count like absent ones. A task as [source, preset].
    write_file(media / "q\"uote.mov", "q");
    // quoted is the path as escaped inside JSON; the receipt writes the same escaped form, with
    // the default output also derived from the unescaped name.
    const std::string quoted = src("q\\\"uote.mov");
    // Array form: [protocol, sender, project, tasks], leading and trailing whitespace allowed. The
    // second task's third element is an empty output, which stays empty instead of taking the
    // default.
    const std::string job = fmt::format(R"(  ["korvel/job@1", "", "", [["{}", "bili-hd"], ["{}", "gif-loop", ""]]]
)",
                                        quoted, src("a.mov"));
    auto r = accept(job);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->enqueued, 2u);
    const auto all = tasks();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].source, src("q\"uote.mov"));
    EXPECT_EQ(all[1].output, "");  // an empty output is stored as it is
    const std::string receipt = read_file(src("q\"uote.mov") + ".korvel-receipt.json");
    EXPECT_EQ(receipt, expected_receipt(receipt, "", "", quoted, all[0].id, "bili-hd", src("q\\\"uote_bili-hd.mp4")));

    // An object without sender and project writes "" for both.
    ASSERT_TRUE(accept(fmt::format(R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{}","preset_id":"bili-hd"}}]}})",
                                   src("c.mov")))
                    .ok());
    const std::string plain = read_file(src("c.mov") + ".korvel-receipt.json");
    // Id 3, since the first job in this test queued ids 1 and 2.
    EXPECT_EQ(plain, expected_receipt(plain, "", "", src("c.mov"), 3, "bili-hd", src("c_bili-hd.mp4")));
}

TEST_F(JobFileTest, RejectionsNameTheFaultAndItsPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Parse errors carry the line and column where the parser stopped. A byte order mark is not
    // skipped, a repeated field is refused, and null is not taken for a string field. The protocol
    // is compared only after a full parse, and it must match exactly, trailing space included.
    const std::vector<Case> cases = {
        {"", "任务单 JSON 解析失败: EOF while parsing a value at line 1 column 0"},
        {"  \n ", "任务单 JSON 解析失败: EOF while parsing a value at line 2 column 1"},
        {"\xEF\xBB\xBF{}", "任务单 JSON 解析失败: expected value at line 1 column 1"},
        {R"({"tasks":[]})", "任务单 JSON 解析失败: missing field `protocol` at line 1 column 12"},
        {R"({"protocol":"korvel/job@1"})", "任务单 JSON 解析失败: missing field `tasks` at line 1 column 27"},
        {R"({"protocol":"korvel/job@1","protocol":"x","tasks":[]})",
         "任务单 JSON 解析失败: duplicate field `protocol` at line 1 column 37"},
        {R"({"protocol":"korvel/job@1","sender":null,"tasks":[]})",
         "任务单 JSON 解析失败: invalid type: null, expected a string at line 1 column 40"},
        {R"({"protocol":"korvel/job@1","tasks":{}})",
         "任务单 JSON 解析失败: invalid type: map, expected a sequence at line 1 column 35"},
        {R"({"protocol":"korvel/job@1","tasks":[7]})",
         "任务单 JSON 解析失败: invalid type: integer `7`, expected struct JobTask at line 1 column 37"},
        {R"("korvel/job@1")",
         "任务单 JSON 解析失败: invalid type: string \"korvel/job@1\", expected struct JobFile at line 1 column 14"},
        {R"([])", "任务单 JSON 解析失败: invalid length 0, expected struct JobFile with 4 elements at line 1 column 2"},
        {R"(["korvel/job@1","s"])",
         "任务单 JSON 解析失败: invalid length 3, expected struct JobFile with 4 elements at line 1 column 20"},
        {R"(["korvel/job@1","","",[["x"]]])",
         "任务单 JSON 解析失败: invalid length 1, expected struct JobTask with 3 elements at line 1 column 28"},
        {R"({"protocol":"korvel/job@1","tasks":[{"preset_id":"bili-hd"}]})",
         "任务单 JSON 解析失败: missing field `source` at line 1 column 59"},
        {R"({"protocol":"korvel/job@1","tasks":[{"source":"x","output":3}]})",
         "任务单 JSON 解析失败: invalid type: integer `3`, expected a string at line 1 column 60"},
        {R"({"protocol":"korvel/job@1","tasks":[]} x)", "任务单 JSON 解析失败: trailing characters at line 1 column 40"},
        // A parse fault anywhere wins over a wrong protocol.
        {R"({"protocol":"korvel/job@2","tasks":[{"preset_id":"bili-hd"}]})",
         "任务单 JSON 解析失败: missing field `source` at line 1 column 59"},
        {R"({"protocol":"korvel/job@1 ","tasks":[]})",
         "握手失败：protocol 字段应为 \"korvel/job@1\"，实际为 \"korvel/job@1 \""},
        {R"({"protocol":"korvel/job@1","tasks":[]})", "任务单 tasks 数组为空"},
        {R"({"protocol":"korvel/job@1","tasks":[{"source":"x","preset_id":"BILI-HD"}]})", "预设不存在: BILI-HD"},
        {R"({"protocol":"korvel/job@1","tasks":[{"source":"","preset_id":"bili-hd"}]})", "源文件不存在: "},
    };
    // Each case must fail with its exact message, and none of them may leave a task behind.
    for (const Case& c : cases) {
        auto r = accept(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error(), c.message) << c.text;
    }
    EXPECT_TRUE(tasks().empty());

    // A file that cannot be read is reported with its path as given and the system's message.
    auto missing = accept_job_file(store, "no/such/job.json", presets);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "读取任务单 no/such/job.json 失败: No such file or directory (os error 2)");
    // The byte 0xFF makes the file invalid UTF-8, and this is refused while reading, before any
    // JSON is parsed.
    write_file(tmp / "bad.json", "{\"a\":\"\xff\"}");
    auto bad = accept_job_file(store, (tmp / "bad.json").string(), presets);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), fmt::format("读取任务单 {} 失败: stream did not contain valid UTF-8", (tmp / "bad.json").string()));
}

TEST_F(JobFileTest, PartialAcceptanceKeepsEarlierTasksAndReceipts) {
    // The second task names a preset that does not exist, which stops the job there.
    const std::uint64_t g = group_counter.load();
    const std::string job = fmt::format(R"({{"protocol":"korvel/job@1","tasks":[
        {{"source":"{0}","preset_id":"bili-hd"}},
        {{"source":"{1}","preset_id":"douyin"}},
        {{"source":"{2}","preset_id":"bili-hd"}}]}})",
                                        src("a.mov"), src("b.mov"), src("c.mov"));
    std::string out;
    auto r = accept(job, &out);
    // The whole call fails, yet the task before the fault stays queued with its receipt and
    // printed line. Nothing after it is queued or written.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "预设不存在: douyin");
    const auto all = tasks();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].source, src("a.mov"));
    EXPECT_EQ(out, fmt::format("  [握手] 入队 #{}: {} → {}\n", all[0].id, src("a.mov"), src("a_bili-hd.mp4")));
    EXPECT_TRUE(fs::exists(src("a.mov") + ".korvel-receipt.json"));
    EXPECT_FALSE(fs::exists(src("b.mov") + ".korvel-receipt.json"));
    EXPECT_FALSE(fs::exists(src("c.mov") + ".korvel-receipt.json"));
    // A failing task takes no source group.
    EXPECT_EQ(group_counter.load(), g + 1);
}

TEST_F(JobFileTest, SameSourceTwiceKeepsTheSecondReceipt) {
    const std::string job = fmt::format(
        R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{0}","preset_id":"bili-hd"}},{{"source":"{0}","preset_id":"gif-loop"}}]}})",
        src("a.mov"));
    // Both tasks share one source, so the second receipt (task 2, gif-loop) replaces the first.
    ASSERT_TRUE(accept(job).ok());
    const std::string receipt = read_file(src("a.mov") + ".korvel-receipt.json");
    EXPECT_EQ(receipt, expected_receipt(receipt, "", "", src("a.mov"), 2, "gif-loop", src("a_gif-loop.gif")));
    // Nothing but the receipt is left beside the source: the write goes
    // through a temporary file that is renamed over it.
    std::vector<std::string> names;
    // Sorted because directory_iterator gives no fixed order.
    for (const auto& e : fs::directory_iterator(media)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.mov", "a.mov.korvel-receipt.json", "b.mov", "c.mov"}));
}

// A receipt that has another name too (a hard link the sender keeps) is
// written in place, so that both names show the new receipt.
TEST_F(JobFileTest, ReceiptWithAnotherNameIsWrittenInPlace) {
    // An old receipt with a second name through a hard link; the new one must reach both names.
    const fs::path receipt = src("a.mov") + ".korvel-receipt.json";
    write_file(receipt, "old");
    fs::create_hard_link(receipt, tmp / "kept-by-sender.json");
    ASSERT_TRUE(accept(fmt::format(R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{}","preset_id":"bili-hd"}}]}})",
                                   src("a.mov")))
                    .ok());
    const std::string written = read_file(receipt);
    EXPECT_EQ(written, expected_receipt(written, "", "", src("a.mov"), 1, "bili-hd", src("a_bili-hd.mp4")));
    // Same text under both names shows the file was rewritten, not replaced by a new one.
    EXPECT_EQ(read_file(tmp / "kept-by-sender.json"), written);
}

TEST_F(JobFileTest, UnwritableReceiptIsReportedAndTheTaskStaysCounted) {
    // The receipt's name is taken by a folder, so it cannot be replaced.
    fs::create_directories(src("a.mov") + ".korvel-receipt.json");
    // With a folder in the receipt's place the write fails, yet acceptance succeeds and counts the
    // receipt as missing.
    std::string out;
    auto r = accept(fmt::format(R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{}","preset_id":"bili-hd"}}]}})",
                                src("a.mov")),
                    &out);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->enqueued, 1u);
    EXPECT_EQ(r->receipts_missing, 1u);
    EXPECT_EQ(tasks().size(), 1u);
    const std::string receipt = src("a.mov") + ".korvel-receipt.json";
    // The warning comes before the task's line and carries the system's error text and number.
    EXPECT_TRUE(out.starts_with("[警告] 回执写入失败 " + receipt + ": ")) << out;
    EXPECT_NE(out.find("(os error "), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with(fmt::format("  [握手] 入队 #1: {} → {}\n", src("a.mov"), src("a_bili-hd.mp4"))));
}

// A receipt written in place (one with a second name) on a disk too full for
// the new receipt keeps the old one whole; the task stays queued and counted.
TEST_F(JobFileTest, ReceiptThatDoesNotFitKeepsTheOldOne) {
    // SmallDisk mounts a small tmpfs. Without one the test cannot produce a full disk, so it is
    // skipped.
    test::SmallDisk disk;
    if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    const std::string source = (disk / "clip.mp4").string();
    const fs::path receipt = source + ".korvel-receipt.json";
    write_file(source, "clip");
    const std::string old_receipt = R"({"protocol":"korvel/job@1/receipt@1","task_id":7})";
    write_file(receipt, old_receipt);
    fs::create_hard_link(receipt, disk / "kept-by-sender.json");
    // Filled only after the old receipt and its link exist, so that no room is left for a longer
    // receipt.
    disk.fill();
    // An output path long enough that the receipt needs more room than the
    // old one had.
    const std::string output = "/elsewhere/" + std::string(8000, 'o') + ".mp4";
    // The output is 8000 characters long, so the new receipt cannot fit where the old one was.
    auto r = accept(fmt::format(R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{}","preset_id":"bili-hd","output":"{}"}}]}})",
                                source, output));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->enqueued, 1u);
    EXPECT_EQ(r->receipts_missing, 1u);
    EXPECT_EQ(tasks().size(), 1u);
    // Both names still read the old receipt whole, and the task is queued all the same.
    EXPECT_EQ(read_file(receipt), old_receipt);
    EXPECT_EQ(read_file(disk / "kept-by-sender.json"), old_receipt);
}

// In a shared sticky folder, a receipt name that another user planted as a
// link is not followed: neither the file it leads to nor a new one where it
// dangles receives the receipt; the task is queued and counted all the same.
TEST_F(JobFileTest, ReceiptDoesNotFollowAnotherUsersLinkInASharedStickyFolder) {
    // Only root can give a link to another user with lchown.
    if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root";
    const fs::path shared = tmp / "shared";
    fs::create_directory(shared);
    // 01777: writable by all, with the sticky bit set.
    fs::permissions(shared, fs::perms(01777));
    const std::string source = (shared / "clip.mp4").string();
    const fs::path receipt = source + ".korvel-receipt.json";
    write_file(source, "clip");
    write_file(tmp / "precious.txt", "precious");
    // Once to an existing file that must stay unchanged, once to a path with no file, which must
    // not be created.
    for (const fs::path& to : {tmp / "precious.txt", tmp / "planted.json"}) {
        SCOPED_TRACE(to);
        fs::remove(receipt);
        fs::create_symlink(to, receipt);
        // The link itself, not its target, is given to user and group 65534, so it belongs to a
        // user other than the one running the test.
        ASSERT_EQ(::lchown(receipt.c_str(), 65534, 65534), 0);
        auto r = accept(fmt::format(R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{}","preset_id":"bili-hd"}}]}})",
                                    source));
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(r->enqueued, 1u);
        EXPECT_EQ(r->receipts_missing, 1u);
        EXPECT_EQ(read_file(tmp / "precious.txt"), "precious");
        EXPECT_FALSE(fs::exists(tmp / "planted.json"));
        // The planted link is left in place; it is not removed or replaced.
        EXPECT_TRUE(fs::is_symlink(receipt));
    }
    // Both refused receipts still left their tasks queued.
    EXPECT_EQ(tasks().size(), 2u);

    // A link of this user's in the same folder leads the receipt as before.
    fs::remove(receipt);
    // A link of the running user's own is followed, so this time the receipt is written into
    // precious.txt as task 3.
    fs::create_symlink(tmp / "precious.txt", receipt);
    ASSERT_TRUE(accept(fmt::format(R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{}","preset_id":"bili-hd"}}]}})",
                                   source))
                    .ok());
    const std::string written = read_file(tmp / "precious.txt");
    EXPECT_EQ(written, expected_receipt(written, "", "", source, 3, "bili-hd", (shared / "clip_bili-hd.mp4").string()));
}

TEST_F(JobFileTest, PathsHoldingNulAreRefusedAndWriteNothing) {
    // The system sees such a path cut short at the NUL: without the check the
    // existence test passed on precious.mov and its receipt replaced it.
    write_file(media / "precious.mov", "precious bytes");
    // The length is given so that the name keeps its NUL and the "x" after it.
    Preset odd;
    odd.name = std::string("odd\0x", 5);
    presets.emplace(odd.name, odd);
    struct Case {
        std::string task;  // the second task of the job; the first is a.mov
        std::string message;
    };
    const std::string precious = src("precious.mov");
    const std::vector<Case> cases = {
        {fmt::format(R"({{"source":"{}\u0000zz","preset_id":"bili-hd"}})", precious),
         fmt::format("源文件路径含有 NUL 字符: {}\\u{{0}}zz", precious)},
        {fmt::format(R"({{"source":"{}","output":"{}\u0000zz","preset_id":"bili-hd"}})", src("b.mov"), precious),
         fmt::format("输出路径含有 NUL 字符: {}\\u{{0}}zz", precious)},
        // A preset name holding NUL reaches the default output path.
        {fmt::format(R"({{"source":"{}","preset_id":"odd\u0000x"}})", src("b.mov")),
         fmt::format("输出路径含有 NUL 字符: {}\\u{{0}}x.mp4", src("b_odd"))},
    };
    for (const Case& c : cases) {
        // Each case starts with no tasks and no receipt for a.mov, so a.mov is always task 1 and
        // the listing below is the same for every case.
        RawDb(db_file()).exec("DELETE FROM tasks");
        fs::remove(src("a.mov") + ".korvel-receipt.json");
        auto r = accept(fmt::format(R"({{"protocol":"korvel/job@1","tasks":[{{"source":"{}","preset_id":"bili-hd"}},{}]}})",
                                    src("a.mov"), c.task));
        ASSERT_FALSE(r.ok()) << c.task;
        EXPECT_EQ(r.error(), c.message);
        // Like any other unusable task: the one before it stays, nothing
        // is written for it.
        const auto all = tasks();
        ASSERT_EQ(all.size(), 1u) << c.task;
        EXPECT_EQ(all[0].source, src("a.mov"));
        EXPECT_EQ(read_file(precious), "precious bytes");
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(media)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        // a.mov's receipt is the only new file, and precious.mov keeps its bytes.
        EXPECT_EQ(names, (std::vector<std::string>{"a.mov", "a.mov.korvel-receipt.json", "b.mov", "c.mov",
                                                   "precious.mov"}));
    }
}

}  // namespace
}  // namespace korvel
