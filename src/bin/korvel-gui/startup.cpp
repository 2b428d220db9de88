/*
 * Builds the window's application state. The store must open, or its error is returned; the FFmpeg
 * probes, the preset files and the first store refresh follow and never fail the build.
 */
#include "bin/korvel-gui/app_state.h"

#include "ffmpeg/probe.h"
#include "presets/preset_folder.h"

namespace korvel {

namespace fs = std::filesystem;

fs::path gui_presets_folder() { return first_existing(presets_folder_candidates()).value_or("presets"); }

Result<std::unique_ptr<GuiApp>> build_app() {
    auto store = open_store();
    if (!store) return fail(store.error());
    auto app = std::make_unique<GuiApp>(std::move(store).value());

    app->encoder_caps = detect_encoders();
    if (auto version = ffmpeg_version())
        app->ffmpeg_text = *version;
    else
        app->ffmpeg_text = "未找到: " + engine_error_message(version.error());

    app->preset_folder = gui_presets_folder();
    (void)write_builtin_presets(app->preset_folder);
    // A preset folder that fails to load leaves preset_map as constructed.
    if (auto presets = load_presets_dir(app->preset_folder)) app->preset_map = std::move(presets).value();

    refresh_from_store(*app);
    return app;
}

}  // namespace korvel
