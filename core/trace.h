// Process-wide settings of the entry and PPU trace logs, shared by every context of the process.
#pragma once

#include <cstdint>

extern uint8_t quon_ppu_trace_config_loaded;  // the environment is read once per process
extern char* quon_ppu_trace_filename;         // QUON_PPU_TRACE, null when unset
extern uint64_t quon_ppu_trace_start_frame;   // QUON_PPU_TRACE_FRAMES; both 0 trace every frame
extern uint64_t quon_ppu_trace_end_frame;
extern char* quon_trace_filename;             // entry trace file, set by quon_set_trace_file

// Parses a QUON_PPU_TRACE_FRAMES value: "N" gives N-N, "A-B" gives A-B, either side may be empty.
void quon_trace_parse_frames(const char* text, uint64_t* start, uint64_t* end);
