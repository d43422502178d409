#include "ppu/ppu.h"

#include <cstring>

void ppu_init(GBPPUState* ppu) { std::memset(ppu, 0, sizeof(*ppu)); ppu_reset(ppu, nullptr); }
void ppu_reset(GBPPUState*, GBContext*) {}
void ppu_tick(GBPPUState*, GBContext*, uint32_t) {}
uint8_t ppu_read_register(const GBPPUState*, uint16_t) { return 0xFF; }
void ppu_write_register(GBPPUState*, GBContext*, uint16_t, uint8_t) {}
void ppu_clear_frame_ready(GBPPUState* ppu) { ppu->frame_ready = 0; }
const uint32_t* ppu_get_framebuffer(const GBPPUState* ppu) { return ppu->rgb_framebuffer; }
