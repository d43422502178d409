// Executors for code outside the ROM: the game's OAM-DMA wait loop in HRAM, control flow in the I/O
// page, and a fixed set of common instructions in work RAM and HRAM. Each returns true when it ran
// the code at pc (leaving the next address in pc) and false, having run nothing, when it declines.
#pragma once

#include <cstdint>

struct GBContext;

bool quon_try_execute_hram_stub(GBContext* ctx, uint16_t pc);
bool quon_try_execute_highmem_stub(GBContext* ctx, uint16_t pc);
bool quon_try_execute_ram_stub(GBContext* ctx, uint16_t pc);

// Inner steps of the executors.
bool quon_match_hram_bytes(GBContext* ctx, uint16_t pc, const uint8_t* pattern, uint64_t length);
void quon_execute_oam_dma_wait_loop(GBContext* ctx, uint16_t pc, bool begins_with_dma_write, bool loads_count);
bool quon_condition_true(GBContext* ctx, uint8_t condition);  // 0 NZ, 1 Z, 2 NC, 3 C; above 3 false
uint8_t quon_stub_final_read8(GBContext* ctx, uint16_t addr, uint8_t cycles);
void quon_stub_final_write8(GBContext* ctx, uint16_t addr, uint8_t value, uint8_t cycles);
