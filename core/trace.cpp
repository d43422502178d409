#include "core/core.h"

void quon_set_trace_file(const char* path) { }
void quon_trace_load_settings() { }
void quon_trace_open_files(GBContext* ctx) { }
void quon_trace_close_files(GBContext* ctx) { }
void quon_log_trace(GBContext* ctx, uint16_t bank, uint16_t address) { }
void quon_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx, uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1, uint8_t window_line, uint8_t window_triggered) { }
void quon_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly, uint8_t mode) { }
void quon_log_oam_snapshot(GBContext* ctx, const char* reason) { }
void quon_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat, uint8_t state, uint8_t enable, uint8_t active, uint8_t prev, uint8_t line) { }
void quon_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat, uint8_t active, uint8_t if_before, uint8_t if_after) { }
void quon_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie, uint8_t bit, uint16_t pc, uint16_t sp) { }
void quon_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted, const char* reason) { }
void quon_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted, const char* reason) { }
void quon_log_dma_start(GBContext* ctx, uint8_t source_high) { }
