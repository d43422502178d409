// Writes the loader fuzzer's seeds into a folder: real state files of the fuzz machine at start-up,
// after a few frames and in the middle of a frame. A second folder, the fuzzer's scratch corpus, is
// made anew and empty.
#include <cstdio>
#include <filesystem>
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
    GBContext* ctx = fuzz_machine_create();
    if (!ctx) return 1;
    const std::string folder = argv[1];
    struct Point {
        const char* name;
        uint32_t frames;
        uint32_t cycles;
    };
    // Each point runs on from the one before; line 20 draws both sprites.
    const Point points[] = {
        {"start", 0, 0}, {"frame_2", 2, 0}, {"frame_10", 8, 0}, {"line_20", 0, 13800}, {"line_86", 0, 30000}};
    bool ok = true;
    for (const Point& point : points) {
        fuzz_machine_frames(ctx, point.frames);
        if (point.cycles) fuzz_machine_cycles(ctx, point.cycles);
        ok = gb_context_save_state_file(ctx, (folder + "/" + point.name + ".state").c_str()) && ok;
    }
    gb_context_destroy(ctx);
    return ok ? 0 : 1;
}
