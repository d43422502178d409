// Plays the built-in cartridge headless and writes screens as PNG files, at 1x and 5x:
//   ossivane_cartridge_shots <folder> [--script <file>] [--watch <addr,...>] [frame ...]
// writes the screens at those frames, playing the input script if one is given; --watch prints
// the bytes at those bus addresses (hex) after every frame until the last screen.
// A script line is "<frame> <keys>", keys a word of R L U D a b s S (right, left, up, down, A, B,
// Select, Start) or "-" for none; a line "shot <frame> <name>" names a screen to write.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/generated_layer.h"
#include "tests/support/rom_harness.h"

namespace {

constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 144;
constexpr uint32_t kLargeScale = 5;

void init_builtin(GBContext* ctx, const void*) { Ossivane_init(ctx); }

bool keys_of(const std::string& word, RomInput* in) {
    in->dpad = 0xFF;
    in->buttons = 0xFF;
    if (word == "-") return true;
    for (char k : word) {
        switch (k) {
            case 'R': in->dpad &= ~0x01; break;
            case 'L': in->dpad &= ~0x02; break;
            case 'U': in->dpad &= ~0x04; break;
            case 'D': in->dpad &= ~0x08; break;
            case 'a': in->buttons &= ~0x01; break;
            case 'b': in->buttons &= ~0x02; break;
            case 's': in->buttons &= ~0x04; break;
            case 'S': in->buttons &= ~0x08; break;
            default: return false;
        }
    }
    return true;
}

struct Shot {
    uint32_t frame;
    std::string name;
};

bool write_shot(RomRun* run, const std::string& folder, const std::string& name) {
    const std::vector<uint32_t> screen = rom_run_screen(run);
    std::string error;
    if (!rom_write_png(folder + "/" + name + ".png", screen, kWidth, kHeight, 1, &error) ||
        !rom_write_png(folder + "/" + name + "_5x.png", screen, kWidth, kHeight, kLargeScale, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    std::printf("frame %u: %s\n", run->frames, name.c_str());
    return true;
}

// Script lines as described above; false with the line's number when one is not understood.
bool read_script(const char* path, std::vector<RomInput>* script, std::vector<Shot>* shots) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be opened\n", path);
        return false;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string first, second, third;
        if (!(words >> first) || first[0] == '#') continue;
        RomInput input{};
        if (first == "shot" && (words >> second >> third)) {
            shots->push_back({static_cast<uint32_t>(std::strtoul(second.c_str(), nullptr, 10)), third});
        } else if ((words >> second) && keys_of(second, &input)) {
            input.frame = static_cast<uint32_t>(std::strtoul(first.c_str(), nullptr, 10));
            script->push_back(input);
        } else {
            std::fprintf(stderr, "%s:%d: not a script line\n", path, number);
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ossivane_cartridge_shots <folder> [--script <file>] [--watch <addr,...>] [frame ...]\n");
        return 1;
    }
    const std::string folder = argv[1];
    RomRun run;
    std::vector<Shot> shots;
    std::vector<uint16_t> watch;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc) {
            if (!read_script(argv[++i], &run.script, &shots)) return 1;
        } else if (arg == "--watch" && i + 1 < argc) {
            std::istringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ',')) watch.push_back(static_cast<uint16_t>(std::strtoul(item.c_str(), nullptr, 16)));
        } else {
            const uint32_t frame = static_cast<uint32_t>(std::strtoul(arg.c_str(), nullptr, 10));
            shots.push_back({frame, "frame_" + std::to_string(frame)});
        }
    }
    std::stable_sort(shots.begin(), shots.end(), [](const Shot& a, const Shot& b) { return a.frame < b.frame; });
    const RomMachine machine{*Ossivane_default_config(), init_builtin, nullptr};
    std::string error;
    if (!rom_run_open(&run, machine, RomModel::kCgb, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    int status = 0;
    for (const Shot& shot : shots) {
        while (run.frames < shot.frame) {
            rom_run_settle(&run, 1);
            if (watch.empty()) continue;
            std::printf("%6u", run.frames);
            for (uint16_t addr : watch) std::printf(" %02X", gb_read8(run.ctx, addr));
            std::printf("\n");
        }
        if (!write_shot(&run, folder, shot.name)) status = 1;
    }
    rom_run_close(&run);
    return status;
}
