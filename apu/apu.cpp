#include "apu/apu.h"

#include <cstdlib>

GBAPUState* gb_audio_create() { return static_cast<GBAPUState*>(std::calloc(1, sizeof(GBAPUState))); }
void gb_audio_destroy(GBAPUState* apu) { std::free(apu); }
void gb_audio_reset(GBAPUState*) {}
void audio_stats_init() {}
void gb_audio_step_timed(GBContext*, uint16_t, uint32_t, bool, uint8_t) {}
uint32_t gb_audio_cycles_until_sample(const GBAPUState*) { return 0xFFFFFFFF; }
void gb_audio_div_reset(GBAPUState*, uint16_t, bool) {}
uint8_t gb_audio_read(GBContext*, uint16_t) { return 0xFF; }
void gb_audio_write(GBContext*, uint16_t, uint8_t) {}
uint8_t gb_audio_read_pcm12(const GBAPUState*) { return 0; }
uint8_t gb_audio_read_pcm34(const GBAPUState*) { return 0; }
