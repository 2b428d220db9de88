#include <string>
#include <vector>

#include "main/dispatch.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"

int main(int argc, char** argv) {
    // First, before anything opens a file (standard_streams.h).
    korvel::open_closed_standard_streams();
    // A closed standard output is a failed print, not the end of a run; and a
    // run told to end takes its ffmpeg with it.
    korvel::ignore_broken_pipes();
    korvel::end_children_when_told_to_end();
    int status;
    {
        // Everything a command holds is gone before the process ends.
        const std::vector<std::string> args(argv, argv + argc);
        status = korvel::dispatch_command(args);
    }
    return status;
}
