#pragma once
// The console program's front door: picks one command by its word.

#include <string>
#include <vector>

namespace korvel {

// Writes the usage text to standard output.
void print_usage();

// Runs the command named by argv[1] with the words after it and gives the
// exit status for the process. argv[0] is never looked at.
int dispatch_command(const std::vector<std::string>& argv);

}  // namespace korvel
