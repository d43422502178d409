// The serial sink: prints every byte the game sends and watches the last six for a verdict.
#include <cstdio>
#include <cstring>

#include "app/program.h"

uint8_t quon_serial_verdict_window[6] = {};
uint8_t quon_serial_verdict_seen = 0;

void quon_serial_stdout(GBContext*, uint8_t byte) {
    std::fputc(byte, stdout);
    std::fflush(stdout);
    std::memmove(quon_serial_verdict_window, quon_serial_verdict_window + 1, sizeof(quon_serial_verdict_window) - 1);
    quon_serial_verdict_window[sizeof(quon_serial_verdict_window) - 1] = byte;
    if (std::memcmp(quon_serial_verdict_window, "Passed", 6) == 0 ||
        std::memcmp(quon_serial_verdict_window, "Failed", 6) == 0) {
        quon_serial_verdict_seen = 1;
    }
}
