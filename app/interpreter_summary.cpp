// The interpreter summary: what ran without a translation, printed once per arming on stderr.
#include <cstdio>
#include <cstdlib>

#include "app/program.h"
#include "core/core.h"
#include "dispatch/fallback.h"

// Prints one report of interpreter activity on stderr for each arming. Arming stores the context
// and the hotspot limit and hooks the flush both to the instruction-limit callback and to process
// exit. Whichever runs first prints and disarms, and the other then finds a null context and
// returns. The context is kept as a bare pointer, so it must stay alive until the flush or a
// disarm.
GBContext* quon_interpreter_summary_ctx = nullptr;
uint32_t quon_interpreter_summary_limit = 8;
uint8_t quon_interpreter_summary_enabled = 0;
// Stays set through a disarm: an atexit handler cannot be withdrawn, so arming again must not
// register the flush a second time.
uint8_t quon_interpreter_summary_atexit_registered = 0;

namespace {

using ull = unsigned long long;

void print_fallback_sites(const GBContext* ctx) {
    std::fprintf(stderr, "[INTERP] Fallback inventory: sites=%u dropped=%llu complete=%s\n", ctx->fallback_site_count,
                 static_cast<ull>(ctx->fallback_sites_dropped), ctx->fallback_sites_dropped == 0 ? "yes" : "no");
    for (uint32_t i = 0; i < ctx->fallback_site_count; ++i) {
        const GBFallbackSite& site = ctx->fallback_sites[i];
        // The printed number is the slot index plus one, so a skipped slot leaves a gap: with the
        // second slot unused the list runs #1, #3.
        if (!site.used) continue;
        std::fprintf(stderr,
                     "[INTERP] Fallback site #%u %03X:%04X reason=%s entries=%llu instructions=%llu cycles=%llu "
                     "first_frame=%llu last_frame=%llu compiled_bank_variants=%u\n",
                     i + 1, site.bank, site.address, quon_dispatch_fallback_reason_name(site.reason),
                     static_cast<ull>(site.entries), static_cast<ull>(site.instructions), static_cast<ull>(site.cycles),
                     static_cast<ull>(site.first_frame), static_cast<ull>(site.last_frame), site.compiled_bank_variants);
    }
}

void print_hotspots(const GBContext* ctx) {
    if (quon_interpreter_summary_limit == 0) return;
    uint32_t printed = 0;
    for (const GBInterpreterHotspot& spot : ctx->interpreter_hotspots) {
        if (printed >= quon_interpreter_summary_limit) break;
        if (!spot.used || spot.entries == 0) continue;
        // Counts printed hotspots only, so the numbers run without gaps and empty slots use up
        // none of the limit. The order is that of the array; nothing is sorted here.
        ++printed;
        std::fprintf(stderr, "[INTERP] Hotspot #%u %03X:%04X entries=%llu instructions=%llu cycles=%llu last_frame=%llu\n",
                     printed, spot.bank, spot.address, static_cast<ull>(spot.entries),
                     static_cast<ull>(spot.instructions), static_cast<ull>(spot.cycles),
                     static_cast<ull>(spot.last_frame));
    }
}

}  // namespace

void quon_flush_interpreter_summary() {
    const GBContext* ctx = quon_interpreter_summary_ctx;
    if (!ctx || quon_interpreter_summary_enabled != 1) return;
    print_fallback_sites(ctx);
    // A coverage gap counts as activity even with both counters at zero, since its line is printed
    // only in the other branch.
    if (ctx->dispatch_fallbacks == 0 && ctx->interpreter_entries == 0 && ctx->coverage_gap == 0) {
        std::fprintf(stderr, "[INTERP] No interpreter fallback recorded.\n");
    } else {
        std::fprintf(stderr,
                     "[INTERP] Summary: fallbacks=%llu interpreter_entries=%llu interpreter_instructions=%llu "
                     "interpreter_cycles=%llu\n",
                     static_cast<ull>(ctx->dispatch_fallbacks), static_cast<ull>(ctx->interpreter_entries),
                     static_cast<ull>(ctx->interpreter_instructions), static_cast<ull>(ctx->interpreter_cycles));
        print_hotspots(ctx);
        if (ctx->coverage_gap) {
            std::fprintf(stderr, "[INTERP] Coverage gap: opcode=%02X at %03X:%04X\n", ctx->coverage_gap_opcode,
                         ctx->coverage_gap_bank, ctx->coverage_gap_address);
        }
    }
    gb_disarm_interpreter_summary();
}

void gb_arm_interpreter_summary(GBContext* ctx, uint32_t limit) {
    quon_interpreter_summary_ctx = ctx;
    quon_interpreter_summary_limit = limit;
    quon_interpreter_summary_enabled = 1;
    quon_instruction_limit_callback = quon_flush_interpreter_summary;
    if (!quon_interpreter_summary_atexit_registered) {
        std::atexit(quon_flush_interpreter_summary);
        quon_interpreter_summary_atexit_registered = 1;
    }
}

void gb_disarm_interpreter_summary() {
    quon_interpreter_summary_ctx = nullptr;
    quon_interpreter_summary_enabled = 0;
    // Clears the callback only while it is still this flush, so one installed by other code after
    // the arming stays in place.
    if (quon_instruction_limit_callback == quon_flush_interpreter_summary) quon_instruction_limit_callback = nullptr;
}
