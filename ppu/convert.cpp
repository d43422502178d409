// Frame conversion at the start of VBlank: the RGB555 framebuffer into the ARGB8888 one the front end shows.
#include "ppu/ppu_internal.h"

uint8_t quon_rgb_framebuffer_enabled = 1;

namespace {

// 5-bit channel to 8 bits, dropping the remainder (31 gives 255).
constexpr auto kChannel8 = [] {
    struct Table {
        uint8_t value[32];
    } table{};
    for (uint32_t i = 0; i < 32; ++i) table.value[i] = static_cast<uint8_t>(i * 255 / 31);
    return table;
}();

}  // namespace

void ppu_detail::convert_to_rgb(GBPPUState* ppu) {
    for (int i = 0; i < kScreenPixels; ++i) {
        const uint32_t c = ppu->color_framebuffer[i];
        ppu->rgb_framebuffer[i] = 0xFF000000u | (uint32_t{kChannel8.value[c & 31]} << 16) |
                                  (uint32_t{kChannel8.value[(c >> 5) & 31]} << 8) | kChannel8.value[(c >> 10) & 31];
    }
}
