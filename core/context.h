// The machine record: one emulated console, its memories, units and statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct GBContext;
struct GBPPUState;
struct GBPpuDrawnAhead;
struct GBAPUState;
struct GBDataModState;
struct GBPortState;

// Configuration record, 256 bytes; stored byte for byte in save-state files.
struct GBHostConfiguration {
    uint8_t present;
    uint8_t applied;
    uint8_t enabled;
    uint8_t reserved[69];
    char policy_id[76];
    char sha256[68];
};

struct GBConfig {
    uint32_t model;  // 0 DMG, 1 CGB; anything else behaves as DMG
    uint8_t cgb_compatibility_mode;
    uint8_t rom_cgb_capable;
    uint8_t rom_cgb_only;
    uint8_t pad0;
    uint8_t audio_enabled;
    uint8_t serial_enabled;
    uint8_t pad1[2];
    uint32_t reserved_u32;
    uint8_t rtc_time_override;
    uint8_t pad2[7];
    uint64_t rtc_unix_time;
    uint8_t ignore_rtc_persistence;
    uint8_t native_presentation;
    uint8_t pad3[6];
    GBHostConfiguration host_configuration;
};

static_assert(sizeof(GBConfig) == 256);
static_assert(offsetof(GBConfig, cgb_compatibility_mode) == 0x04);
static_assert(offsetof(GBConfig, audio_enabled) == 0x08);
static_assert(offsetof(GBConfig, serial_enabled) == 0x09);
static_assert(offsetof(GBConfig, reserved_u32) == 0x0C);
static_assert(offsetof(GBConfig, rtc_time_override) == 0x10);
static_assert(offsetof(GBConfig, rtc_unix_time) == 0x18);
static_assert(offsetof(GBConfig, ignore_rtc_persistence) == 0x20);
static_assert(offsetof(GBConfig, native_presentation) == 0x21);
static_assert(offsetof(GBConfig, host_configuration) == 0x28);
static_assert(offsetof(GBConfig, host_configuration.policy_id) == 0x70);
static_assert(offsetof(GBConfig, host_configuration.sha256) == 0xBC);

// Host callbacks; every slot receives the context first. Null slots are never called.
struct GBPlatformCallbacks {
    void (*reserved0)(GBContext*);
    void (*audio_sample)(GBContext*, int16_t left, int16_t right);
    void (*reserved2)(GBContext*);
    void (*serial_byte)(GBContext*, uint8_t byte);
    bool (*load_battery_ram)(GBContext*, const char* save_id, void* buffer, size_t size);
    bool (*save_battery_ram)(GBContext*, const char* save_id, const void* data, size_t size);
    bool (*load_rtc_data)(GBContext*, const char* save_id, void* buffer, size_t size);
    bool (*save_rtc_data)(GBContext*, const char* save_id, const void* data, size_t size);
};

static_assert(sizeof(GBPlatformCallbacks) == 8 * sizeof(void*));

// Active-low joypad bytes: dpad bit 0 right, 1 left, 2 up, 3 down; buttons bit 0 A, 1 B, 2 Select, 3 Start.
struct GBJoypadState {
    uint8_t dpad;
    uint8_t buttons;
};

struct GBDmaState {
    uint8_t active;
    uint8_t pending;
    uint8_t source_high;         // last FF46 value
    uint8_t active_source_high;  // source of the running transfer
    uint8_t progress;            // next OAM index, 0..160
    uint16_t cycles_remaining;
    uint8_t start_delay;
};

struct GBHdmaState {
    uint16_t source;
    uint16_t dest;
    uint8_t blocks_remaining;
    uint8_t active;
    uint8_t hblank_mode;
};

struct GBRealTimeClock {
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
    uint64_t last_time;  // clock cycles accumulated toward the next clock second
    uint8_t active;
};

struct GBFallbackSite {
    uint8_t used;
    uint32_t reason;
    uint16_t bank;
    uint16_t address;
    uint16_t compiled_bank_variants;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t first_frame;
    uint64_t last_frame;
};

struct GBInterpreterHotspot {
    uint8_t used;
    uint16_t bank;
    uint16_t address;
    uint64_t entries;
    uint64_t instructions;
    uint64_t cycles;
    uint64_t last_frame;
};

struct GBPerfCounters {
    uint64_t tick_commits;
    uint64_t tick_cycles;
    uint64_t generated_safepoints;
    uint64_t direct_transitions;
    uint64_t indirect_dispatches;
    uint64_t generic_reads;
    uint64_t specialized_reads;
    uint64_t generic_writes;
    uint64_t specialized_writes;
    uint64_t interpreter_fallbacks;
    uint64_t ppu_tick_calls;
    uint64_t ppu_dots;
    uint64_t ppu_draw_dots;
    uint64_t ppu_rendered_pixels;
    uint64_t ppu_stable_spans;
    uint64_t ppu_stable_span_dots;
    uint64_t audio_samples;
};

static_assert(sizeof(GBPerfCounters) == 17 * 8);

struct GBDirtyRange {
    uint8_t space;
    uint16_t bank;
    uint16_t address;
    uint32_t width;
};

// Transaction report shown by the state dump; nothing writes it.
struct GBSemanticTransaction {
    uint64_t sequence;
    uint32_t outcome;
    uint8_t dirty_range_count;
    GBDirtyRange dirty_ranges[16];
};

constexpr size_t kWramSize = 0x8000;
constexpr size_t kVramSize = 0x4000;
constexpr size_t kOamSize = 160;
constexpr size_t kHramSize = 127;
constexpr size_t kIoSize = 129;  // FF00-FF7F, then IE at index 0x80
constexpr size_t kIoIndexIE = 0x80;
constexpr size_t kIoIndexIF = 0x0F;
constexpr size_t kIoIndexDiv = 0x04;
constexpr size_t kSaveIdSize = 64;

struct GBContext {
    // CPU registers: pairs are little-endian (low byte first).
    uint8_t f, a;
    uint8_t c, b;
    uint8_t e, d;
    uint8_t l, h;
    uint16_t sp;
    uint16_t pc;
    uint8_t f_z, f_n, f_h, f_c;

    // Run state; the eight bytes from f_z to stopped stay adjacent.
    uint8_t ime;
    uint8_t ime_pending;
    uint8_t halted;
    uint8_t stopped;
    uint8_t stop_mode_active;
    uint8_t halt_bug;
    uint8_t single_step;
    uint8_t cgb_double_speed;
    uint8_t cgb_system_cycle_remainder;

    GBDmaState dma;
    GBHdmaState hdma;
    uint16_t pending_cycles;
    uint8_t draining_pending;

    uint16_t rom_bank;
    uint8_t ram_bank;
    uint8_t wram_bank;
    uint8_t vram_bank;

    GBConfig config;

    char save_id[kSaveIdSize];
    uint8_t persistence_rejected;
    GBSemanticTransaction semantic_transaction;
    GBPortState* port;

    // Bank controller, contiguous.
    uint8_t mbc_type;
    uint8_t ram_enabled;
    uint8_t mbc_mode;
    uint8_t rom_bank_low;
    uint8_t rom_bank_upper;
    uint8_t mbc1_multicart;
    uint8_t rtc_mode;
    uint8_t rtc_reg;

    uint32_t cycles;
    uint64_t total_cycles;
    uint32_t frame_cycles;
    uint32_t last_sync_cycles;
    // Clock cycles past last_sync_cycles that the PPU may fall behind with nothing it does coming
    // due (no mode change, line, interrupt or HDMA block); ppu_lagging says it may be behind now (set
    // once for the inline ticks of a plan, which do not say so each).
    uint32_t ppu_lag_allowance;
    uint8_t ppu_lagging;
    uint32_t run_budget;
    uint32_t run_budget_start;
    uint8_t frame_done;

    uint8_t lcd_off;
    uint32_t lcd_off_start_cycles;
    uint32_t lcd_off_start_frame_cycles;
    uint32_t frame_lcd_off_cycles;
    uint32_t frame_lcd_transitions;
    uint32_t frame_lcd_spans;
    uint32_t last_lcd_off_span;
    uint64_t total_lcd_off_cycles;
    uint64_t total_lcd_transitions;
    uint64_t total_lcd_spans;

    uint16_t div_counter;
    uint8_t tima_reload_state;
    uint32_t audio_pending_cycles;
    uint32_t audio_cycles_until_sample;
    uint16_t audio_pending_div;
    uint8_t audio_pending_remainder;
    uint8_t audio_pending_double_speed;
    uint8_t serial_active;
    uint8_t serial_fast;
    uint32_t serial_cycles_remaining;

    uint8_t* rom;
    uint64_t rom_size;
    GBDataModState* data_mod;
    uint8_t* eram;
    uint64_t eram_size;
    uint8_t* wram;
    uint8_t* vram;
    uint8_t* oam;
    uint8_t* hram;
    uint8_t* io;
    GBRealTimeClock rtc;
    GBPPUState* ppu;
    GBAPUState* apu;

    GBJoypadState* joypad_override;
    uint8_t last_joypad;

    uint8_t fallback_in_step;
    uint16_t fallback_bank;
    uint16_t fallback_address;
    uint32_t frame_fallbacks;
    uint64_t dispatch_fallbacks;
    uint16_t frame_first_fallback_bank;
    uint16_t frame_first_fallback_address;
    uint16_t frame_last_fallback_bank;
    uint16_t frame_last_fallback_address;
    uint64_t interpreter_entries;
    uint64_t interpreter_instructions;
    uint64_t interpreter_cycles;
    uint64_t frame_interp_instructions;
    uint64_t frame_interp_cycles;
    uint8_t coverage_gap;
    uint8_t coverage_gap_opcode;
    uint16_t coverage_gap_bank;
    uint16_t coverage_gap_address;
    GBInterpreterHotspot interpreter_hotspots[16];
    GBFallbackSite fallback_sites[256];
    uint16_t fallback_site_count;
    uint64_t fallback_sites_dropped;

    uint64_t completed_frames;
    GBPerfCounters perf;
    GBPlatformCallbacks callbacks;
    FILE* entry_trace_file;
    uint8_t entry_trace_enabled;
    FILE* ppu_trace_file;

    // Derived, in no saved record: while a run call is under way (scheduling), ticks that end before
    // next_event_cycles take gb_tick's inline path; the slow path plans the next event.
    uint32_t next_event_cycles;
    uint8_t scheduling;
    // Derived, in no saved record: the inline ticks move only cycles and div_counter; the counters that
    // follow them (total, frame and LCD-off cycles, the DIV byte, a pending audio span) are brought up
    // to these marks by gb_settle_counters, before anything looks at them.
    uint32_t settled_cycles;
    uint16_t settled_div;
    // Derived at the start of each run call: the loaded image's header names a cartridge with a clock.
    uint8_t cartridge_has_clock;
    // The background pixels the PPU drew ahead of its position (derived; null: none are drawn ahead).
    GBPpuDrawnAhead* ppu_ahead;
};

// Register pairs are read and written as little-endian 16-bit words by generated code and helpers.
static_assert(offsetof(GBContext, a) == offsetof(GBContext, f) + 1);
static_assert(offsetof(GBContext, b) == offsetof(GBContext, c) + 1);
static_assert(offsetof(GBContext, d) == offsetof(GBContext, e) + 1);
static_assert(offsetof(GBContext, h) == offsetof(GBContext, l) + 1);
static_assert(offsetof(GBContext, c) % 2 == 0 && offsetof(GBContext, e) % 2 == 0 && offsetof(GBContext, l) % 2 == 0);
static_assert(offsetof(GBContext, stopped) == offsetof(GBContext, f_z) + 7);
static_assert(offsetof(GBContext, ime_pending) == offsetof(GBContext, ime) + 1);
static_assert(offsetof(GBContext, ime) % 2 == 0);
static_assert(offsetof(GBContext, rtc_reg) == offsetof(GBContext, mbc_type) + 7);

// Register pair views (little-endian host assumed, checked at build time).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
inline uint16_t* gb_af(GBContext* ctx) { return reinterpret_cast<uint16_t*>(&ctx->f); }
inline uint16_t* gb_bc(GBContext* ctx) { return reinterpret_cast<uint16_t*>(&ctx->c); }
inline uint16_t* gb_de(GBContext* ctx) { return reinterpret_cast<uint16_t*>(&ctx->e); }
inline uint16_t* gb_hl(GBContext* ctx) { return reinterpret_cast<uint16_t*>(&ctx->l); }

// Model terms: the colour model is exactly model 1; colour mode excludes compatibility mode.
inline bool gb_is_cgb(const GBContext* ctx) { return ctx->config.model == 1; }
inline bool gb_is_cgb_mode(const GBContext* ctx) { return ctx->config.model == 1 && ctx->config.cgb_compatibility_mode == 0; }
