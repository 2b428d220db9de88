#include "queue/transcode.h"

#include <system_error>
#include <utility>

#include "platform/same_file.h"
#include "store/database_file.h"

namespace fs = std::filesystem;

namespace korvel {

namespace {

std::optional<OutputRefusal> refuse_output(const Transcode& job) {
    // ffmpeg runs with -y: an output that is the source itself would be
    // truncated before a single frame is read.
    if (same_existing_file(job.input, job.output)) return OutputRefusal::SameAsSource;
    // Nor may it write over the queue itself.
    if (is_database_file(job.database, job.output)) return OutputRefusal::TaskDatabase;
    return std::nullopt;
}

}  // namespace

std::optional<EncoderChoice> fallback_choice(const std::optional<EncoderChoice>& choice, const EngineError& error) {
    if (!choice || !choice->hardware || !choice->fallback) return std::nullopt;
    if (!is_hw_failure(engine_error_message(error))) return std::nullopt;
    return EncoderChoice{*choice->fallback, {}, std::nullopt, false};
}

bool transcode_file(const Transcode& job, TranscodeHooks& hooks) {
    if (const auto refusal = refuse_output(job)) {
        hooks.refused(*refusal);
        return true;
    }
    InheritedLocks locks = job.locks;
    // One run at a time writes a file, queue runs included.
    if (!hooks.take_output_lock(locks)) return true;
    if (const fs::path folder = job.output.parent_path(); !folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);  // a failure shows in the run
    }
    if (!hooks.take_missing_output_locks()) return true;

    const Preset& preset = job.preset;
    const CodecFamily family = preset_codec_family(preset);
    const EncoderCaps& caps = hooks.before_choice(family);
    const std::optional<std::string> bitrate = preset.video ? preset.video->bitrate : std::nullopt;
    const std::optional<EncoderChoice> choice = choose_encoder(caps, family, preset.hw_accel.value_or("off"), bitrate);
    hooks.chosen(choice);

    auto first = hooks.run(choice, locks);
    if (first) {
        hooks.completed(*first);
        return false;
    }
    if (auto software = fallback_choice(choice, first.error())) {
        hooks.falling_back(*choice);
        return hooks.rerun(std::move(*software), locks);
    }
    hooks.failed(engine_error_message(first.error()));
    return true;
}

}  // namespace korvel
