/*
 * Tests the order in which transcode_file takes its steps, using a TranscodeHooks recorder, and
 * tests fallback_choice, which picks the software rerun for a failed hardware encode. Recorder
 * logs each hook call as a string and hands out scripted run results from a queue. It also records
 * which locks each run got and whether they were held. TranscodeFile supplies a nested output
 * path, an H.264 preset asking for NVENC with NVENC reported available, and a real lock file that
 * the recorder hands over as the output's lock. transcode_file returns true when the job failed or
 * was refused.
 */
#include "queue/transcode.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "store/store_fixture.h"
#include "platform/file_lock.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using test::write_file;

TEST(FallbackChoice, OnlyARecognisedHardwareFailureIsRerunInSoftware) {
    // A hardware choice holds the encoder, its extra args, the software encoder to fall back to,
    // and the hardware flag.
    const EncoderChoice nvenc{"h264_nvenc", {"-rc", "vbr", "-cq", "23"}, "libx264", true};
    const EncoderChoice software{"libx264", {}, std::nullopt, false};
    const EngineError signature = EngineError::ffmpeg_failed("[h264_nvenc @ 0x1] No capable devices found", 1);
    struct Case {
        const char* name;
        std::optional<EncoderChoice> choice;
        EngineError error;
        std::optional<EncoderChoice> rerun;
    };
    // Only the error text decides the rerun: the second case is another kind of error yet still
    // reruns, while a cancel, a missing program or unrecognised text never do. The choice must
    // also be hardware and carry a fallback.
    const Case cases[] = {
        {"hardware failure with a signature", nvenc, signature, software},
        {"signature in another kind's text", nvenc,
         {EngineErrorKind::InvalidArguments, "Error while opening encoder", std::nullopt, ""}, software},
        {"hardware failure without a signature", nvenc, EngineError::ffmpeg_failed("something else", 1), std::nullopt},
        {"cancelled", nvenc, EngineError::cancelled(), std::nullopt},
        {"ffmpeg missing", nvenc, EngineError::program_not_found("ffmpeg"), std::nullopt},
        {"software choice", software, signature, std::nullopt},
        {"no choice", std::nullopt, signature, std::nullopt},
        {"hardware without a fallback", EncoderChoice{"h264_nvenc", {"-rc"}, std::nullopt, true}, signature,
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fallback_choice(c.choice, c.error), c.rerun) << c.name;

    const EncoderChoice hevc{"hevc_qsv", {"-global_quality", "23"}, "libx265", true};
    // The rerun takes the fallback's name and drops the hardware args: hevc_qsv with
    // -global_quality 23 becomes plain libx265 with no args and hardware false.
    EXPECT_EQ(fallback_choice(hevc, signature), (EncoderChoice{"libx265", {}, std::nullopt, false}));
}

// Hooks that write down what they are called with, and give scripted runs.
class Recorder final : public TranscodeHooks {
public:
    std::vector<std::string> calls;
    EncoderCaps caps;
    std::deque<Result<RunResult, EngineError>> runs;  // the first run's result, then the rerun's
    fs::path folder_to_see;                           // whether it exists at before_choice
    std::vector<InheritedLocks> run_locks;  // what each run was given
    std::vector<bool> all_held;             // whether each of them was held then
    std::optional<FileLock> output_lock;    // what take_output_lock takes; none: another run holds the output
    bool held_by_folder = true;             // what take_missing_output_locks gives

    void refused(OutputRefusal why) override { calls.push_back(fmt::format("refused {}", static_cast<int>(why))); }
    // Appends the fixture's lock after any inherited ones, so runs see the caller's locks first.
    // It returns false, which ends the job, when output_lock is empty.
    bool take_output_lock(InheritedLocks& locks) override {
        calls.push_back("take_output_lock");
        if (!output_lock) return false;
        locks.push_back(&*output_lock);
        return true;
    }
    bool take_missing_output_locks() override {
        // Records whether the output's folder exists yet; the tests expect it to be already made
        // at this call.
        calls.push_back(fmt::format("take_missing_output_locks folder={}", fs::exists(folder_to_see)));
        return held_by_folder;
    }
    const EncoderCaps& before_choice(CodecFamily family) override {
        calls.push_back(fmt::format("before_choice {} folder={}", static_cast<int>(family), fs::exists(folder_to_see)));
        return caps;
    }
    void chosen(const std::optional<EncoderChoice>& choice) override {
        calls.push_back("chosen " + (choice ? choice->encoder : std::string("-")));
    }
    Result<RunResult, EngineError> run(const std::optional<EncoderChoice>& choice,
                                       const InheritedLocks& locks) override {
        calls.push_back("run " + (choice ? choice->encoder : std::string("-")));
        return next(locks);
    }
    void completed(const RunResult&) override { calls.push_back("completed"); }
    void failed(const std::string& message) override { calls.push_back("failed " + message); }
    void falling_back(const EncoderChoice& failed_choice) override {
        calls.push_back("falling_back " + failed_choice.encoder);
    }
    // Returns true when the scripted rerun failed, matching transcode_file's own result of true on
    // failure.
    bool rerun(EncoderChoice software, const InheritedLocks& locks) override {
        calls.push_back(fmt::format("rerun {} args={} hw={}", software.encoder, software.args.size(), software.hardware));
        return !next(locks).ok();
    }

private:
    // Each run and rerun consumes one scripted result from the front, so a test must queue exactly
    // one per expected call. The locks are copied and checked with held() at that moment.
    Result<RunResult, EngineError> next(const InheritedLocks& locks) {
        run_locks.push_back(locks);
        bool held = true;
        for (const FileLock* lock : locks) held = held && lock->held();
        all_held.push_back(held);
        auto r = std::move(runs.front());
        runs.pop_front();
        return r;
    }
};

// A data directory (the database and the output locks beside it), a source,
// and an H.264 preset that wishes for NVENC.
class TranscodeFile : public test::StoreTest {
protected:
    fs::path input = tmp / "in.mov";
    fs::path output = tmp / "out" / "deep" / "in.mp4";
    Preset preset;
    Recorder hooks;

    TranscodeFile() {
        write_file(input, "source");
        preset.name = "nv";
        preset.video = VideoSpec{};
        preset.video->codec = "libx264";
        preset.video->bitrate = "2M";
        preset.hw_accel = "nvenc";
        hooks.caps.h264_nvenc = true;
        hooks.folder_to_see = output.parent_path();
        auto kept = FileLock::try_lock(tmp / "output.lock");
        // try_lock's result is checked twice, once for an error and once for the lock being taken.
        // If either check fails, output_lock stays empty and take_output_lock reports another run.
        if (kept && kept->has_value()) hooks.output_lock = std::move(**kept);
    }

    // The inherited locks are moved into the job; db_file() is what the database refusal cases are
    // compared against.
    Transcode job(InheritedLocks held = {}) { return Transcode{input, output, preset, db_file(), std::move(held)}; }

    static Result<RunResult, EngineError> success() { return RunResult{}; }
    static Result<RunResult, EngineError> failure(const std::string& text) {
        return fail_with(EngineError::ffmpeg_failed(text, 1));
    }
};

TEST_F(TranscodeFile, StepsInOrder) {
    struct Case {
        const char* name;
        std::vector<Result<RunResult, EngineError>> runs;
        bool failed;
        std::vector<std::string> calls_after_run;
    };
    const std::string common = "before_choice 0 folder=true";
    const std::vector<Case> cases = {
        {"success", {success()}, false, {"completed"}},
        {"hardware failure, rerun succeeds",
         {failure("No capable devices"), success()},
         false,
         {"falling_back h264_nvenc", "rerun libx264 args=0 hw=false"}},
        {"hardware failure, rerun fails",
         {failure("No capable devices"), failure("again")},
         true,
         {"falling_back h264_nvenc", "rerun libx264 args=0 hw=false"}},
        {"failure without a signature", {failure("disk full")}, true, {"failed FFmpeg 运行失败 (exit=Some(1)): disk full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the output folder in each case makes the folder=true entries show that
        // transcode_file made it again before take_missing_output_locks.
        fs::remove_all(tmp / "out");
        hooks.calls.clear();
        for (const auto& r : c.runs) hooks.runs.push_back(r);
        // A rerun's outcome comes only from the rerun hook: no completed or failed call follows
        // it.
        EXPECT_EQ(transcode_file(job(), hooks), c.failed);
        std::vector<std::string> expected = {"take_output_lock", "take_missing_output_locks folder=true", common,
                                             "chosen h264_nvenc", "run h264_nvenc"};
        expected.insert(expected.end(), c.calls_after_run.begin(), c.calls_after_run.end());
        EXPECT_EQ(hooks.calls, expected);
        // An empty queue confirms the job made exactly as many runs as were scripted.
        EXPECT_TRUE(hooks.runs.empty());
    }

    // A preset without a video codec: family Other, no choice.
    preset.video.reset();
    hooks.calls.clear();
    hooks.runs.push_back(success());
    EXPECT_FALSE(transcode_file(job(), hooks));
    // With no video spec, before_choice gets family value 2 instead of 0, and chosen and run get
    // no encoder.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"take_output_lock", "take_missing_output_locks folder=true",
                                                     "before_choice 2 folder=true", "chosen -", "run -",
                                                     "completed"}));
}

TEST_F(TranscodeFile, RefusedOutputsRunNothing) {
    // home is made and in.mov gets a symlink, so the cases can name the source and the database
    // through other spellings.
    fs::create_directories(home);
    fs::create_symlink(input, tmp / "link.mov");
    struct Case {
        fs::path output;
        OutputRefusal why;
    };
    // Each output is another spelling of a protected file: a ./ path or a symlink to the source,
    // or the database or its -wal file reached through sub/.., where sub does not exist.
    const Case cases[] = {
        {tmp / "." / "in.mov", OutputRefusal::SameAsSource},
        {tmp / "link.mov", OutputRefusal::SameAsSource},
        {home / "korvel.db", OutputRefusal::TaskDatabase},
        {home / "sub" / ".." / "korvel.db-wal", OutputRefusal::TaskDatabase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.string());
        hooks.calls.clear();
        output = c.output;
        EXPECT_TRUE(transcode_file(job(), hooks));
        EXPECT_EQ(hooks.calls, (std::vector<std::string>{fmt::format("refused {}", static_cast<int>(c.why))}));
    }
    // Refusal comes before any folder is made and before the source is touched.
    EXPECT_FALSE(fs::exists(home / "sub"));
    EXPECT_EQ(test::read_file(input), "source");
}

TEST_F(TranscodeFile, TheRunsHoldTheCallersLocksAndWhatItKeepsTheOutputBy) {
    auto caller_lock = FileLock::try_lock(tmp / "caller.lock");
    ASSERT_TRUE(caller_lock.ok() && caller_lock->has_value());
    const InheritedLocks held{&**caller_lock};

    hooks.runs = {failure("No capable devices"), success()};
    EXPECT_FALSE(transcode_file(job(held), hooks));
    // The caller's lock comes first and the output lock second, for both the first run and the
    // software rerun, and each is held at run time.
    const InheritedLocks both{held[0], &*hooks.output_lock};
    EXPECT_EQ(hooks.run_locks, (std::vector<InheritedLocks>{both, both}));
    EXPECT_EQ(hooks.all_held, (std::vector<bool>{true, true}));

    // Another run writes the output: nothing more, not even its folder.
    fs::remove_all(tmp / "out");
    hooks.calls.clear();
    hooks.output_lock.reset();
    // With no output lock, the job fails at the first step without making tmp/out.
    EXPECT_TRUE(transcode_file(job(held), hooks));
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"take_output_lock"}));
    EXPECT_FALSE(fs::exists(tmp / "out"));

    // Its lock cannot be held by the folder once that is made: nothing runs.
    hooks.calls.clear();
    auto kept = FileLock::try_lock(tmp / "output.lock");
    ASSERT_TRUE(kept.ok() && kept->has_value());
    hooks.output_lock = std::move(**kept);
    hooks.held_by_folder = false;
    EXPECT_TRUE(transcode_file(job(held), hooks));
    // Here the folder is made before take_missing_output_locks, and its false answer ends the job
    // before before_choice.
    EXPECT_EQ(hooks.calls, (std::vector<std::string>{"take_output_lock", "take_missing_output_locks folder=true"}));
}

}  // namespace
}  // namespace korvel
