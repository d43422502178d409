// Plays geometrix on the interpreter-only machine through its input script and writes every
// (bank, address) that gb_dispatch and the interpreter entered, in the side-file form "%d:%04x",
// for the translated build of the game.
//   trace_geometrix <entries file>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include <unistd.h>

#include "app/differential.h"
#include "core/core.h"
#include "dispatch/generated_layer.h"
#include "tests/games/geometrix_script.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr int kTraceFlushFrames = 16;

// Moves the trace lines written so far into the set and empties the file.
bool collect_entries(FILE* trace, std::set<std::pair<unsigned, unsigned>>* entries) {
    std::fflush(trace);
    std::rewind(trace);
    unsigned bank = 0, address = 0;
    while (std::fscanf(trace, "%u:%x", &bank, &address) == 2) entries->insert({bank, address});
    std::rewind(trace);
    return ftruncate(fileno(trace), 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: trace_geometrix <entries file>\n");
        return 2;
    }
    static GBDiffInputScript script;  // large: kept off the stack
    char message[kDiffMessageSize];
    if (!gb_diff_parse_input_script(geometrix_script().c_str(), &script, message)) {
        std::fprintf(stderr, "trace_geometrix: %s\n", message);
        return 1;
    }
    GBConfig config = *Ossivane_default_config();
    config.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&config);
    FILE* trace = std::tmpfile();
    if (!ctx || !trace) {
        std::fprintf(stderr, "trace_geometrix: cannot create the machine or its trace file\n");
        return 1;
    }
    Ossivane_init(ctx);
    GBJoypadState joypad{0xFF, 0xFF};
    ctx->joypad_override = &joypad;
    ctx->entry_trace_file = trace;
    ctx->entry_trace_enabled = 1;

    // Frame ends advance the script's clock as they do in the differential tester.
    std::set<std::pair<unsigned, unsigned>> entries;
    gb_diff_apply_input_state(&script, ctx, &joypad);
    for (uint64_t frame = 0; frame < kGeometrixFrames; ++frame) {
        while (!ctx->frame_done) gb_run_cycles(ctx, kFrameCycles);
        gb_reset_frame(ctx);
        ++script.frame_clock;
        gb_diff_apply_input_state(&script, ctx, &joypad);
        if (frame % kTraceFlushFrames == 0 && !collect_entries(trace, &entries)) {
            std::fprintf(stderr, "trace_geometrix: cannot empty the trace file\n");
            return 1;
        }
    }
    const bool emptied = collect_entries(trace, &entries);
    ctx->entry_trace_enabled = 0;
    ctx->entry_trace_file = nullptr;
    std::fclose(trace);
    ctx->joypad_override = nullptr;
    gb_context_destroy(ctx);

    FILE* out = std::fopen(argv[1], "w");
    if (!emptied || !out) {
        std::fprintf(stderr, "trace_geometrix: cannot write %s\n", argv[1]);
        if (out) std::fclose(out);
        return 1;
    }
    std::fprintf(out, "# entries seen in %llu frames of the input script\n",
                 static_cast<unsigned long long>(kGeometrixFrames));
    for (const auto& [bank, address] : entries) std::fprintf(out, "%u:%04x\n", bank, address);
    return std::fclose(out) == 0 ? 0 : 1;
}
