// Entry and PPU trace logs: process-wide settings, per-context files and the line writers.
#include "core/trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "ppu/ppu.h"

// Writes two optional debug logs, an entry-point trace and a PPU event trace, as plain text lines.
// The settings are process-wide, while the open streams live in each GBContext. File names have to
// be set, by quon_trace_load_settings or quon_set_trace_file, before quon_trace_open_files runs,
// because that call claims each name in a shared table and opens the stream. The PPU writers then
// pass one common gate that checks the stream and the frame window, and quon_trace_close_files
// closes the streams and gives the names back.
uint8_t quon_ppu_trace_config_loaded = 0;
char* quon_ppu_trace_filename = nullptr;
// The window is inclusive at both ends.
uint64_t quon_ppu_trace_start_frame = 0;
uint64_t quon_ppu_trace_end_frame = 0;
char* quon_trace_filename = nullptr;

namespace {

constexpr size_t kOamEntries = 40;

// Returns a malloc'd copy that the caller releases with std::free, or null when the text is null
// or memory runs out.
char* copy_text(const char* text) {
    if (!text) return nullptr;
    size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy) std::memcpy(copy, text, size);
    return copy;
}

// Unsigned decimal that stops at the first non-digit; leading blanks are skipped, overflow saturates.
uint64_t parse_unsigned(const char* text, const char* stop) {
    while (text < stop && (*text == ' ' || *text == '\t')) ++text;
    uint64_t value = 0;
    for (; text < stop && *text >= '0' && *text <= '9'; ++text) {
        uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tests before multiplying, so the value cannot wrap. With value 1844674407370955161 a
        // digit 5 still fits and gives UINT64_MAX, while a digit 6 lowers the limit to ...160 and
        // saturates.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    // Text with no leading digit, including an empty range, gives 0.
    return value;
}

// A file name is written by one context at a time: the first context that opens a name owns it
// until it closes it, so two contexts of one process never truncate or interleave one file.
struct TakenFile {
    // Only compared with the closing context, never dereferenced.
    const GBContext* owner;
    // The table's own copy, so a later change of the global setting does not affect the claim.
    // Null marks the slot as free.
    char* name;
};

constexpr size_t kMaxTakenFiles = 8;
// Static storage starts zeroed, so every slot is free at first. When all eight are in use, further
// opens are refused.
TakenFile taken_files[kMaxTakenFiles];

// Names are compared as exact text.
bool name_taken(const char* name) {
    for (const TakenFile& file : taken_files) {
        if (file.name && std::strcmp(file.name, name) == 0) return true;
    }
    return false;
}

TakenFile* free_slot() {
    for (TakenFile& file : taken_files) {
        if (!file.name) return &file;
    }
    return nullptr;
}

// Opens `name` for writing (truncating) unless another trace stream already writes it.
FILE* open_untaken(const GBContext* ctx, const char* name) {
    // This test comes before fopen because mode "w" would empty the file that the other stream is
    // still writing.
    if (name_taken(name)) return nullptr;
    TakenFile* slot = free_slot();
    if (!slot) return nullptr;
    // The slot and the name copy are secured before the file is opened, so running out of either
    // leaves an existing file untouched.
    char* name_copy = copy_text(name);
    if (!name_copy) return nullptr;
    FILE* file = std::fopen(name, "w");
    if (!file) {
        std::free(name_copy);
        return nullptr;
    }
    // The slot is filled only once the open has succeeded, so a failed open leaves the name
    // available.
    slot->owner = ctx;
    slot->name = name_copy;
    return file;
}

// Frees every name the context holds, which covers both the entry and the PPU trace. A context
// that owns none changes nothing.
void release_taken(const GBContext* ctx) {
    for (TakenFile& file : taken_files) {
        if (file.name && file.owner == ctx) {
            std::free(file.name);
            file.name = nullptr;
            file.owner = nullptr;
        }
    }
}

// Number of the frame in progress, counted from 1: with no frame completed this is 1. That leaves
// 0 free to mean "no limit" in the window settings.
uint64_t trace_frame(const GBContext* ctx) { return ctx->completed_frames + 1; }

// The cheap tests every PPU-trace writer makes before formatting anything.
bool ppu_trace_on(const GBContext* ctx) {
    if (!ctx || !ctx->ppu_trace_file || !quon_ppu_trace_filename) return false;
    // Both bounds 0 is the unset state and lets every frame through. A window of 10-20 passes
    // while completed_frames is 9 to 19.
    if (quon_ppu_trace_start_frame == 0 && quon_ppu_trace_end_frame == 0) return true;
    uint64_t frame = trace_frame(ctx);
    return frame >= quon_ppu_trace_start_frame && frame <= quon_ppu_trace_end_frame;
}

// Keeps a null pointer away from %s, which would be undefined behaviour.
const char* or_dash(const char* text) { return text ? text : "-"; }

// The cast matches %llu, as uint64_t may be a different type on some platforms.
unsigned long long frame_arg(const GBContext* ctx) { return static_cast<unsigned long long>(trace_frame(ctx)); }

unsigned bank_of(GBContext* ctx, uint16_t pc) { return gb_resolve_rom_bank(ctx, pc); }
unsigned io_ly(const GBContext* ctx) { return ctx->io[0x44]; }
// The low two bits of STAT hold the PPU mode.
unsigned io_mode(const GBContext* ctx) { return ctx->io[0x41] & 3u; }

// [VRAM-WRITE] and [OAM-WRITE] share their fields.
void log_memory_write(GBContext* ctx, const char* tag, uint16_t address, uint8_t value, bool accepted,
                      const char* reason) {
    if (!ppu_trace_on(ctx)) return;
    // Refused writes are logged too, with accepted=0. The pc, bank, LY and mode are read from the
    // context at the time of the call.
    std::fprintf(ctx->ppu_trace_file,
                 "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X accepted=%u reason=%s\n",
                 tag, frame_arg(ctx), ctx->frame_cycles, unsigned{ctx->pc}, bank_of(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), unsigned{address}, unsigned{value}, accepted ? 1u : 0u, or_dash(reason));
}

}  // namespace

void quon_trace_parse_frames(const char* text, uint64_t* start, uint64_t* end) {
    const char* text_end = text + std::strlen(text);
    // The first dash splits the range, and an empty side parses as 0: "10-20" gives 10 and 20,
    // "-5" gives 0 and 5, and "7" gives 7 for both.
    const char* dash = std::strchr(text, '-');
    if (dash) {
        *start = parse_unsigned(text, dash);
        *end = parse_unsigned(dash + 1, text_end);
    } else {
        *start = *end = parse_unsigned(text, text_end);
    }
}

// Affects only later quon_trace_open_files calls; a stream that is already open keeps its file. A
// null path turns the setting off.
void quon_set_trace_file(const char* path) {
    std::free(quon_trace_filename);
    quon_trace_filename = copy_text(path);
}

void quon_trace_load_settings() {
    if (quon_ppu_trace_config_loaded) return;
    // Set before the variables are read and whatever they hold, so later calls return at once and
    // changes to the environment go unnoticed.
    quon_ppu_trace_config_loaded = 1;
    const char* name = std::getenv("QUON_PPU_TRACE");
    // An empty variable counts as unset. The text is copied because getenv's storage belongs to
    // the environment and may change.
    if (name && *name) quon_ppu_trace_filename = copy_text(name);
    const char* frames = std::getenv("QUON_PPU_TRACE_FRAMES");
    if (frames && *frames) quon_trace_parse_frames(frames, &quon_ppu_trace_start_frame, &quon_ppu_trace_end_frame);
}

void quon_trace_open_files(GBContext* ctx) {
    if (quon_trace_filename) {
        // Opened before the PPU trace, so if both settings name the same file the entry trace gets
        // it and the PPU trace stays off.
        ctx->entry_trace_file = open_untaken(ctx, quon_trace_filename);
        if (ctx->entry_trace_file) {
            ctx->entry_trace_enabled = 1;
            std::fprintf(stderr, "[QUON] Tracing entry points to %s\n", quon_trace_filename);
        }
    }
    if (quon_ppu_trace_filename) {
        // Null when the name is taken or the open fails; ppu_trace_on then silences every PPU
        // writer for this context.
        ctx->ppu_trace_file = open_untaken(ctx, quon_ppu_trace_filename);
        if (ctx->ppu_trace_file) {
            std::fprintf(stderr, "[QUON] Tracing PPU state to %s (frames %llu-%llu)\n", quon_ppu_trace_filename,
                         static_cast<unsigned long long>(quon_ppu_trace_start_frame),
                         static_cast<unsigned long long>(quon_ppu_trace_end_frame));
        }
    }
}

void quon_trace_close_files(GBContext* ctx) {
    if (ctx->entry_trace_file) std::fclose(ctx->entry_trace_file);
    if (ctx->ppu_trace_file) std::fclose(ctx->ppu_trace_file);
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
    ctx->ppu_trace_file = nullptr;
    // Comes after the fclose calls, so no other context can open a name while this one may still
    // flush data to it.
    release_taken(ctx);
}

void quon_log_trace(GBContext* ctx, uint16_t bank, uint16_t address) {
    // Frame limits do not apply to this log; only the enable flag and the stream count.
    if (!ctx || ctx->entry_trace_enabled != 1 || !ctx->entry_trace_file) return;
    // The bank is decimal and the address four hex digits, so bank 3 at 0x4ABC becomes "3:4abc".
    std::fprintf(ctx->entry_trace_file, "%d:%04x\n", bank, address);
}

void quon_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered) {
    if (!ppu_trace_on(ctx)) return;
    const GBPPUState* ppu = ctx->ppu;
    // Without PPU state, both internal modes fall back to the mode passed in and the dot and
    // sprite counts print as 0.
    unsigned visible_mode = ppu ? ppu->visible_mode : mode;
    unsigned irq_mode = ppu ? ppu->irq_mode : mode;
    unsigned mode3_dots = ppu ? ppu->mode3_dots : 0;
    unsigned hblank_dots = ppu ? ppu->hblank_dots : 0;
    unsigned sprites = ppu ? ppu->sprites : 0;
    std::fprintf(ctx->ppu_trace_file,
                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u mode3_dots=%u "
                 "hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u wy=%u bgp=%02X obp0=%02X "
                 "obp1=%02X window_line=%u window_triggered=%u\n",
                 frame_arg(ctx), ctx->frame_cycles, unsigned{ly}, unsigned{mode}, visible_mode, irq_mode, mode3_dots,
                 hblank_dots, sprites, unsigned{lcdc}, unsigned{stat}, unsigned{scx}, unsigned{scy}, unsigned{wx},
                 unsigned{wy}, unsigned{bgp}, unsigned{obp0}, unsigned{obp1}, unsigned{window_line},
                 unsigned{window_triggered});
}

void quon_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value, uint8_t ly,
                                 uint8_t mode) {
    if (!ppu_trace_on(ctx)) return;
    std::fprintf(ctx->ppu_trace_file, "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                 frame_arg(ctx), ctx->frame_cycles, unsigned{ly}, unsigned{mode}, unsigned{address},
                 unsigned{old_value}, unsigned{new_value});
}

// Writes one header line, then one line for each of the 40 sprites, all with the same frame number
// so they can be grouped.
void quon_log_oam_snapshot(GBContext* ctx, const char* reason) {
    if (!ppu_trace_on(ctx)) return;
    unsigned long long frame = frame_arg(ctx);
    std::fprintf(ctx->ppu_trace_file, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n",
                 frame, ctx->frame_cycles, unsigned{ctx->pc}, bank_of(ctx, ctx->pc), io_ly(ctx), io_mode(ctx),
                 or_dash(reason));
    for (size_t idx = 0; idx < kOamEntries; ++idx) {
        // Each entry is four bytes in the order Y, X, tile, flags; entry 39 starts at byte 156 of
        // the 160.
        const uint8_t* entry = ctx->oam + idx * 4;
        std::fprintf(ctx->ppu_trace_file, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n", frame,
                     static_cast<int>(idx), unsigned{entry[0]}, unsigned{entry[1]}, unsigned{entry[2]},
                     unsigned{entry[3]});
    }
}

void quon_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                             uint8_t state, uint8_t enable, uint8_t active, uint8_t prev, uint8_t line) {
    if (!ppu_trace_on(ctx)) return;
    // IF and IE are read live from the I/O registers, while LY, mode and STAT are the caller's
    // values.
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X ie=%02X reason=%s "
                 "state=%X enable=%X active=%X prev=%u line=%u\n",
                 frame_arg(ctx), ctx->frame_cycles, unsigned{ctx->pc}, bank_of(ctx, ctx->pc), unsigned{ly},
                 unsigned{mode}, unsigned{stat}, unsigned{ctx->io[kIoIndexIF]}, unsigned{ctx->io[kIoIndexIE]},
                 or_dash(reason), unsigned{state}, unsigned{enable}, unsigned{active}, unsigned{prev}, unsigned{line});
}

void quon_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after) {
    if (!ppu_trace_on(ctx)) return;
    // IF is passed in twice because the context can hold only one of the two values at the time of
    // the call.
    std::fprintf(ctx->ppu_trace_file,
                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s active=%X "
                 "if_before=%02X if_after=%02X\n",
                 frame_arg(ctx), ctx->frame_cycles, unsigned{ctx->pc}, bank_of(ctx, ctx->pc), unsigned{ly},
                 unsigned{mode}, unsigned{stat}, or_dash(reason), unsigned{active}, unsigned{if_before},
                 unsigned{if_after});
}

void quon_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp) {
    if (!ppu_trace_on(ctx)) return;
    // Uses the pc argument, not ctx->pc, for both the address and its bank, so the line shows the
    // address the caller reports.
    std::fprintf(ctx->ppu_trace_file,
                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X if_before=%02X "
                 "ie=%02X\n",
                 frame_arg(ctx), ctx->frame_cycles, unsigned{pc}, bank_of(ctx, pc), unsigned{sp}, unsigned{vector},
                 or_dash(name), unsigned{bit}, unsigned{if_before}, unsigned{ie});
}

void quon_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted, const char* reason) {
    log_memory_write(ctx, "VRAM-WRITE", address, value, accepted, reason);
}

void quon_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, bool accepted, const char* reason) {
    log_memory_write(ctx, "OAM-WRITE", address, value, accepted, reason);
}

void quon_log_dma_start(GBContext* ctx, uint8_t source_high) {
    if (!ppu_trace_on(ctx)) return;
    // Only the high byte is passed, and the format adds the low zeros: 0xC1 prints as src=C100.
    std::fprintf(ctx->ppu_trace_file, "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                 frame_arg(ctx), ctx->frame_cycles, unsigned{ctx->pc}, bank_of(ctx, ctx->pc), io_ly(ctx),
                 io_mode(ctx), unsigned{source_high});
}
