// Saves a battery file in a loop through the staged transaction, alternating two contents, until
// it is killed; the staged-write test kills it at random moments and checks the file it leaves.
//   staged_save_loop <save folder> <bytes>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/persistence.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc < 3 || !gb_platform_set_persistence_dir(argv[1])) return 2;
    const size_t size = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
    std::vector<unsigned char> contents[2] = {std::vector<unsigned char>(size, 0xAA),
                                              std::vector<unsigned char>(size, 0x55)};
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    for (unsigned n = 0;; ++n) sdl_save_battery_ram(nullptr, "Ossivane", contents[n & 1].data(), size);
}
