// Decoding a ROM image into SM83 instructions by recursive descent, per bank context: bank 0 at
// 0000-3FFF and each switchable bank in the window 4000-7FFF, from the vectors, every transfer
// target found and the extra entry points of a side file.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dispatch/instructions.h"
#include "tools/generator/rom_image.h"

namespace ossivane_gen {

constexpr uint16_t kBankSize = 0x4000;
constexpr uint16_t kWindowStart = 0x4000;
constexpr uint16_t kWindowEnd = 0x7FFF;
constexpr uint16_t kBank0End = 0x3FFF;
constexpr uint16_t kHramStart = 0xFF80;
constexpr uint16_t kHramBank = 0xFFFF;  // the context of the game's HRAM routine (bank-0 names)
constexpr uint16_t kEntryPoint = 0x0100;
constexpr uint16_t kMaxTranslatedBank = 0xFF;

// What a side file adds to the decoding.
struct SideFile {
    std::set<std::pair<uint16_t, uint16_t>> entries;  // (bank, address), as the entry trace writes them
    std::set<uint16_t> settled_banks;                 // bank-0 code may jump straight into these banks
};

// Reads "%d:%04x" entry lines (the entry trace's form), "settle <bank>" lines and '#' comments.
// False with a one-line reason naming the line on a malformed line or an unreadable file.
bool read_side_file(const std::string& path, SideFile* side, std::string* error);
bool parse_side_file(const std::string& text, const std::string& name, SideFile* side, std::string* error);

struct Instruction {
    uint16_t address = 0;
    uint8_t bytes[3] = {};
    const GBInstruction* info = nullptr;  // the row of dispatch/instructions.h (the CB row for 0xCB)
    uint8_t length = 0;
    // A write that the translation knows reaches the bank controller (0000-7FFF), in a switchable
    // bank's code: the run ends after it so that the new bank is dispatched afresh.
    bool writes_bank_controller = false;

    uint16_t next() const { return static_cast<uint16_t>(address + length); }
    uint8_t imm8() const { return bytes[1]; }
    uint16_t imm16() const { return static_cast<uint16_t>(bytes[1] | (bytes[2] << 8)); }
};

// The instructions decoded in one bank context.
struct BankCode {
    uint16_t bank = 0;
    std::map<uint16_t, Instruction> code;
    std::set<uint16_t> roots;  // vectors, side-file entries and targets reached from other contexts
};

struct Program {
    std::map<uint16_t, BankCode> banks;  // by context; kHramBank holds the HRAM routine
    std::set<uint16_t> settled_banks;
    uint16_t image_banks = 0;
};

// A known transfer target of an instruction: its address, or false when the instruction has none
// fixed at generation time (RET, JP HL, fall-through only).
bool transfer_target(const Instruction& in, uint16_t* target);
// True when the instruction never continues at its next address in the same run.
bool ends_flow(const Instruction& in);

// Decodes the image. Window targets of bank-0 code are decoded in the settled banks and in the
// banks that the side file names; without any side-file entries in the window, in every
// switchable bank of the image.
Program decode_program(const RomImage& image, const SideFile& side);

// The game's HRAM routine checked by gb_dispatch (LD A,0xC0; LDH (0x46),A; LD A,0x28; DEC A;
// JR NZ,-3; RET), decoded as its own context.
BankCode decode_hram_routine();
extern const uint8_t kHramRoutine[10];

}  // namespace ossivane_gen
