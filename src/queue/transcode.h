#pragma once
// One source file transcoded to its output: the steps that the queue runner
// and the encode command share. The output is refused where ffmpeg, which
// writes with "-y", would overwrite the source or the task database, and is
// kept from other runs by its lock (lock_output, task_lock.h), which the
// caller takes; its folder is made, and the lock then held by the folder too;
// the encoder is chosen from the preset; ffmpeg runs, and runs once more
// with the software encoder after a recognised hardware-encoder failure.
//
// What the two callers do differently around those steps (the lines they
// print, what they store, the runs themselves with their progress reports)
// is theirs: transcode_file hands each step to their TranscodeHooks.

#include <filesystem>
#include <optional>
#include <string>

#include "ffmpeg/encoders.h"
#include "ffmpeg/engine_error.h"
#include "ffmpeg/ffmpeg_run.h"
#include "platform/process.h"
#include "platform/result.h"
#include "presets/preset.h"
#include "presets/preset_rules.h"

namespace korvel {

// Why an output is not written.
enum class OutputRefusal {
    SameAsSource,  // it names the source file itself, under any spelling or link
    TaskDatabase,  // it names the task database or one of SQLite's files beside it
};

// The caller's part of each step, in the order transcode_file calls them.
class TranscodeHooks {
public:
    virtual ~TranscodeHooks() = default;

    // The output is refused: nothing has run, and no other hook follows.
    virtual void refused(OutputRefusal why) = 0;
    // The output is not refused. The caller makes sure that no other run
    // writes it: it takes the output's lock here unless it holds it already,
    // and adds what it takes to `locks`, which every run's ffmpeg holds.
    // False: another run writes it; the caller has said so, nothing has
    // run, and no other hook follows.
    virtual bool take_output_lock(InheritedLocks& locks) = 0;
    // The output's folder is made (or could not be: the run then fails). The
    // caller's output lock takes the parts it is missing, those it could not
    // have before the folder existed (OutputLock::take_missing, task_lock.h),
    // without waiting; the files in `locks` stay the ones to hold. False:
    // another run holds the output under another name of its folder, or the
    // lock cannot be had; the caller has said so, nothing has run, and no
    // other hook follows.
    virtual bool take_missing_output_locks() = 0;
    // The encoder is chosen next, for the preset's codec `family`, among the
    // encoders given back (which the hooks keep alive).
    virtual const EncoderCaps& before_choice(CodecFamily family) = 0;
    // The encoder chosen (nothing: the preset's own codec); the first run
    // follows.
    virtual void chosen(const std::optional<EncoderChoice>& choice) = 0;
    // The first run, with the caller's progress report; its ffmpeg holds
    // `locks`.
    virtual Result<RunResult, EngineError> run(const std::optional<EncoderChoice>& choice,
                                               const InheritedLocks& locks) = 0;
    // The first run succeeded.
    virtual void completed(const RunResult& result) = 0;
    // The first run failed with `message` (its engine_error_message) and is
    // not run again.
    virtual void failed(const std::string& message) = 0;
    // The hardware encoder of `failed_choice` failed in a recognised way; the
    // software rerun follows.
    virtual void falling_back(const EncoderChoice& failed_choice) = 0;
    // The software rerun with `software`, its outcome reported; gives true
    // when it failed. There is no further fallback.
    virtual bool rerun(EncoderChoice software, const InheritedLocks& locks) = 0;
};

// One file to transcode. The caller keeps the preset alive for the call.
struct Transcode {
    std::filesystem::path input;
    std::filesystem::path output;
    const Preset& preset;
    std::filesystem::path database;  // the task database file, never written over
    InheritedLocks locks;            // what the caller holds for the run; its ffmpeg holds them too
};

// Carries `job` through its steps; gives true when it failed (refused or
// written by another run included), false when the first run or the rerun
// succeeded.
bool transcode_file(const Transcode& job, TranscodeHooks& hooks);

// The rerun after `error` ended a run with `choice`: the software encoder of
// a hardware choice whose failure message holds a hardware-failure signature
// (is_hw_failure), with no arguments and no fallback of its own; nothing for
// any other failure, for a software choice and for no choice.
std::optional<EncoderChoice> fallback_choice(const std::optional<EncoderChoice>& choice, const EngineError& error);

}  // namespace korvel
