// Runs the machine it is linked with for a number of frames and reports what the tests compare:
// the serial output, a hash of the final screen, and where the interpreter still ran (dispatch
// fallbacks by site). With --entries-out it also writes every (bank, address) that gb_dispatch and
// the interpreter entered, in the side-file form "%d:%04x", for a translated build of the image.
//   run_rom <frames> [--entries-out <file>] [--summary-out <file>]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "core/core.h"
#include "dispatch/fallback.h"
#include "dispatch/generated_layer.h"

namespace {

constexpr uint32_t kFrameCycles = 70224;
constexpr int kFramesAfterVerdict = 30;  // the screen settles after the last line is printed
constexpr int kTraceFlushFrames = 16;
constexpr size_t kScreenPixels = 160 * 144;

std::string g_serial;

void on_serial(GBContext*, uint8_t byte) { g_serial.push_back(static_cast<char>(byte)); }

bool has_verdict() { return g_serial.find("Passed") != std::string::npos || g_serial.find("Failed") != std::string::npos; }

// Moves the trace lines written so far into the set and empties the file.
void collect_entries(FILE* trace, std::set<std::pair<unsigned, unsigned>>* entries) {
    std::fflush(trace);
    std::rewind(trace);
    unsigned bank = 0, address = 0;
    while (std::fscanf(trace, "%u:%x", &bank, &address) == 2) entries->insert({bank, address});
    std::rewind(trace);
    if (ftruncate(fileno(trace), 0) != 0) std::fprintf(stderr, "run_rom: cannot empty the trace file\n");
}

uint32_t screen_hash(GBContext* ctx) {
    const uint32_t* pixels = gb_get_framebuffer(ctx);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; pixels && i < kScreenPixels; ++i) hash = (hash ^ pixels[i]) * 16777619u;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: run_rom <frames> [--entries-out <file>] [--summary-out <file>]\n");
        return 2;
    }
    const int frames = std::atoi(argv[1]);
    const char* entries_out = nullptr;
    const char* summary_out = nullptr;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--entries-out") == 0) entries_out = argv[i + 1];
        if (std::strcmp(argv[i], "--summary-out") == 0) summary_out = argv[i + 1];
    }

    GBConfig config = *Ossivane_default_config();
    config.audio_enabled = 0;
    GBContext* ctx = gb_context_create(&config);
    if (!ctx) return 1;
    Ossivane_init(ctx);
    ctx->callbacks.serial_byte = on_serial;
    quon_dispatch_fallback_tracking_enabled = 1;
    FILE* trace = entries_out ? std::tmpfile() : nullptr;
    if (trace) {
        ctx->entry_trace_file = trace;
        ctx->entry_trace_enabled = 1;
    }
    std::set<std::pair<unsigned, unsigned>> entries;

    int ran = 0, after_verdict = 0;
    for (; ran < frames && after_verdict < kFramesAfterVerdict; ++ran) {
        gb_reset_frame(ctx);
        gb_run_cycles(ctx, kFrameCycles);
        if (has_verdict()) ++after_verdict;
        if (trace && ran % kTraceFlushFrames == 0) collect_entries(trace, &entries);
    }

    const uint32_t hash = screen_hash(ctx);
    char line[256];
    std::string summary = "serial: " + g_serial + "\n";
    std::snprintf(line, sizeof(line), "screen: %08X\n", hash);
    summary += line;
    std::fputs(summary.c_str(), stdout);
    std::printf("frames: %d\n", ran);
    std::printf("fallbacks: %llu sessions, %llu interpreted instructions\n",
                static_cast<unsigned long long>(ctx->dispatch_fallbacks),
                static_cast<unsigned long long>(ctx->interpreter_instructions));
    std::vector<const GBFallbackSite*> sites;
    for (const GBFallbackSite& site : ctx->fallback_sites)
        if (site.used) sites.push_back(&site);
    std::sort(sites.begin(), sites.end(), [](auto* a, auto* b) { return a->instructions > b->instructions; });
    for (size_t i = 0; i < sites.size() && i < 12; ++i) {
        std::printf("  %03X:%04X %-20s entries %llu instructions %llu\n", sites[i]->bank, sites[i]->address,
                    quon_dispatch_fallback_reason_name(sites[i]->reason),
                    static_cast<unsigned long long>(sites[i]->entries),
                    static_cast<unsigned long long>(sites[i]->instructions));
    }

    if (trace) {
        collect_entries(trace, &entries);
        ctx->entry_trace_enabled = 0;
        ctx->entry_trace_file = nullptr;
        std::fclose(trace);
        FILE* out = std::fopen(entries_out, "w");
        if (!out) {
            std::fprintf(stderr, "run_rom: cannot write %s\n", entries_out);
            return 1;
        }
        std::fprintf(out, "# entries seen in %d frames\n", ran);
        for (const auto& [bank, address] : entries) std::fprintf(out, "%u:%04x\n", bank, address);
        std::fclose(out);
    }
    if (summary_out) {
        FILE* out = std::fopen(summary_out, "w");
        if (!out) return 1;
        std::fputs(summary.c_str(), out);
        std::fclose(out);
    }
    gb_context_destroy(ctx);
    return 0;
}
