/*
 * Picks a command by the first word after the program name, using a linear search of a fixed
 * table, and passes it the words after that. The help words print the usage and exit with 0. No
 * word at all, or an unknown word, prints the usage and exits with 1.
 */
#include "main/dispatch.h"

#include <string_view>

#include "main/cmd_diagnose.h"
#include "main/commands.h"
#include "platform/console.h"

namespace korvel {

namespace {

struct Command {
    std::string_view word;
    int (*run)(const CommandArgs& args);
};

// One line per command word; words match exactly, case included.
constexpr Command commands[] = {
    {"encode", cmd_encode},
    {"enqueue", cmd_enqueue},
    {"queue", cmd_queue},
    {"run", cmd_run},
    {"watch", cmd_watch},
    {"presets", cmd_presets},
    {"preset", cmd_preset},
    {"probe", cmd_probe},
    {"ffmpeg-check", cmd_ffmpeg_check},
};

// KORVEL_VERSION_TEXT is a string literal macro joined to the text at compile time.
constexpr std::string_view usage_text =
    "Halvex·Korvel (korvel) " KORVEL_VERSION_TEXT " —— FFmpeg 子进程转码中枢\n"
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

}  // namespace

void print_usage() { print_text(usage_text); }

int dispatch_command(const std::vector<std::string>& argv) {
    if (argv.size() < 2) {
        print_usage();
        return 1;
    }
    const std::string& word = argv[1];
    if (word == "help" || word == "-h" || word == "--help") {
        print_usage();
        return 0;
    }
    // The first matching entry wins, so each word may appear once in the table.
    for (const Command& c : commands) {
        if (word == c.word) {
            // The command sees neither the program name nor its own word.
            const CommandArgs args(argv.begin() + 2, argv.end());
            return c.run(args);
        }
    }
    print_line("[错误] 未知子命令: " + word);
    print_usage();
    return 1;
}

}  // namespace korvel
