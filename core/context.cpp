#include "core/core.h"

GBContext* gb_context_create(const GBConfig* config) { return nullptr; }
void gb_context_destroy(GBContext* ctx) { }
void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* callbacks) { }
void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right) { }
const uint32_t* gb_get_framebuffer(GBContext* ctx) { return nullptr; }
