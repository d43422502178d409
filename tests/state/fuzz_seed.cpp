// Writes the loader fuzzer's seeds into a folder: real state files of both fuzz machines at start-up,
// after a few frames and in the middle of a frame. A second folder, the fuzzer's scratch corpus, is
// made anew and empty.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

#include "state/state.h"
#include "tests/state/fuzz_machine.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seed folder> <scratch corpus folder>\n", argv[0]);
        return 1;
    }
    std::error_code error;
    std::filesystem::remove_all(argv[2], error);
    if (!error) std::filesystem::create_directories(argv[2], error);
    if (!error) std::filesystem::create_directories(argv[1], error);
    if (error) {
        std::fprintf(stderr, "cannot make the seed folders: %s\n", error.message().c_str());
        return 1;
    }
    struct Point {
        const char* name;
        uint32_t frames;
        uint32_t cycles;
    };
    // Each point runs on from the one before. The plain machine draws both sprites on line 20; the
    // clock machine is in the middle of its OAM DMAs just after a frame's end and passes a clock
    // second by frame 70.
    const Point plain_points[] = {
        {"start", 0, 0}, {"frame_2", 2, 0}, {"frame_10", 8, 0}, {"line_20", 0, 13800}, {"line_86", 0, 30000}};
    const Point clock_points[] = {
        {"start", 0, 0}, {"frame_2", 2, 0}, {"dma", 0, 300}, {"frame_70", 68, 0}, {"line_86", 0, 30000}};
    struct Machine {
        const char* name;
        FuzzCartridge cartridge;
        const Point* points;
        size_t count;
    };
    const Machine machines[] = {{"plain", FuzzCartridge::kPlain, plain_points, std::size(plain_points)},
                                {"clock", FuzzCartridge::kClock, clock_points, std::size(clock_points)}};
    const std::string folder = argv[1];
    bool ok = true;
    for (const Machine& machine : machines) {
        GBContext* ctx = fuzz_machine_create(machine.cartridge);
        if (!ctx) return 1;
        for (size_t i = 0; i < machine.count; ++i) {
            const Point& point = machine.points[i];
            fuzz_machine_frames(ctx, point.frames);
            if (point.cycles) fuzz_machine_cycles(ctx, point.cycles);
            const std::string file = folder + "/" + machine.name + "_" + point.name + ".state";
            ok = gb_context_save_state_file(ctx, file.c_str()) && ok;
        }
        gb_context_destroy(ctx);
    }
    return ok ? 0 : 1;
}
