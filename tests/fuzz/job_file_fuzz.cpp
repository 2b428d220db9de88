// The job-file reader: no input may crash it or read past its end.

#include <cstdint>
#include <string_view>

#include "job/job_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)korvel::parse_job_file(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
