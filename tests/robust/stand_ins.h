#pragma once
// A working folder with the preset "tiny" (an MKV of the preset's own
// settings) and a folder put first on PATH with the stand-in programs: the
// scriptable ffmpeg and an ffprobe that reports `probe_seconds` of duration.
// KORVEL_HOME is the folder "home" beside them. The stand-ins are copies,
// open to every user, so that a run as another user finds them even where
// the source tree is closed to that user.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "presets/preset.h"
#include "support/test_support.h"

namespace korvel::test {

class StandIns {
public:
    StandIns(const TempDir& tmp, const std::string& probe_seconds)
        : home(tmp / "home"), work(tmp / "work"), bin(tmp / "bin") {
        std::filesystem::create_directories(work / "presets");
        std::filesystem::create_directories(bin);
        for (const char* program : {"ffmpeg", "ffprobe"})
            copy_program(std::filesystem::path(KORVEL_FIXTURES) / "fake_ffmpeg.sh", bin / program);
        write_file(bin / "probe.json", R"({"format":{"duration":")" + probe_seconds + R"("}})");
        Preset tiny;
        tiny.name = "tiny";
        tiny.container = "mkv";
        write_file(work / "presets" / "tiny.json", *preset_to_json(tiny));
        const char* path = std::getenv("PATH");
        set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        set("KORVEL_HOME", home.string());
        set("FAKE_FFPROBE_REPORT", (bin / "probe.json").string());
    }

    // Copies the program `from` to `to`, readable and executable by all.
    static void copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::copy_file(from, to);
        std::filesystem::permissions(to, std::filesystem::perms(0755));
    }

    // Sets an environment variable for as long as the stand-ins live.
    void set(const std::string& name, const std::string& value) {
        env_.push_back(std::make_unique<ScopedEnv>(name, value));
    }

    RunOptions in_work() const {
        RunOptions options;
        options.cwd = work;
        return options;
    }

    const std::filesystem::path home;
    const std::filesystem::path work;
    const std::filesystem::path bin;

private:
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace korvel::test
