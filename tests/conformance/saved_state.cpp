/*
 * Captures the core block of two machines, finds its first differing byte and translates that
 * position back to a context field, then compares the other memories and records section by
 * section. The APU is compared through its own save format, the rest in place. Presence and size
 * of the optional parts are checked between the two steps, because the section comparison reads
 * both sides with one size.
 */
#include "tests/conformance/saved_state.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "apu/apu.h"
#include "core/core.h"
#include "state/state_format.h"

namespace {

// The members of the sub-records the core block copies whole that the messages name: a difference
// there is reported as, say, dma.cycles_remaining rather than as a byte of dma.
struct NamedField {
    const char* name;
    size_t offset;  // in GBContext
    size_t size;
};

// Spells the member path as text, so dma.active is named just so. The null pointer is never
// followed: sizeof does not evaluate its operand.
#define FIELD(member) NamedField{#member, offsetof(GBContext, member), sizeof(static_cast<GBContext*>(nullptr)->member)}

const NamedField kSubRecordFields[] = {
    FIELD(dma.active), FIELD(dma.pending), FIELD(dma.source_high), FIELD(dma.active_source_high),
    FIELD(dma.progress), FIELD(dma.cycles_remaining), FIELD(dma.start_delay), FIELD(hdma.source), FIELD(hdma.dest),
    FIELD(hdma.blocks_remaining), FIELD(hdma.active), FIELD(hdma.hblank_mode),
};

#undef FIELD

constexpr size_t kMaxNumberBytes = 8;  // wider fields are shown byte by byte

// Reads the bytes lowest first, so 04 01 becomes 260 (0x104). More than eight would push the high
// ones out of the value; the caller keeps to kMaxNumberBytes.
std::string number(const uint8_t* bytes, size_t size) {
    uint64_t value = 0;
    for (size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
    char text[48];
    std::snprintf(text, sizeof(text), "%llu (0x%llX)", static_cast<unsigned long long>(value),
                  static_cast<unsigned long long>(value));
    return text;
}

std::string byte_text(uint8_t byte) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", byte);
    return text;
}

std::string values(const char* a_name, const std::string& a, const char* b_name, const std::string& b) {
    return std::string(a_name) + " " + a + ", " + b_name + " " + b;
}

// The field of the core block that holds byte `at`, with both values.
std::string core_difference(const uint8_t* a, const uint8_t* b, size_t at, const char* a_name, const char* b_name) {
    GBCoreField row{};
    if (!quon_core_field_at(at, &row)) {
        return "core block byte " + std::to_string(at) + ": " +
               values(a_name, byte_text(a[at]), b_name, byte_text(b[at]));
    }
    NamedField field{row.name, row.ctx_offset, row.width};
    // From a position in the block to one in GBContext, where the sub-record members are listed:
    // with a row at 100 and context offset 400, byte 104 is context byte 404.
    const size_t ctx_at = row.ctx_offset + (at - row.at);
    for (const NamedField& member : kSubRecordFields) {
        if (ctx_at >= member.offset && ctx_at < member.offset + member.size) field = member;
    }
    const size_t inside = ctx_at - field.offset;
    if (field.size <= kMaxNumberBytes) {
        // Steps back to the field's first byte in the block, so the whole number is shown though
        // only one byte of it was found.
        const size_t start = at - inside;
        return std::string(field.name) + ": " +
               values(a_name, number(a + start, field.size), b_name, number(b + start, field.size));
    }
    return std::string(field.name) + " byte " + std::to_string(inside) + ": " +
           values(a_name, byte_text(a[at]), b_name, byte_text(b[at]));
}

struct Section {
    const char* name;
    const uint8_t* a;
    const uint8_t* b;
    size_t size;
};

size_t first_difference(const uint8_t* a, const uint8_t* b, size_t size) {
    if (std::memcmp(a, b, size) == 0) return SIZE_MAX;
    // Needs no bound, as memcmp has shown that some byte differs.
    size_t i = 0;
    while (a[i] == b[i]) ++i;
    return i;
}

const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

}  // namespace

std::string saved_state_difference(GBContext* a, GBContext* b, const char* a_name, const char* b_name) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += (out.empty() ? "" : "\n") + text; };

    std::vector<uint8_t> core_a(kCoreBlockSize), core_b(kCoreBlockSize);
    quon_capture_core_state(a, core_a.data());
    quon_capture_core_state(b, core_b.data());
    const size_t core_at = first_difference(core_a.data(), core_b.data(), kCoreBlockSize);
    if (core_at != SIZE_MAX) line(core_difference(core_a.data(), core_b.data(), core_at, a_name, b_name));

    // Past this point a's pointers and size stand for both machines; unequal ones would lead to
    // reads beyond the shorter memory or through null. A core block line already made is kept.
    if (a->eram_size != b->eram_size || !a->ppu != !b->ppu || !a->apu != !b->apu) {
        line("the two machines have different memories or records");
        return out;
    }
    const size_t apu_size = gb_audio_state_size();
    std::vector<uint8_t> apu_a(apu_size), apu_b(apu_size);
    if (a->apu) {
        gb_audio_save_state(a->apu, apu_a.data(), apu_size);
        gb_audio_save_state(b->apu, apu_b.data(), apu_size);
    }
    // The order here is the order of the lines. An absent memory or record gets size 0 and is
    // skipped before its pointers are used.
    const Section sections[] = {
        {"cartridge RAM", a->eram, b->eram, a->eram ? a->eram_size : 0},
        {"WRAM", a->wram, b->wram, kWramSize},
        {"VRAM", a->vram, b->vram, kVramSize},
        {"OAM", a->oam, b->oam, kOamSize},
        {"HRAM", a->hram, b->hram, kHramSize},
        {"I/O", a->io, b->io, kIoSize},
        {"PPU record", bytes_of(a->ppu), bytes_of(b->ppu), a->ppu ? kPpuRecordSize : 0},
        {"APU record", apu_a.data(), apu_b.data(), a->apu ? apu_size : 0},
    };
    for (const Section& s : sections) {
        if (s.size == 0) continue;
        const size_t at = first_difference(s.a, s.b, s.size);
        if (at == SIZE_MAX) continue;
        char where[64];
        // I/O is known by its pointer. Indexes below kIoIndexIE print as their address, 5 as FF05;
        // the interrupt enable byte lies elsewhere in the address map and is shown as IE.
        if (s.a == a->io && at < kIoIndexIE) {
            std::snprintf(where, sizeof(where), "I/O byte %zu (FF%02zX): ", at, at);
        } else if (s.a == a->io) {
            std::snprintf(where, sizeof(where), "I/O byte %zu (IE): ", at);
        } else {
            std::snprintf(where, sizeof(where), "%s byte %zu (0x%zX): ", s.name, at, at);
        }
        line(where + values(a_name, byte_text(s.a[at]), b_name, byte_text(s.b[at])));
    }
    return out;
}
