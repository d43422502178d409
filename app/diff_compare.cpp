// The tester's comparisons: context fields, the PPU record and buffers, the last audio sample and
// the memories, each stopping at the first difference with a message that gives the generated
// machine's value first.
#include <cstdio>
#include <cstring>

#include "apu/apu.h"
#include "app/differential.h"
#include "ppu/ppu.h"

namespace {

// A field compared at its own width as an unsigned number.
struct FieldRef {
    const char* label;
    // Counted in bytes from the start of the record, so the same entry finds the field in both
    // machines' copies.
    size_t offset;
    // Must be 1, 2, 4 or 8, the widths that read_field tells apart.
    size_t width;
};

// Offset and width both come from the member itself, so a changed type or position in GBContext
// needs no edit in the table.
#define CTX_FIELD(label, member) \
    FieldRef { label, offsetof(GBContext, member), sizeof(GBContext::member) }
// For a member of a record nested in GBContext the two offsets add up: a record at byte 100 with
// the member at its byte 4 gives 104. decltype names the nested record's type without spelling it
// out.
#define CTX_SUBFIELD(label, record, member) \
    FieldRef { label, offsetof(GBContext, record) + offsetof(decltype(GBContext::record), member), \
               sizeof(decltype(GBContext::record)::member) }

// Not compared: the packed F byte, total_cycles, single_step, the raw ROM-bank register, the
// multicart flag and the statistics.
const FieldRef kContextFields[] = {
    CTX_FIELD("a", a),
    CTX_FIELD("b", b),
    CTX_FIELD("c", c),
    CTX_FIELD("d", d),
    CTX_FIELD("e", e),
    CTX_FIELD("h", h),
    CTX_FIELD("l", l),
    CTX_FIELD("sp", sp),
    CTX_FIELD("pc", pc),
    CTX_FIELD("f_z", f_z),
    CTX_FIELD("f_n", f_n),
    CTX_FIELD("f_h", f_h),
    CTX_FIELD("f_c", f_c),
    CTX_FIELD("ime", ime),
    CTX_FIELD("ime_pending", ime_pending),
    CTX_FIELD("halted", halted),
    CTX_FIELD("stopped", stopped),
    CTX_FIELD("stop_mode_active", stop_mode_active),
    CTX_FIELD("halt_bug", halt_bug),
    CTX_FIELD("cgb_double_speed", cgb_double_speed),
    CTX_FIELD("cgb_system_cycle_remainder", cgb_system_cycle_remainder),
    CTX_FIELD("rom_bank", rom_bank),
    CTX_FIELD("ram_bank", ram_bank),
    CTX_FIELD("wram_bank", wram_bank),
    CTX_FIELD("vram_bank", vram_bank),
    CTX_SUBFIELD("config.model", config, model),
    CTX_SUBFIELD("config.cgb_compatibility_mode", config, cgb_compatibility_mode),
    CTX_FIELD("mbc_type", mbc_type),
    CTX_FIELD("ram_enabled", ram_enabled),
    CTX_FIELD("mbc_mode", mbc_mode),
    CTX_FIELD("rom_bank_upper", rom_bank_upper),
    CTX_FIELD("rtc_mode", rtc_mode),
    CTX_FIELD("rtc_reg", rtc_reg),
    CTX_FIELD("cycles", cycles),
    CTX_FIELD("frame_cycles", frame_cycles),
    CTX_FIELD("last_sync_cycles", last_sync_cycles),
    CTX_FIELD("frame_done", frame_done),
    CTX_FIELD("div_counter", div_counter),
    CTX_FIELD("last_joypad", last_joypad),
    CTX_SUBFIELD("dma.active", dma, active),
    CTX_SUBFIELD("dma.source_high", dma, source_high),
    CTX_SUBFIELD("dma.active_source_high", dma, active_source_high),
    CTX_SUBFIELD("dma.progress", dma, progress),
    CTX_SUBFIELD("dma.cycles_remaining", dma, cycles_remaining),
    CTX_SUBFIELD("hdma.source", hdma, source),
    CTX_SUBFIELD("hdma.dest", hdma, dest),
    CTX_SUBFIELD("hdma.blocks_remaining", hdma, blocks_remaining),
    CTX_SUBFIELD("hdma.active", hdma, active),
    CTX_SUBFIELD("hdma.hblank_mode", hdma, hblank_mode),
    CTX_SUBFIELD("rtc.s", rtc, s),
    CTX_SUBFIELD("rtc.m", rtc, m),
    CTX_SUBFIELD("rtc.h", rtc, h),
    CTX_SUBFIELD("rtc.dl", rtc, dl),
    CTX_SUBFIELD("rtc.dh", rtc, dh),
    CTX_SUBFIELD("rtc.latched_s", rtc, latched_s),
    CTX_SUBFIELD("rtc.latched_m", rtc, latched_m),
    CTX_SUBFIELD("rtc.latched_h", rtc, latched_h),
    CTX_SUBFIELD("rtc.latched_dl", rtc, latched_dl),
    CTX_SUBFIELD("rtc.latched_dh", rtc, latched_dh),
    CTX_SUBFIELD("rtc.latch_state", rtc, latch_state),
    CTX_SUBFIELD("rtc.last_time", rtc, last_time),
    CTX_SUBFIELD("rtc.active", rtc, active),
};
// Adding or removing an entry stops the build until this number is changed too. It checks the
// count alone, so a new GBContext member that is left out of the table goes unnoticed here.
static_assert(sizeof(kContextFields) / sizeof(kContextFields[0]) == 62);

// The label is the member's own name, turned into a string by the preprocessor.
#define PPU_FIELD(name) \
    FieldRef { #name, offsetof(GBPPUState, name), sizeof(GBPPUState::name) }

// Table order decides which difference is reported when several fields differ, so lcdc wins over
// ly. The PPU's pixel and palette buffers are not listed because read_field handles single
// numbers; gb_diff_compare_ppu compares them as regions.
const FieldRef kPpuFields[] = {
    PPU_FIELD(lcdc), PPU_FIELD(stat), PPU_FIELD(scy), PPU_FIELD(scx), PPU_FIELD(ly), PPU_FIELD(lyc),
    PPU_FIELD(dma), PPU_FIELD(bgp), PPU_FIELD(obp0), PPU_FIELD(obp1), PPU_FIELD(wy), PPU_FIELD(wx),
    PPU_FIELD(bgpi), PPU_FIELD(obpi), PPU_FIELD(opri), PPU_FIELD(stat_irq_state), PPU_FIELD(mode),
    PPU_FIELD(mode_cycles), PPU_FIELD(window_line), PPU_FIELD(window_triggered), PPU_FIELD(frame_ready),
};

#undef CTX_FIELD
#undef CTX_SUBFIELD
#undef PPU_FIELD

// Copies the bytes out with memcpy, so the field needs no particular alignment or type. The value
// is widened with zeros: a signed byte holding -1 reads as 255, the same on both sides, so
// equality still holds. The record must be of the type the table was built for, since nothing here
// can check it.
uint64_t read_field(const void* record, const FieldRef& field) {
    const auto* at = static_cast<const uint8_t*>(record) + field.offset;
    switch (field.width) {
        case 1: return *at;
        case 2: { uint16_t v; std::memcpy(&v, at, 2); return v; }
        case 4: { uint32_t v; std::memcpy(&v, at, 4); return v; }
        // Reads 8 bytes whatever the width says, so a table entry of another size would draw in
        // neighbouring bytes.
        default: { uint64_t v; std::memcpy(&v, at, 8); return v; }
    }
}

// Walks the table in order and stops at the first unequal pair. The message buffer must hold
// kDiffMessageSize bytes and is written only when false is returned. Both formats take the label
// and then two numbers; they differ in the number type, which has to match the arguments passed.
bool compare_fields(const void* generated, const void* interpreter, const FieldRef* fields, size_t count,
                    const char* format, const char* wide_format, char* message) {
    for (size_t i = 0; i < count; ++i) {
        const uint64_t g = read_field(generated, fields[i]);
        const uint64_t r = read_field(interpreter, fields[i]);
        if (g == r) continue;
        // Values up to 4 bytes fit an unsigned without loss and go through %u. An 8-byte value
        // such as 4294967296 would be cut to 0 there, so it takes the wide format.
        if (fields[i].width == 8) {
            std::snprintf(message, kDiffMessageSize, wide_format, fields[i].label, static_cast<unsigned long long>(g),
                          static_cast<unsigned long long>(r));
        } else {
            std::snprintf(message, kDiffMessageSize, format, fields[i].label, static_cast<unsigned>(g),
                          static_cast<unsigned>(r));
        }
        return false;
    }
    return true;
}

}  // namespace

bool gb_diff_compare_context(GBContext* generated, GBContext* interpreter, char message[kDiffMessageSize]) {
    return compare_fields(generated, interpreter, kContextFields, sizeof(kContextFields) / sizeof(kContextFields[0]),
                          "%s mismatch: %u != %u", "%s mismatch: %llu != %llu", message);
}

// The result depends on presence first, then on content. The same length applies to both buffers,
// so the caller has to know that each holds at least that many bytes.
bool gb_diff_compare_region(const char* name, const uint8_t* first, const uint8_t* second, size_t length,
                            char message[kDiffMessageSize]) {
    // Two absent buffers count as equal, whatever the length. One absent buffer is a difference of
    // its own and must be caught before memcmp gets a null pointer.
    if (!first && !second) return true;
    if (!first || !second) {
        std::snprintf(message, kDiffMessageSize, "%s presence mismatch", name);
        return false;
    }
    // After this line the buffers are known to differ somewhere within length, which is why the
    // search below needs no bound.
    if (length == 0 || std::memcmp(first, second, length) == 0) return true;
    // With 01 02 03 against 01 02 07 the search stops at offset 2, and the message ends in "0x2:
    // 03 != 07".
    size_t offset = 0;
    while (first[offset] == second[offset]) ++offset;
    std::snprintf(message, kDiffMessageSize, "%s mismatch at offset 0x%zX: %02X != %02X", name, offset, first[offset],
                  second[offset]);
    return false;
}

bool gb_diff_compare_ppu(GBContext* generated, GBContext* interpreter, bool compare_buffers,
                         char message[kDiffMessageSize]) {
    const GBPPUState* g = generated->ppu;
    const GBPPUState* r = interpreter->ppu;
    // Two machines without a PPU match; the pointers are not followed until both are known to be
    // set.
    if (!g && !r) return true;
    if (!g || !r) {
        std::snprintf(message, kDiffMessageSize, "PPU presence mismatch");
        return false;
    }
    if (!compare_fields(g, r, kPpuFields, sizeof(kPpuFields) / sizeof(kPpuFields[0]), "PPU field %s mismatch: %u != %u",
                        "PPU field %s mismatch: %llu != %llu", message)) {
        return false;
    }
    // The registers have been compared by now even when the caller leaves the buffers out.
    if (!compare_buffers) return true;
    // Views a buffer as raw bytes, so the offset in a message counts bytes, not pixels. The sizeof
    // expressions below need the members to be arrays; for a pointer they would give the pointer's
    // size.
    const auto bytes = [](const auto& buffer) { return reinterpret_cast<const uint8_t*>(buffer); };
    // The && chain ends at the first unequal buffer, so a later comparison cannot overwrite its
    // message.
    return gb_diff_compare_region("PPU framebuffer", bytes(g->framebuffer), bytes(r->framebuffer),
                                  sizeof(g->framebuffer), message) &&
           gb_diff_compare_region("PPU color framebuffer", bytes(g->color_framebuffer), bytes(r->color_framebuffer),
                                  sizeof(g->color_framebuffer), message) &&
           gb_diff_compare_region("PPU BG palette RAM", g->bg_palette_ram, r->bg_palette_ram,
                                  sizeof(g->bg_palette_ram), message) &&
           gb_diff_compare_region("PPU OBJ palette RAM", g->obj_palette_ram, r->obj_palette_ram,
                                  sizeof(g->obj_palette_ram), message) &&
           gb_diff_compare_region("PPU RGB framebuffer", bytes(g->rgb_framebuffer), bytes(r->rgb_framebuffer),
                                  sizeof(g->rgb_framebuffer), message);
}

bool gb_diff_compare_audio(GBContext* generated, GBContext* interpreter, char message[kDiffMessageSize]) {
    if (!generated->apu && !interpreter->apu) return true;
    if (!generated->apu || !interpreter->apu) {
        std::snprintf(message, kDiffMessageSize, "APU presence mismatch");
        return false;
    }
    // Starting from zero gives the comparison defined values on both sides before the samples are
    // fetched.
    int16_t gl = 0, gr = 0, rl = 0, rr = 0;
    gb_audio_get_samples(generated->apu, &gl, &gr);
    gb_audio_get_samples(interpreter->apu, &rl, &rr);
    // Both values of the pair have to match; the message shows the whole pair even if one half
    // differs.
    if (gl == rl && gr == rr) return true;
    std::snprintf(message, kDiffMessageSize, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, rl, rr);
    return false;
}

bool gb_diff_compare_memory(GBContext* generated, GBContext* interpreter, char message[kDiffMessageSize]) {
    // Checked first because the ERAM comparison below uses the generated machine's size for both
    // buffers. With unequal sizes it could read past the end of the smaller one.
    if (generated->eram_size != interpreter->eram_size) {
        std::snprintf(message, kDiffMessageSize, "eram_size mismatch: %zu != %zu",
                      static_cast<size_t>(generated->eram_size), static_cast<size_t>(interpreter->eram_size));
        return false;
    }
    // Regions are compared in this order up to the first difference. With an eram_size of 0 the
    // ERAM pointers are not looked at, so a presence mismatch between them is not reported.
    return gb_diff_compare_region("WRAM", generated->wram, interpreter->wram, kWramSize, message) &&
           gb_diff_compare_region("VRAM", generated->vram, interpreter->vram, kVramSize, message) &&
           gb_diff_compare_region("OAM", generated->oam, interpreter->oam, kOamSize, message) &&
           gb_diff_compare_region("HRAM", generated->hram, interpreter->hram, kHramSize, message) &&
           gb_diff_compare_region("IO", generated->io, interpreter->io, kIoSize, message) &&
           (generated->eram_size == 0 ||
            gb_diff_compare_region("ERAM", generated->eram, interpreter->eram,
                                   static_cast<size_t>(generated->eram_size), message));
}
