/*
 * Checks the words of "presets" and "preset" and runs the list or import command. Listing first
 * writes the built-in presets into the presets folder, then loads every preset found there and
 * prints one padded line each. Its status passes through printed_status, so failed output becomes
 * 1. Importing hands the file to import_preset and prints the path it wrote.
 */
#include <string>

#include <fmt/format.h>

#include "main/commands.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "platform/utf8.h"
#include "presets/preset_folder.h"

namespace korvel {

int cmd_presets(const CommandArgs& args) {
    if (args.empty() || args[0] != "list") {
        print_line("[错误] 用法: korvel presets list");
        return 1;
    }
    return cmd_presets_list();
}

int cmd_preset(const CommandArgs& args) {
    if (args.empty() || args[0] != "import") {
        print_line("[错误] 用法: korvel preset import <file.json>");
        return 1;
    }
    // "import" with no file name after it.
    if (args.size() < 2) {
        print_line("[错误] 用法: preset import <file.json>");
        return 1;
    }
    return cmd_preset_import(args[1]);
}

int cmd_presets_list() {
    const auto dir = presets_dir();
    // Seeding comes before loading, so even a new presets folder lists the built-ins; a seeding
    // failure stops the listing.
    if (auto seeded = write_builtin_presets(dir); !seeded) {
        print_line("[错误] " + seeded.error());
        return printed_status(1);
    }
    auto map = load_presets_dir(dir);
    if (!map) {
        print_line("[错误] " + map.error());
        return printed_status(1);
    }
    print_line("预设目录: " + path_text(dir));
    print_line(fmt::format("共 {} 个预设:", map->size()));
    for (const auto& [name, preset] : *map) {
        print_line("  " + pad_right(name, 22) + " [" + pad_right(preset.category, 10) + "] " + preset.description);
    }
    return printed_status(0);
}

int cmd_preset_import(const std::string& file) {
    auto written = import_preset(file, presets_dir());
    if (!written) {
        print_line("[错误] " + written.error());
        return 1;
    }
    // Import does not go through printed_status, so a failed write of this line leaves the status
    // at 0.
    print_line("已导入: " + path_text(*written));
    return 0;
}

}  // namespace korvel
