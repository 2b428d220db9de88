#include <string>
#include <vector>

#include "main/dispatch.h"

int main(int argc, char** argv) {
    int status;
    {
        // Everything a command holds is gone before the process ends.
        const std::vector<std::string> args(argv, argv + argc);
        status = korvel::dispatch_command(args);
    }
    return status;
}
