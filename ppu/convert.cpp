// Frame conversion at the start of VBlank: the RGB555 framebuffer into the ARGB8888 one the front end shows.
#include "ppu/ppu_internal.h"

uint8_t quon_rgb_framebuffer_enabled = 1;

namespace {

// 5-bit channel to 8 bits, dropping the remainder (31 gives 255).
constexpr uint32_t channel8(uint32_t c) { return c * 255 / 31; }

constexpr uint32_t argb(uint32_t c) {
    return 0xFF000000u | (channel8(c & 31) << 16) | (channel8((c >> 5) & 31) << 8) | channel8((c >> 10) & 31);
}

// Every RGB555 value's ARGB8888 colour, so a pixel is one lookup (bit 15 plays no part).
struct ArgbTable {
    uint32_t value[0x8000];
};

constexpr ArgbTable kArgb = [] {
    ArgbTable table{};
    for (uint32_t c = 0; c < 0x8000; ++c) table.value[c] = argb(c);
    return table;
}();

}  // namespace

void ppu_detail::convert_to_rgb(GBPPUState* ppu) {
    const uint16_t* in = ppu->color_framebuffer;
    uint32_t* out = ppu->rgb_framebuffer;
    for (int i = 0; i < kScreenPixels; ++i) out[i] = kArgb.value[in[i] & 0x7FFF];
}
