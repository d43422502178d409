// Dispatch fallback into the interpreter and the statistics kept around it.
#include "dispatch/fallback.h"

#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "interpreter/interpreter.h"

// Switches only the bookkeeping in quon_execute_dispatch_fallback. quon_note_interpreter_session
// does not read it, so interpreter totals and hotspots grow whether it is set or not.
uint8_t quon_dispatch_fallback_tracking_enabled = 0;

namespace {

// The frame in progress: frame stamps count from 1.
inline uint64_t current_frame(const GBContext* ctx) { return ctx->completed_frames + 1; }

// Linear search of the filled front of the site table. The reason is part of the key, so one bank
// and address reached for two reasons gets two sites; the variant count is not part of it.
GBFallbackSite* find_site(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason) {
    for (uint16_t i = 0; i < ctx->fallback_site_count && i < kFallbackSiteCapacity; ++i) {
        GBFallbackSite* site = &ctx->fallback_sites[i];
        if (site->bank == bank && site->address == addr && site->reason == reason) return site;
    }
    return nullptr;
}

// Appends without looking for room or duplicates: the caller must first have had null from
// find_site and seen the count below kFallbackSiteCapacity.
GBFallbackSite* add_site(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason, uint16_t variants) {
    GBFallbackSite* site = &ctx->fallback_sites[ctx->fallback_site_count++];
    std::memset(site, 0, sizeof(*site));
    site->used = 1;
    site->reason = reason;
    site->bank = bank;
    site->address = addr;
    site->compiled_bank_variants = variants;
    site->first_frame = current_frame(ctx);
    site->last_frame = site->first_frame;
    return site;
}

// Hotspots are moved as whole records so that their padding stays zero (they are saved byte for byte).
inline void copy_hotspot(GBInterpreterHotspot* to, const GBInterpreterHotspot* from) {
    std::memcpy(to, from, sizeof(*to));
}

// Takes over a free or evicted record. The old counts are wiped, so the new owner starts from zero
// and the caller adds the current session.
void claim_hotspot(GBInterpreterHotspot* spot, uint16_t bank, uint16_t addr) {
    std::memset(spot, 0, sizeof(*spot));
    spot->used = 1;
    spot->bank = bank;
    spot->address = addr;
}

// Returns the record for this bank and address, claiming one if needed, so the result is never
// null. With the table full, the coldest record is evicted and its counts are lost.
GBInterpreterHotspot* choose_hotspot(GBContext* ctx, uint16_t bank, uint16_t addr) {
    GBInterpreterHotspot* table = ctx->interpreter_hotspots;
    GBInterpreterHotspot* coldest = &table[0];
    for (int i = 0; i < kHotspotCount; ++i) {
        GBInterpreterHotspot* spot = &table[i];
        // A free slot ends the search at once. This relies on sort_hotspots keeping used records
        // ahead of free ones; otherwise a match further on would be missed and the address entered
        // twice.
        if (!spot->used) {
            claim_hotspot(spot, bank, addr);
            return spot;
        }
        if (spot->bank == bank && spot->address == addr) return spot;
        if (quon_compare_hotspots_desc(spot, coldest) > 0) coldest = spot;
    }
    claim_hotspot(coldest, bank, addr);
    return coldest;
}

// Stable insertion sort, hottest first.
void sort_hotspots(GBInterpreterHotspot* table) {
    for (int i = 1; i < kHotspotCount; ++i) {
        GBInterpreterHotspot moving;
        copy_hotspot(&moving, &table[i]);
        int j = i;
        // The strict comparison stops at an equal record, which keeps the sort stable.
        while (j > 0 && quon_compare_hotspots_desc(&moving, &table[j - 1]) < 0) {
            copy_hotspot(&table[j], &table[j - 1]);
            --j;
        }
        if (j != i) copy_hotspot(&table[j], &moving);
    }
}

// Compares rather than subtracts, since the difference of two unsigned counters would wrap instead
// of going negative.
template <typename T>
inline int order_desc(T lhs, T rhs) {
    return lhs > rhs ? -1 : (lhs < rhs ? 1 : 0);
}

template <typename T>
inline int order_asc(T lhs, T rhs) {
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

}  // namespace

void quon_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason,
                                    uint16_t compiled_bank_variants) {
    if (!ctx) return;
    if (quon_dispatch_fallback_tracking_enabled != 1) {
        gb_interpret(ctx, addr);
        return;
    }
    // Must be tested before frame_fallbacks is incremented below, or the first location of the
    // frame would never be recorded.
    if (ctx->frame_fallbacks == 0) {
        ctx->frame_first_fallback_bank = bank;
        ctx->frame_first_fallback_address = addr;
    }
    const uint64_t instructions_before = ctx->interpreter_instructions;
    const uint32_t cycles_before = ctx->cycles;
    // These fields are written before gb_interpret, so they already name this fallback while the
    // session runs.
    ctx->fallback_in_step = 1;
    ctx->fallback_bank = bank;
    ctx->fallback_address = addr;
    ctx->frame_last_fallback_bank = bank;
    ctx->frame_last_fallback_address = addr;
    ++ctx->frame_fallbacks;
    ++ctx->dispatch_fallbacks;

    GBFallbackSite* site = find_site(ctx, bank, addr, reason);
    if (!site) {
        // With the table full the session still runs and stays in the fallback counts above; only
        // its site record is given up.
        if (ctx->fallback_site_count >= kFallbackSiteCapacity) {
            ++ctx->fallback_sites_dropped;
            gb_interpret(ctx, addr);
            return;
        }
        site = add_site(ctx, bank, addr, reason, compiled_bank_variants);
    }
    gb_interpret(ctx, addr);
    ++site->entries;
    // The difference is this session's share, because quon_note_interpreter_session adds to
    // interpreter_instructions when the session ends.
    site->instructions += ctx->interpreter_instructions - instructions_before;
    // The 32-bit difference stays right when the cycle counter wraps: from 0xFFFFFFF0 to
    // 0x00000010 gives 0x20, or 32 cycles.
    site->cycles += static_cast<uint32_t>(ctx->cycles - cycles_before);
    // Read again after the session, which may have completed frames, so last_frame can be later
    // than the frame of entry.
    site->last_frame = current_frame(ctx);
}

// Returns string literals, which the caller must not free. Zero and values above 4 give "unknown".
const char* quon_dispatch_fallback_reason_name(uint32_t reason) {
    switch (reason) {
        case kFallbackAddressNotCompiled: return "address_not_compiled";
        case kFallbackBankNotCompiled: return "bank_not_compiled";
        case kFallbackPageNotCompiled: return "page_not_compiled";
        case kFallbackWritableHram: return "writable_hram";
        default: return "unknown";
    }
}

void quon_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t instructions,
                                   uint32_t cycles) {
    if (!ctx) return;
    ++ctx->interpreter_entries;
    ctx->interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->frame_interp_instructions += instructions;
    ctx->frame_interp_cycles += cycles;

    GBInterpreterHotspot* spot = choose_hotspot(ctx, bank, addr);
    ++spot->entries;
    spot->instructions += instructions;
    spot->cycles += cycles;
    spot->last_frame = current_frame(ctx);
    // Restores the order that choose_hotspot relies on. Records move between slots here, so spot
    // may no longer point at this session's record afterwards.
    sort_hotspots(ctx->interpreter_hotspots);
}

// Used records rank before free ones, then by cycles, entries and instructions, larger first. Bank
// and address, smaller first, break the remaining ties, so two used records for different places
// never compare equal.
int quon_compare_hotspots_desc(const GBInterpreterHotspot* lhs, const GBInterpreterHotspot* rhs) {
    const bool lhs_used = lhs->used != 0;
    const bool rhs_used = rhs->used != 0;
    if (lhs_used != rhs_used) return lhs_used ? -1 : 1;
    if (!lhs_used) return 0;
    if (int order = order_desc(lhs->cycles, rhs->cycles)) return order;
    if (int order = order_desc(lhs->entries, rhs->entries)) return order;
    if (int order = order_desc(lhs->instructions, rhs->instructions)) return order;
    if (int order = order_asc(lhs->bank, rhs->bank)) return order;
    return order_asc(lhs->address, rhs->address);
}

void quon_report_performance_counters(GBContext* ctx) {
    if (!ctx) return;
    // Runs before the counters are printed, so whatever it adds to them is included in the line.
    quon_audio_sync(ctx);
    const GBPerfCounters& p = ctx->perf;
    // Each counter is cast to unsigned long long to match its %llu, whatever its own width.
    std::fprintf(stderr,
                 "[PERF-COUNTERS] available=0 tick_commits=%llu tick_cycles=%llu generated_safepoints=%llu "
                 "direct_transitions=%llu indirect_dispatches=%llu generic_reads=%llu specialized_reads=%llu "
                 "generic_writes=%llu specialized_writes=%llu interpreter_fallbacks=%llu ppu_tick_calls=%llu "
                 "ppu_dots=%llu ppu_draw_dots=%llu ppu_rendered_pixels=%llu ppu_stable_spans=%llu "
                 "ppu_stable_span_dots=%llu audio_samples=%llu\n",
                 static_cast<unsigned long long>(p.tick_commits), static_cast<unsigned long long>(p.tick_cycles),
                 static_cast<unsigned long long>(p.generated_safepoints),
                 static_cast<unsigned long long>(p.direct_transitions),
                 static_cast<unsigned long long>(p.indirect_dispatches),
                 static_cast<unsigned long long>(p.generic_reads), static_cast<unsigned long long>(p.specialized_reads),
                 static_cast<unsigned long long>(p.generic_writes),
                 static_cast<unsigned long long>(p.specialized_writes),
                 static_cast<unsigned long long>(p.interpreter_fallbacks),
                 static_cast<unsigned long long>(p.ppu_tick_calls), static_cast<unsigned long long>(p.ppu_dots),
                 static_cast<unsigned long long>(p.ppu_draw_dots),
                 static_cast<unsigned long long>(p.ppu_rendered_pixels),
                 static_cast<unsigned long long>(p.ppu_stable_spans),
                 static_cast<unsigned long long>(p.ppu_stable_span_dots),
                 static_cast<unsigned long long>(p.audio_samples));
}
