#pragma once
// The console commands. Each takes the words after the command word, exactly
// as typed, and returns the process's exit status (0, 1 or 2); none of them
// ends the process itself, so everything it holds is released on return.
//
// A new command is one file cmd_<name>.cpp defining its function, its
// declaration here, and one line in the table of dispatch.cpp.

#include <string>
#include <vector>

#include "platform/result.h"

namespace korvel {

using CommandArgs = std::vector<std::string>;

class TaskStore;

// encode <input> --preset <id> [--output <path>]
int cmd_encode(const CommandArgs& args);
// enqueue <input> --preset <id> [--output <path>] | enqueue --job <file.json>
int cmd_enqueue(const CommandArgs& args);
// queue list | reset <id> | skip <id> | clear
int cmd_queue(const CommandArgs& args);
// run [--once]
int cmd_run(const CommandArgs& args);
// "queue list": the table of every task in the store, or "（队列为空）" when
// there is none. A failed read is the error, after the rows read before it.
// The table stops at the first piece of it that could not be written.
Status print_task_table(const TaskStore& store);
// watch add <path> --preset <id> [--interval N] | list | remove <id> | run
int cmd_watch(const CommandArgs& args);
// presets list
int cmd_presets(const CommandArgs& args);
// preset import <file.json>
int cmd_preset(const CommandArgs& args);

// The exit status of a command whose job is to print: `status` when all its
// output got out, else 1, after a line on standard error for a failed write
// (none when the reader went away, as at the end of `| head`).
int printed_status(int status);

// The preset commands proper, once their words are checked.
int cmd_presets_list();
int cmd_preset_import(const std::string& file);

}  // namespace korvel
