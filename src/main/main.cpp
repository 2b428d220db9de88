#include "platform/console.h"

int main() {
    korvel::print_line("korvel");
    return 0;
}
