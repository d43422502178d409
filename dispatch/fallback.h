// The fallback from dispatch into the interpreter, with its fallback sites, the interpreter
// hotspot table and the performance-counter report.
#pragma once

#include <cstdint>

#include "core/context.h"

// Why the dispatcher found no generated entry; stored in each fallback site.
constexpr uint32_t kFallbackAddressNotCompiled = 1;
constexpr uint32_t kFallbackBankNotCompiled = 2;
constexpr uint32_t kFallbackPageNotCompiled = 3;
constexpr uint32_t kFallbackWritableHram = 4;

constexpr uint16_t kFallbackSiteCapacity = 256;
constexpr int kHotspotCount = 16;

// Only the value 1 turns on the fallback counters, locations and sites; set once by main.
extern uint8_t quon_dispatch_fallback_tracking_enabled;

// Runs one interpreter session at addr; with tracking on, records it as a fallback site.
void quon_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t reason,
                                    uint16_t compiled_bank_variants);
const char* quon_dispatch_fallback_reason_name(uint32_t reason);

// Called by the interpreter at the end of every session; keeps the totals and the hotspots.
void quon_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t addr, uint32_t instructions,
                                   uint32_t cycles);
// -1 when lhs ranks hotter than rhs, 1 when colder, 0 when both are free or equal in every key.
int quon_compare_hotspots_desc(const GBInterpreterHotspot* lhs, const GBInterpreterHotspot* rhs);

void quon_report_performance_counters(GBContext* ctx);
