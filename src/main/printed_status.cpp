/*
 * Turns a printing command's status into 1 after any failed standard output write, reporting it
 * unless the reader left.
 */
#include <fmt/format.h>

#include "main/commands.h"
#include "platform/console.h"

namespace korvel {

int printed_status(int status) {
    const std::optional<OutputFault> fault = output_fault();
    if (!fault) return status;
    if (!fault->reader_gone) print_error_line(fmt::format("[错误] 写入标准输出失败: {}", fault->error));
    return 1;
}

}  // namespace korvel
