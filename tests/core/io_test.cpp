/*
 * Checks how the memory bus answers reads and writes of the I/O registers at FF00 to FF7F and of
 * FFFF, on the monochrome, colour and compatibility models. Tables give the byte written, the byte
 * expected back and, where it matters, the state changed behind the register, such as banks or the
 * serial countdown. The write tables run each row on a fresh BusContext, so no row sees what an
 * earlier one stored. The last two tests cover a bus whose PPU or APU record is absent. Only the
 * joypad globals outlive a context, so their test saves and restores them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/joypad.h"
#include "tests/core/bus_fixture.h"

namespace {

constexpr Model kModels[] = {Model::dmg, Model::cgb, Model::compat};

// FF6C is left out although its bit lives in the PPU record: it has its own row in the reset
// table, and the missing-PPU test adds it by hand.
bool is_ppu_register(uint16_t addr) { return (addr >= 0xFF40 && addr <= 0xFF4B) || (addr >= 0xFF68 && addr <= 0xFF6B); }
bool is_sound_register(uint16_t addr) { return addr >= 0xFF10 && addr <= 0xFF3F; }

TEST(IoRegisters, ReadBackAfterResetPerModel) {
    struct Row {
        uint16_t addr;
        uint8_t dmg, cgb, compat;
    };
    // Registers not listed are plain bytes and read the reset's 0x00; the sound registers read
    // 0xFF without an APU, and the PPU's registers are whatever the PPU reports.
    const Row rows[] = {
        {0xFF00, 0xCF, 0xCF, 0xCF}, {0xFF02, 0x7E, 0x7F, 0x7F}, {0xFF04, 0xAB, 0x00, 0x00},
        {0xFF07, 0xF8, 0xF8, 0xF8}, {0xFF0F, 0xE1, 0xE1, 0xE1}, {0xFF4D, 0xFF, 0x7E, 0xFF},
        {0xFF4F, 0xFF, 0xFE, 0xFF}, {0xFF51, 0xFF, 0xFF, 0xFF}, {0xFF52, 0xFF, 0xFF, 0xFF},
        {0xFF53, 0xFF, 0xFF, 0xFF}, {0xFF54, 0xFF, 0xFF, 0xFF}, {0xFF55, 0xFF, 0xFF, 0xFF},
        {0xFF56, 0xFF, 0x3E, 0xFF}, {0xFF6C, 0xFF, 0xFE, 0xFF}, {0xFF70, 0xFF, 0xF8, 0xFF},
        {0xFF72, 0xFF, 0x00, 0x00}, {0xFF73, 0xFF, 0x00, 0x00}, {0xFF74, 0xFF, 0x00, 0xFF},
        {0xFF75, 0xFF, 0x8F, 0x8F}, {0xFF76, 0xFF, 0x00, 0x00}, {0xFF77, 0xFF, 0x00, 0x00},
        {0xFFFF, 0x00, 0x00, 0x00},
    };
    // Runs 0 to 2 use the fixture's state and 3 to 5 the reset; run 4, for example, is 4 % 3 = 1,
    // the colour model, after a real reset.
    for (int run = 0; run < 6; ++run) {
        // Each model twice: from the fixture's post-boot bytes, then from the reset itself.
        const Model m = kModels[run % 3];
        const bool real_reset = run >= 3;
        SCOPED_TRACE(real_reset ? "after gb_context_reset" : "after the fixture's post-boot state");
        BusContext c(m);
        if (real_reset) gb_context_reset(c, true);
        // The counter is wider than an address because a 16-bit one would wrap from FFFF to 0 and
        // never end the loop.
        for (uint32_t addr = 0xFF00; addr <= 0xFFFF; ++addr) {
            if (addr == 0xFF80) addr = 0xFFFF;  // HRAM is not part of the register file
            const uint16_t a = static_cast<uint16_t>(addr);
            uint8_t expected = 0x00;
            if (is_sound_register(a)) expected = 0xFF;
            // The expected value comes from the PPU itself, so for these addresses the test proves
            // only that the bus passes the read on, not that the value is right.
            if (is_ppu_register(a)) expected = ppu_read_register(c->ppu, a);
            for (const Row& row : rows) {
                if (row.addr == a) expected = m == Model::dmg ? row.dmg : m == Model::cgb ? row.cgb : row.compat;
            }
            EXPECT_EQ(gb_read8(c, a), expected) << model_name(m) << " " << std::hex << addr;
        }
    }
}

// A transfer runs only with bit 7 (start) and bit 0 (internal clock) both set and serial enabled.
// Bit 1 picks the fast clock in colour mode alone: 0x83 gives 128 cycles there but 4096 in
// compatibility mode. Unused bits read as 1, so 0x81 reads 0x81 | 0x7C = 0xFD on colour and 0x81 |
// 0x7E = 0xFF on monochrome.
TEST(IoRegisters, ScWritesHandTheTransferToTheSerialPort) {
    struct Row {
        Model model;
        bool serial_enabled;
        uint8_t value;
        uint8_t read;
        uint32_t cycles;  // 0: no transfer runs
    };
    const Row rows[] = {
        {Model::dmg, true, 0x81, 0xFF, 4096},    {Model::dmg, true, 0x83, 0xFF, 4096},
        {Model::cgb, true, 0x83, 0xFF, 128},     {Model::cgb, true, 0x81, 0xFD, 4096},
        {Model::compat, true, 0x83, 0xFF, 4096}, {Model::cgb, true, 0x80, 0xFC, 0},
        {Model::cgb, true, 0x01, 0x7D, 0},       {Model::dmg, false, 0x81, 0xFF, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << model_name(row.model) << " enabled=" << row.serial_enabled << " SC="
                                        << std::hex << int(row.value));
        BusContext c(row.model);
        gb_write8(c, 0xFF02, 0x81);  // a transfer already running is abandoned or restarted
        // The flag changes between the two writes, so the disabled row also shows that the second
        // write leaves no transfer active.
        c->config.serial_enabled = row.serial_enabled ? 1 : 0;
        gb_write8(c, 0xFF02, row.value);
        EXPECT_EQ(gb_read8(c, 0xFF02), row.read);
        EXPECT_EQ(c->serial_active, row.cycles ? 1 : 0);
        EXPECT_EQ(c->serial_cycles_remaining, row.cycles);
    }
}

TEST(IoRegisters, WritesStoreMaskAndReadBack) {
    enum : uint8_t { D = 1, C = 2, K = 4, ALL = D | C | K };  // monochrome, colour mode, compatibility mode
    struct Row {
        uint8_t models;
        uint16_t addr;
        uint8_t value;
        uint8_t read;
        // -1 leaves the bank unchecked, since 0 is a real expectation for VRAM.
        int wram_bank = -1;
        int vram_bank = -1;
    };
    // Reads combine the stored bits with ones for the unused bits: 0x35 in FF0F gives 0x35 | 0xE0
    // = 0xF5. FF70 keeps three bits and turns 0 into 1, so 0x00 reads 0xF9 with bank 1 and 0x0A
    // reads 0xFA with bank 2. It reads 0xF8 after reset, so the 1 is put in by the write, not by
    // the read. Models without the register read 0xFF and keep their bank.
    const Row rows[] = {
        {ALL, 0xFF0F, 0x00, 0xE0}, {ALL, 0xFF0F, 0xFF, 0xFF}, {ALL, 0xFF0F, 0x35, 0xF5},
        {ALL, 0xFF01, 0x42, 0x42}, {ALL, 0xFF03, 0x77, 0x77}, {ALL, 0xFF4C, 0x5A, 0x5A},
        {ALL, 0xFF4E, 0x5B, 0x5B}, {ALL, 0xFF50, 0x01, 0x01}, {ALL, 0xFF57, 0x34, 0x34},
        {ALL, 0xFF71, 0x5C, 0x5C}, {ALL, 0xFF7F, 0x12, 0x12}, {ALL, 0xFF05, 0x30, 0x30},
        {ALL, 0xFF06, 0x20, 0x20}, {ALL, 0xFF07, 0x05, 0x05},
        {C | K, 0xFF76, 0x55, 0x00}, {C | K, 0xFF77, 0x55, 0x00}, {D, 0xFF76, 0x55, 0xFF},
        {D, 0xFF02, 0x81, 0xFF},   {D, 0xFF02, 0x00, 0x7E},   {C | K, 0xFF02, 0x81, 0xFD},
        {C | K, 0xFF02, 0x83, 0xFF}, {C | K, 0xFF02, 0x00, 0x7C},
        {C, 0xFF70, 0x00, 0xF9, 1}, {C, 0xFF70, 0x0A, 0xFA, 2}, {C, 0xFF70, 0xFF, 0xFF, 7},
        {D | K, 0xFF70, 0x03, 0xFF, 1},
        {C, 0xFF4F, 0xFF, 0xFF, -1, 1}, {C, 0xFF4F, 0x00, 0xFE, -1, 0}, {D | K, 0xFF4F, 0x01, 0xFF, -1, 0},
        {C, 0xFF4D, 0x01, 0x7F}, {C, 0xFF4D, 0xFE, 0x7E}, {D | K, 0xFF4D, 0x01, 0xFF},
        {C, 0xFF51, 0x12, 0x12}, {C, 0xFF52, 0xFF, 0xF0}, {C, 0xFF53, 0xFF, 0x1F}, {C, 0xFF54, 0xFF, 0xF0},
        {D | K, 0xFF51, 0x12, 0xFF}, {D | K, 0xFF52, 0x00, 0xFF},
        {C, 0xFF56, 0x00, 0x3E}, {C, 0xFF56, 0xFF, 0x3E}, {D | K, 0xFF56, 0x00, 0xFF},
        {C, 0xFF6C, 0x00, 0xFE}, {C, 0xFF6C, 0x01, 0xFF}, {D | K, 0xFF6C, 0x00, 0xFF},
        {C | K, 0xFF72, 0x5A, 0x5A}, {C | K, 0xFF73, 0xA5, 0xA5}, {D, 0xFF72, 0x5A, 0xFF},
        {C, 0xFF74, 0x5A, 0x5A}, {D | K, 0xFF74, 0x5A, 0xFF},
        {C | K, 0xFF75, 0xFF, 0xFF}, {C | K, 0xFF75, 0x00, 0x8F}, {C | K, 0xFF75, 0x10, 0x9F},
        {D, 0xFF75, 0x00, 0xFF},
    };
    for (const Row& row : rows) {
        for (Model m : kModels) {
            const uint8_t bit = m == Model::dmg ? D : m == Model::cgb ? C : K;
            // Rows that don't name this model are skipped; C | K is 6, so such a row runs on
            // colour and compatibility but not on monochrome.
            if (!(row.models & bit)) continue;
            SCOPED_TRACE(testing::Message() << model_name(m) << " " << std::hex << row.addr << " <- "
                                            << int(row.value));
            BusContext c(m);
            gb_write8(c, row.addr, row.value);
            EXPECT_EQ(gb_read8(c, row.addr), row.read);
            if (row.wram_bank >= 0) EXPECT_EQ(c->wram_bank, row.wram_bank);
            if (row.vram_bank >= 0) EXPECT_EQ(c->vram_bank, row.vram_bank);
        }
    }
}

TEST(IoRegisters, ComputedRegisters) {
    BusContext c(Model::cgb);
    // DIV is the divider's high byte, not the stored byte.
    c->div_counter = 0x1234;
    // The stored byte is made to differ from the counter, so a read taken from it would give 0x00
    // instead of 0x12.
    c->io[0x04] = 0x00;
    EXPECT_EQ(gb_read8(c, 0xFF04), 0x12);
    // KEY1 shows the current speed in bit 7 and the armed switch in bit 0.
    c->cgb_double_speed = 1;
    EXPECT_EQ(gb_read8(c, 0xFF4D), 0xFE);
    gb_write8(c, 0xFF4D, 0x01);
    EXPECT_EQ(gb_read8(c, 0xFF4D), 0xFF);
    // Only the armed bit is stored; the speed bit in the read comes from cgb_double_speed, and the
    // bits between read as 1.
    EXPECT_EQ(c->io[0x4D], 0x01);
    // OPRI lives in the PPU record.
    gb_write8(c, 0xFF6C, 0x00);
    EXPECT_EQ(c->ppu->opri, 0);
    // Setting the field directly checks the other direction: the read must follow the record, not
    // a byte kept from the write.
    c->ppu->opri = 1;
    EXPECT_EQ(gb_read8(c, 0xFF6C), 0xFF);
}

// Lines are active low, for selection as for keys: a clear bit 4 selects directions, a clear bit 5
// buttons. The read is 0xC0, plus the two select bits, plus the AND of the selected groups' low
// nibbles. For P1 = 0x00 with 0xFE and 0xF7 that is 0xE & 0x7 = 0x6, hence 0xC6.
TEST(IoRegisters, JoypadComposition) {
    struct Row {
        uint8_t p1, dpad, buttons, read;
    };
    const Row rows[] = {
        {0x20, 0xFE, 0xFF, 0xEE},  // directions selected, right pressed
        {0x30, 0xF0, 0xF0, 0xFF},  // nothing selected: all released whatever is pressed
        {0x00, 0xFE, 0xF7, 0xC6},  // both groups: right and Start ANDed
        {0x10, 0xFE, 0xF7, 0xD7},  // buttons selected, Start pressed
        {0x10, 0xF0, 0xFF, 0xDF},  // buttons selected, only directions pressed
        {0xFF, 0xF0, 0xF0, 0xFF},
        {0xC0, 0xFF, 0xFF, 0xCF},
    };
    // These globals are shared by the whole process, so keys left pressed here would show up in
    // later tests.
    const uint8_t saved_dpad = g_joypad_dpad, saved_buttons = g_joypad_buttons;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "P1=" << std::hex << int(row.p1));
        BusContext c(Model::cgb);
        gb_write8(c, 0xFF00, row.p1);
        EXPECT_EQ(c->io[0x00], row.p1);  // all eight bits are stored

        g_joypad_dpad = row.dpad;
        g_joypad_buttons = row.buttons;
        EXPECT_EQ(gb_read8(c, 0xFF00), row.read) << "globals";

        // An override replaces the globals entirely, whatever they hold.
        GBJoypadState state{row.dpad, row.buttons};
        c->joypad_override = &state;
        // Every key is now pressed in the globals, so a read that still used them would differ in
        // each row that selects a group.
        g_joypad_dpad = 0xF0;
        g_joypad_buttons = 0xF0;
        EXPECT_EQ(gb_read8(c, 0xFF00), row.read) << "override";
        // state dies before the context does, so the pointer is cleared first.
        c->joypad_override = nullptr;
    }
    g_joypad_dpad = saved_dpad;
    g_joypad_buttons = saved_buttons;
}

TEST(IoRegisters, MissingPpuRecordReadsFFAndDropsWrites) {
    for (Model m : {Model::dmg, Model::cgb}) {
        SCOPED_TRACE(model_name(m));
        BusContext c(m);
        PpuDetached detached(c);
        std::vector<uint8_t> before(c->io, c->io + kIoSize);
        for (uint16_t addr = 0xFF40; addr <= 0xFF6C; ++addr) {
            // Addresses in between, such as FF4F and FF50, are handled without the PPU and would
            // change the bytes compared below.
            if (!is_ppu_register(addr) && addr != 0xFF6C) continue;
            EXPECT_EQ(gb_read8(c, addr), 0xFF) << std::hex << addr;
            // A write to FF46 is stored even without a PPU, so it is held back until the
            // comparison is done.
            if (addr != 0xFF46) gb_write8(c, addr, 0x00);
        }
        EXPECT_EQ(std::vector<uint8_t>(c->io, c->io + kIoSize), before);
        // FF46 still starts a transfer.
        gb_write8(c, 0xFF46, 0xC0);
        EXPECT_EQ(c->io[0x46], 0xC0);
        // No tick follows the write, so the transfer is still waiting to begin, with C0 as the
        // high byte of its source.
        EXPECT_EQ(c->dma.pending, 1);
        EXPECT_EQ(c->dma.source_high, 0xC0);
    }
}

TEST(IoRegisters, MissingApuRecordReadsFFAndDropsWrites) {
    for (Model m : kModels) {
        SCOPED_TRACE(model_name(m));
        BusContext c(m);
        // The rest means nothing with an APU present, so the test stops here if the fixture
        // supplies one.
        ASSERT_EQ(c->apu, nullptr);
        std::vector<uint8_t> before(c->io, c->io + kIoSize);
        for (uint16_t addr = 0xFF10; addr <= 0xFF3F; ++addr) {
            gb_write8(c, addr, 0x00);
            EXPECT_EQ(gb_read8(c, addr), 0xFF) << std::hex << addr;
        }
        EXPECT_EQ(std::vector<uint8_t>(c->io, c->io + kIoSize), before);
        // The PCM registers differ from the sound range: without an APU they read 0x00 wherever
        // they exist, and 0xFF on monochrome, which lacks them.
        const uint8_t pcm = m == Model::dmg ? 0xFF : 0x00;
        EXPECT_EQ(gb_read8(c, 0xFF76), pcm);
        EXPECT_EQ(gb_read8(c, 0xFF77), pcm);
    }
}

}  // namespace
