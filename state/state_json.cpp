// The JSON state dump: one object with a fixed key order and spacing, so two dumps compare as text.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "ppu/ppu.h"
#include "state/state.h"

namespace {

// Both ends count: 0xFF90 - 0xFF80 + 1 = 17. The key hram_ff80_ff90 spells out the same range, so
// the two change together.
constexpr size_t kHramWindow = 17;  // FF80-FF90
constexpr size_t kWramBankBytes = 0x1000;
constexpr size_t kEramWindow = 256;
// Upper bound on the entries write_transaction reads from dirty_ranges, whatever count is stored.
constexpr size_t kDirtyRangeSlots = 16;

// A value outside 1 to 4, 0 included, reads as "none". The result is never null, which the strlen
// in write_transaction relies on.
const char* outcome_text(uint32_t outcome) {
    switch (outcome) {
        case 1: return "committed";
        case 2: return "aborted";
        case 3: return "validation_failed";
        case 4: return "commit_failed";
        default: return "none";
    }
}

// The dump as text, built piece by piece in its fixed order.
struct JsonText {
    std::string out = "{\n";
    // True until the first top-level key is written; key() uses it to decide whether a comma is
    // due.
    bool first = true;

    // The separator goes before a key rather than after a value, so the last value needs no
    // special case. The name is copied without escaping and must be plain text.
    void key(const char* name) {
        if (!first) out += ",\n";
        first = false;
        out += "  \"";
        out += name;
        out += "\": ";
    }
    // Written with all its decimal digits. A reader that keeps JSON numbers as doubles loses
    // exactness above 2^53.
    void number(uint64_t value) { out += std::to_string(value); }
    void field(const char* name, uint64_t value) {
        key(name);
        number(value);
    }
    void boolean(bool value) { out += value ? "true" : "false"; }
    // A stored text up to its terminator and never past its field. Quote, backslash, control bytes
    // and bytes above 0x7E are escaped, so any stored bytes still make valid JSON.
    void text(const char* field, size_t capacity) {
        out += '"';
        // The capacity is tested before the byte is read, so a field with no terminator stops at
        // its end and a capacity of 0 reads nothing.
        for (size_t i = 0; i < capacity && field[i]; ++i) {
            // Plain char may be signed. Without the cast, byte 0xE9 would be passed on as a
            // negative number and print as ffffffe9 instead of 00e9.
            const auto c = static_cast<unsigned char>(field[i]);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c > 0x7E) {
                char escaped[8];
                std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
        out += '"';
    }
    // A count of 0 gives [] without touching data, so a null pointer is fine then; write_memories
    // uses this when there is no ERAM.
    void bytes(const uint8_t* data, size_t count) {
        out += '[';
        for (size_t i = 0; i < count; ++i) {
            if (i) out += ", ";
            number(data[i]);
        }
        out += ']';
    }
    // Members of a nested object: "name": value pairs separated by ", ".
    void member(const char* name, bool leading_comma) {
        // Nested objects have no counterpart to `first`, so the caller says whether a member
        // follows another one.
        if (leading_comma) out += ", ";
        out += '"';
        out += name;
        out += "\": ";
    }
    void member(const char* name, bool leading_comma, uint64_t value) {
        member(name, leading_comma);
        number(value);
    }
    // Puts a comma in front every time, so it cannot write the first member of an object.
    void member_flag(const char* name, bool value) {
        member(name, true);
        boolean(value);
    }
    void finish() { out += "\n}\n"; }
};

// Builds F from the four separate flag fields and leaves the low four bits 0. With Z, H and C set:
// 0x80 + 0x20 + 0x10 = 0xB0, printed as 176.
uint8_t packed_flags(const GBContext* ctx) {
    return static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                (ctx->f_c ? 0x10 : 0));
}

void write_registers(JsonText& j, const GBContext* ctx) {
    j.field("a", ctx->a);
    j.field("f", packed_flags(ctx));
    j.field("b", ctx->b);
    j.field("c", ctx->c);
    j.field("d", ctx->d);
    j.field("e", ctx->e);
    j.field("h", ctx->h);
    j.field("l", ctx->l);
    j.field("sp", ctx->sp);
    j.field("pc", ctx->pc);
}

void write_counters(JsonText& j, const GBContext* ctx) {
    j.field("cycles", ctx->cycles);
    j.field("total_cycles", ctx->total_cycles);
    j.field("completed_frames", ctx->completed_frames);
    // Without a PPU both values are 0, so a 0 here does not prove that a PPU exists.
    j.field("ly", ctx->ppu ? ctx->ppu->ly : 0);
    j.field("ppu_mode", ctx->ppu ? ctx->ppu->mode : 0);
}

void write_rtc(JsonText& j, const GBRealTimeClock& rtc) {
    j.key("rtc");
    j.out += '{';
    j.member("seconds", false, rtc.s);
    j.member("minutes", true, rtc.m);
    j.member("hours", true, rtc.h);
    j.member("day_low", true, rtc.dl);
    j.member("day_high", true, rtc.dh);
    j.member("cycle_remainder", true, rtc.last_time);
    j.member_flag("active", rtc.active != 0);
    j.out += '}';
}

// Needs hram and wram to be non-null; gb_context_write_state_json checks both before the dump
// starts. The shorter HRAM window repeats the start of the full one.
void write_memories(JsonText& j, const GBContext* ctx) {
    j.key("hram_ff80_ff90");
    j.bytes(ctx->hram, kHramWindow);
    j.key("hram_ff80_fffe");
    j.bytes(ctx->hram, kHramSize);
    j.key("wram_bank_0_c000_cfff");
    j.bytes(ctx->wram, kWramBankBytes);
    j.key("wram_bank_1_d000_dfff");
    // This is the second 0x1000 bytes of WRAM, taken by position and not by the bank the machine
    // has selected.
    j.bytes(ctx->wram + kWramBankBytes, kWramBankBytes);
    // The smaller of the ERAM size and the window: 0x2000 bytes give 256 entries, a smaller ERAM
    // gives all it has, and a null pointer gives an empty array.
    const size_t eram = ctx->eram ? (ctx->eram_size < kEramWindow ? ctx->eram_size : kEramWindow) : 0;
    j.key("eram_a000_a0ff");
    j.bytes(ctx->eram, eram);
}

void write_host_configuration(JsonText& j, const GBHostConfiguration& host) {
    j.key("host_configuration");
    j.out += '{';
    // The first member takes no comma, so it is written in two calls instead of through
    // member_flag.
    j.member("present", false);
    j.boolean(host.present != 0);
    j.member_flag("applied", host.applied != 0);
    j.member_flag("enabled", host.enabled != 0);
    // The texts count only while the group is present.
    j.member("policy_id", true);
    // A capacity of 0 makes text() write an empty string, so leftover bytes stay out of the dump.
    j.text(host.policy_id, host.present ? sizeof(host.policy_id) : 0);
    j.member("sha256", true);
    j.text(host.sha256, host.present ? sizeof(host.sha256) : 0);
    j.out += '}';
}

void write_transaction(JsonText& j, const GBSemanticTransaction& t) {
    j.key("semantic_transaction");
    j.out += '{';
    j.member("sequence", false, t.sequence);
    j.member("outcome", true);
    j.text(outcome_text(t.outcome), std::strlen(outcome_text(t.outcome)));
    j.member("dirty_ranges", true);
    j.out += '[';
    // The stored count is capped before it is used as a loop bound: a count of 20 would write 16
    // ranges.
    const size_t count = t.dirty_range_count < kDirtyRangeSlots ? t.dirty_range_count : kDirtyRangeSlots;
    for (size_t i = 0; i < count; ++i) {
        const GBDirtyRange& r = t.dirty_ranges[i];
        if (i) j.out += ", ";
        j.out += '{';
        j.member("space", false, r.space);
        j.member("bank", true, r.bank);
        j.member("address", true, r.address);
        j.member("width", true, r.width);
        j.out += '}';
    }
    j.out += "]}";
}

// The order of these calls is the order of the keys in the dump. Moving one changes the text and
// breaks comparison with earlier dumps.
std::string state_json(const GBContext* ctx) {
    JsonText j;
    write_registers(j, ctx);
    write_counters(j, ctx);
    write_rtc(j, ctx->rtc);
    write_memories(j, ctx);
    write_host_configuration(j, ctx->config.host_configuration);
    write_transaction(j, ctx->semantic_transaction);
    j.field("dispatch_fallbacks", ctx->dispatch_fallbacks);
    j.finish();
    return j.out;
}

}  // namespace

// Only wram and hram are required; a missing PPU or ERAM is written as zeros or an empty array.
// The text is complete before the file is opened, and "wb" keeps its line ends the same on every
// platform.
bool gb_context_write_state_json(const GBContext* ctx, const char* path) {
    if (!ctx || !path || !*path || !ctx->wram || !ctx->hram) return false;
    const std::string text = state_json(ctx);
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    // The flush pushes buffered bytes out now, so a full disk counts as a failed write here.
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0 &&
                         !std::ferror(file);
    if (std::fclose(file) != 0) return false;
    // The file is closed by now; after a short write or a failed flush the partial dump is
    // removed.
    if (!written) std::remove(path);
    return written;
}
