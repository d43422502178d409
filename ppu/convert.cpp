// Frame conversion at the start of VBlank: the RGB555 framebuffer into the ARGB8888 one the front end shows.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ppu/ppu_internal.h"

uint8_t quon_rgb_framebuffer_enabled = 1;

namespace {

// 5-bit channel to 8 bits, dropping the remainder (31 gives 255): c * 255 / 31 equals c * 1053 >> 7
// for every c from 0 to 31, a product that fits a 16-bit lane.
constexpr uint32_t kChannelScale = 1053;
constexpr int kChannelShift = 7;

constexpr uint32_t channel8(uint32_t c) { return c * 255 / 31; }

constexpr uint32_t argb(uint32_t c) {
    return 0xFF000000u | (channel8(c & 31) << 16) | (channel8((c >> 5) & 31) << 8) | channel8((c >> 10) & 31);
}

}  // namespace

void ppu_detail::convert_to_rgb(GBPPUState* ppu) {
    const uint16_t* in = ppu->color_framebuffer;
    uint32_t* out = ppu->rgb_framebuffer;
    int i = 0;
#if defined(__SSE2__)
    // Eight pixels at a time: each channel scaled in its 16-bit lane (bit 15 plays no part), then
    // blue with green and red with the opaque alpha interleaved into 32-bit pixels.
    const __m128i mask = _mm_set1_epi16(31);
    const __m128i scale = _mm_set1_epi16(static_cast<short>(kChannelScale));
    const __m128i alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    for (; i + 8 <= kScreenPixels; i += 8) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i red = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(c, mask), scale), kChannelShift);
        const __m128i green =
            _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(c, 5), mask), scale), kChannelShift);
        const __m128i blue =
            _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(c, 10), mask), scale), kChannelShift);
        const __m128i low = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
        const __m128i high = _mm_or_si128(red, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 4), _mm_unpackhi_epi16(low, high));
    }
#endif
    for (; i < kScreenPixels; ++i) out[i] = argb(in[i]);
}
