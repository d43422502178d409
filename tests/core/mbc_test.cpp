// Bank controller registers, ROM bank resolution and the A000-BFFF window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

// ROM shows through 16 KiB windows, so an address in 4000-7FFF reaches image offset bank * kBank +
// (addr - 0x4000). The offset checks below are computed this way.
constexpr size_t kBank = 0x4000;

using Write = std::pair<uint16_t, uint8_t>;

// A context holding an image of `banks` ROM banks (byte 0 of each bank holds its number) and
// `ram_size` bytes of cartridge RAM, in the controller state that a reset leaves.
struct Cart {
    ContextHolder ctx;
    // A nonzero `rom_bytes` overrides `banks` as the image size, which lets a test build an image
    // shorter than one bank. The registers are set by hand: low bank 1, upper bits 0, mode 0, RAM
    // disabled. A test that needs cartridge RAM must therefore enable it first.
    Cart(uint8_t type, size_t banks, size_t ram_size, bool multicart = false, size_t rom_bytes = 0)
        : ctx(nullptr) {
        size_t size = rom_bytes ? rom_bytes : banks * kBank;
        ctx->rom = static_cast<uint8_t*>(std::calloc(1, size));
        ctx->rom_size = size;
        // Looping on the start offset tags a partial bank too, so a 0x200-byte image still gets
        // its tag at byte 0. The tag is one byte and wraps from bank 256 on (bank 0x105 holds
        // 0x05), so on 512-bank images it cannot tell bank 0x105 from bank 5.
        for (size_t b = 0; b * kBank < size; ++b) ctx->rom[b * kBank] = static_cast<uint8_t>(b);
        if (ram_size) ctx->eram = static_cast<uint8_t*>(std::calloc(1, ram_size));
        ctx->eram_size = ram_size;
        ctx->mbc_type = type;
        ctx->mbc1_multicart = multicart ? 1 : 0;
        ctx->ram_enabled = 0;
        ctx->mbc_mode = 0;
        ctx->rom_bank_low = 1;
        ctx->rom_bank_upper = 0;
        ctx->rtc_mode = 0;
        ctx->rtc_reg = 0;
        ctx->rom_bank = 1;
        ctx->ram_bank = 0;
    }
    // Applies the writes in list order, which is part of each case: mode 1 followed by mode 0 puts
    // bank 0 back at 0000-3FFF, while ending on mode 1 leaves the upper bits mapped there.
    void write(const std::vector<Write>& writes) {
        for (auto [addr, value] : writes) gb_mbc_write_register(ctx, addr, value);
    }
};

// One row: the cartridge, the register writes made from the reset state, and the banks both
// windows must then show. `banks` affects the result because a register value beyond the image is
// reduced modulo the bank count.
struct BankCase {
    // Becomes part of the generated test's name, so it must be unique in the suite and free of
    // spaces and punctuation.
    const char* name;
    uint8_t type;
    size_t banks;
    bool multicart;
    std::vector<Write> writes;
    uint16_t bank0;  // bank seen at 0000-3FFF
    uint16_t bank1;  // bank seen at 4000-7FFF
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BankCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each case builds its own Cart in the test body, so register writes cannot leak
// from one row to the next.
class RomBanking : public testing::TestWithParam<BankCase> {};

// Both edges of each window are probed, because a wrong boundary comparison would show at 0x3FFF
// or 0x4000.
TEST_P(RomBanking, RegistersSelectBanks) {
    const BankCase& c = GetParam();
    Cart cart(c.type, c.banks, 0, c.multicart);
    cart.write(c.writes);
    EXPECT_EQ(gb_resolve_rom_bank(cart.ctx, 0x0000), c.bank0);
    EXPECT_EQ(gb_resolve_rom_bank(cart.ctx, 0x3FFF), c.bank0);
    EXPECT_EQ(gb_resolve_rom_bank(cart.ctx, 0x4000), c.bank1);
    EXPECT_EQ(gb_resolve_rom_bank(cart.ctx, 0x7FFF), c.bank1);
    uint64_t offset = 0;
    ASSERT_TRUE(gb_resolve_rom_offset(cart.ctx, 0x4123, &offset));
    // The window base is removed before the bank is added: with bank 5 mapped, 0x4123 gives 5 *
    // 0x4000 + 0x123 = 0x14123.
    EXPECT_EQ(offset, c.bank1 * kBank + 0x123);
    // The four controllers keep `rom_bank` equal to the mapped bank; the other types store the
    // register as written (checked below).
    bool controller = (c.type >= 0x01 && c.type <= 0x03) || c.type == 0x05 || c.type == 0x06 ||
                      (c.type >= 0x0F && c.type <= 0x13) || (c.type >= 0x19 && c.type <= 0x1E);
    // Skipped for the other types, whose register may hold a number that the image does not have.
    if (controller) EXPECT_EQ(cart.ctx->rom_bank, c.bank1);
}

// Type 0x03 with 8 banks: 0x1F with upper bits 1 gives 0x3F, and 63 mod 8 is 7. Multicart shifts
// the upper bits by four, so 2 and 0x13 give 0x20 | 3 = 0x23. There the zero test still sees five
// bits: 0x10 is not zero, so it is not raised to 1 and maps 0x20. Type 0x05 decodes address bit 8,
// so 0x3F00 reaches the ROM register and 0x0000 would not. Type 0x1B maps bank 0 when asked for
// it.
INSTANTIATE_TEST_SUITE_P(
    Controllers, RomBanking,
    testing::Values(
        BankCase{"Mbc1BankZeroMapsOne", 0x01, 64, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"Mbc1LowFiveBits", 0x01, 64, false, {{0x2000, 0xE5}}, 0, 5},
        BankCase{"Mbc1MaskedZeroMapsOne", 0x01, 64, false, {{0x2000, 0x20}}, 0, 1},
        BankCase{"Mbc1UpperBitsMode0", 0x01, 64, false, {{0x4000, 0x01}, {0x2000, 0x00}}, 0, 0x21},
        BankCase{"Mbc1Mode1MapsUpperAtZero", 0x01, 64, false, {{0x4000, 0x01}, {0x2000, 0x00}, {0x6000, 0x01}},
                 0x20, 0x21},
        BankCase{"Mbc1Mode1ThenMode0", 0x01, 64, false, {{0x4000, 0x01}, {0x6000, 0x01}, {0x6000, 0x00}}, 0,
                 0x21},
        BankCase{"Mbc1ModuloBankCount", 0x03, 8, false, {{0x2000, 0x1F}, {0x4000, 0x01}, {0x6000, 0x01}}, 0, 7},
        BankCase{"Mbc1MulticartUpperShiftsByFour", 0x01, 64, true, {{0x4000, 0x02}, {0x2000, 0x13}}, 0, 0x23},
        BankCase{"Mbc1MulticartLowSixteenIsGameBankZero", 0x01, 64, true, {{0x4000, 0x02}, {0x2000, 0x10}}, 0,
                 0x20},
        BankCase{"Mbc1MulticartMode1", 0x01, 64, true, {{0x4000, 0x02}, {0x6000, 0x01}, {0x2000, 0x00}}, 0x20,
                 0x21},
        BankCase{"Mbc2BitEightSelectsRomRegister", 0x05, 16, false, {{0x0100, 0x0A}}, 0, 10},
        BankCase{"Mbc2HighAddressAlsoDecodes", 0x06, 16, false, {{0x3F00, 0x03}, {0x2100, 0xF7}}, 0, 7},
        BankCase{"Mbc2ZeroMapsOne", 0x05, 16, false, {{0x0100, 0x00}}, 0, 1},
        BankCase{"Mbc2IgnoresUpperHalf", 0x05, 16, false, {{0x0100, 0x04}, {0x4100, 0x09}, {0x6100, 0x09}}, 0, 4},
        BankCase{"Mbc3SevenBits", 0x13, 128, false, {{0x2000, 0xFF}}, 0, 0x7F},
        BankCase{"Mbc3ZeroMapsOne", 0x11, 128, false, {{0x2000, 0x80}}, 0, 1},
        BankCase{"Mbc3Modulo", 0x10, 4, false, {{0x2000, 0x06}}, 0, 2},
        BankCase{"Mbc5BankZeroSelectable", 0x1B, 256, false, {{0x2000, 0x00}}, 0, 0},
        BankCase{"Mbc5NinthBit", 0x19, 512, false, {{0x2000, 0x05}, {0x3000, 0x01}}, 0, 0x105},
        BankCase{"Mbc5NinthBitMasked", 0x1E, 512, false, {{0x2000, 0x05}, {0x3FFF, 0xFE}}, 0, 5},
        BankCase{"Mbc5SmallImageModulo", 0x1B, 2, false, {{0x2000, 0x05}}, 0, 1},
        BankCase{"Mbc5IgnoresModeRegister", 0x1B, 256, false, {{0x2FFF, 0x42}, {0x6000, 0x01}}, 0, 0x42},
        BankCase{"NoControllerIgnoresRegister", 0x00, 2, false, {{0x2000, 0x05}}, 0, 1},
        BankCase{"NoControllerSingleBank", 0x08, 1, false, {{0x2000, 0x05}}, 0, 0},
        BankCase{"GenericFiveBits", 0x20, 64, false, {{0x2000, 0xE3}}, 0, 3},
        BankCase{"GenericZeroMapsOne", 0xFF, 64, false, {{0x2000, 0x00}}, 0, 1},
        BankCase{"GenericModulo", 0xFC, 8, false, {{0x2000, 0x0B}}, 0, 3}),
    [](const testing::TestParamInfo<BankCase>& info) { return std::string(info.param.name); });

// Separates the stored register from the mapped bank. Type 0xFC keeps the low five bits, so 0xEB
// is stored as 0x0B, and only resolution applies the modulo: 11 mod 8 is bank 3.
TEST(RomBanking, FixedAndGenericTypesStoreWrittenBank) {
    Cart generic(0xFC, 8, 0);
    generic.write({{0x3FFF, 0xEB}});
    EXPECT_EQ(generic.ctx->rom_bank, 0x0B);
    EXPECT_EQ(gb_resolve_rom_bank(generic.ctx, 0x4000), 3);


    // Without a controller the write is still recorded, with 0 raised to 1, but 4000-7FFF stays on
    // bank 1 whatever the register holds.
    Cart cart(0x00, 2, 0);
    cart.write({{0x2000, 0x05}});
    EXPECT_EQ(cart.ctx->rom_bank, 5);
    EXPECT_EQ(gb_resolve_rom_bank(cart.ctx, 0x4000), 1);
    cart.write({{0x2000, 0x00}});
    EXPECT_EQ(cart.ctx->rom_bank, 1);
    // A value that enables RAM on the controller types has no effect on type 0x00.
    cart.write({{0x0000, 0x0A}});
    EXPECT_EQ(cart.ctx->ram_enabled, 0);
}

// The registers are first moved away from their reset values, so a result of 0 for addresses from
// 0x8000 up cannot be a leftover bank number.
TEST(RomBanking, OutsideRomAndAbsentImageGiveBankZero) {
    for (uint8_t type : {0x00, 0x01, 0x05, 0x10, 0x1B, 0x20}) {
        Cart cart(type, 64, 0);
        cart.write({{0x2000, 0x07}, {0x4000, 0x01}, {0x6000, 0x01}});
        for (uint16_t addr : {0x8000, 0xA000, 0xFFFF}) {
            EXPECT_EQ(gb_resolve_rom_bank(cart.ctx, addr), 0) << int(type) << " " << addr;
            // A sentinel: a failed lookup must leave the caller's offset untouched, so callers
            // have to test the return value before using it.
            uint64_t offset = 77;
            EXPECT_FALSE(gb_resolve_rom_offset(cart.ctx, addr, &offset));
            EXPECT_EQ(offset, 77u);
        }
    }
    EXPECT_EQ(gb_resolve_rom_bank(nullptr, 0x4000), 0);
    uint64_t offset = 0;
    EXPECT_FALSE(gb_resolve_rom_offset(nullptr, 0x0000, &offset));
}

// A 0x200-byte image counts as a single bank, so 4000-7FFF shows bank 0 again. 0x41FF reaches the
// last byte, 0x1FF, while 0x0200 is one past the end: the offset lookup fails and a read gives
// 0xFF instead of running off the buffer.
TEST(RomBanking, ImageShorterThanABankReadsOpenBusPastItsEnd) {
    Cart cart(0x1B, 0, 0, false, 0x200);
    EXPECT_EQ(gb_resolve_rom_bank(cart.ctx, 0x4000), 0);
    uint64_t offset = 0;
    EXPECT_TRUE(gb_resolve_rom_offset(cart.ctx, 0x41FF, &offset));
    EXPECT_EQ(offset, 0x1FFu);
    offset = 9;
    EXPECT_FALSE(gb_resolve_rom_offset(cart.ctx, 0x0200, &offset));
    EXPECT_EQ(offset, 9u);
    EXPECT_EQ(gb_mbc_read_rom(cart.ctx, 0x0200), 0xFF);
    EXPECT_EQ(gb_mbc_read_rom(cart.ctx, 0x7FFF), 0xFF);
}

// Data reads go through the data-mod overlay, which passes image bytes through when no mod is loaded.
TEST(RomBanking, DataReadsSeeTheMappedBank) {
    Cart cart(0x1B, 256, 0);
    cart.write({{0x2000, 0x42}});
    EXPECT_EQ(gb_mbc_read_rom(cart.ctx, 0x0000), 0x00);
    EXPECT_EQ(gb_mbc_read_rom(cart.ctx, 0x4000), 0x42);
    cart.write({{0x2000, 0x00}});
    EXPECT_EQ(gb_mbc_read_rom(cart.ctx, 0x4000), 0x00);
}

// One register write with the enable flag before and after it. Rows where both are equal assert
// that the write was not decoded as an enable at all.
struct EnableCase {
    uint8_t type;
    uint16_t addr;
    uint8_t value;
    uint8_t before;
    uint8_t after;
};

// A low nibble of 0xA enables and another value disables: 0x1A turns RAM on, 0xA0 turns it off.
// For type 0x06 an address with bit 8 set belongs to the ROM register, so 0x0100 changes nothing
// in either direction. For type 0x1B the enable range ends at 0x1FFF.
TEST(RamWindow, EnableLooksAtLowNibbleOnly) {
    const EnableCase cases[] = {
        {0x03, 0x0000, 0x0A, 0, 1}, {0x03, 0x1FFF, 0x1A, 0, 1}, {0x03, 0x0000, 0x0B, 1, 0},
        {0x03, 0x0000, 0xA0, 1, 0}, {0x06, 0x0000, 0xFA, 0, 1}, {0x06, 0x1E00, 0x0B, 1, 0},
        {0x06, 0x0100, 0x0A, 0, 0}, {0x06, 0x0100, 0x00, 1, 1}, {0x10, 0x1000, 0x5A, 0, 1},
        {0x10, 0x0000, 0x00, 1, 0}, {0x1B, 0x0000, 0x1A, 0, 1}, {0x1B, 0x1FFF, 0x0B, 1, 0},
        {0x1B, 0x2000, 0x0A, 0, 0},
    };
    for (const EnableCase& c : cases) {
        Cart cart(c.type, 4, 0x2000);
        cart.ctx->ram_enabled = c.before;
        cart.write({{c.addr, c.value}});
        EXPECT_EQ(cart.ctx->ram_enabled, c.after) << int(c.type) << " " << c.addr << " " << int(c.value);
    }
}

// A disabled window must hide the contents without losing them: the read gives 0xFF although the
// byte is 0x12, and the write is dropped.
TEST(RamWindow, DisabledOrAbsentRamIsOpenBus) {
    Cart disabled(0x1B, 4, 0x8000);
    disabled.ctx->eram[0] = 0x12;
    EXPECT_EQ(gb_mbc_read_ram(disabled.ctx, 0xA000), 0xFF);
    gb_mbc_write_ram(disabled.ctx, 0xA000, 0x34);
    EXPECT_EQ(disabled.ctx->eram[0], 0x12);

    // Here RAM is enabled but its size is 0, so the size check alone has to keep the read and the
    // write away from the buffer.
    Cart absent(0x1B, 4, 0);
    absent.write({{0x0000, 0x0A}});
    EXPECT_EQ(gb_mbc_read_ram(absent.ctx, 0xA000), 0xFF);
    gb_mbc_write_ram(absent.ctx, 0xA000, 0x34);
}

struct RamCase {
    const char* name;
    uint8_t type;
    size_t ram_size;
    std::vector<Write> writes;  // after RAM enable
    uint16_t addr;
    // Signed so that -1 can mark a window address with no RAM behind it. Such a write must be
    // dropped, not wrapped to a lower bank.
    int64_t index;  // cartridge RAM index the window reaches, or -1 for none
};

// The index is bank * 0x2000 + (addr - 0xA000), and it is checked against the RAM size. For type
// 0x1B, 0x13 keeps its low four bits, bank 3, so 0xA123 reaches 0x6123. With 2 KiB of RAM, 0xA7FF
// reaches the last byte and 0xA800 is already outside.
TEST(RamWindow, BanksReachTheirIndexOrNothing) {
    const RamCase cases[] = {
        {"Mbc5Bank3", 0x1B, 0x8000, {{0x4000, 0x13}}, 0xA123, 3 * 0x2000 + 0x123},
        {"Mbc5Bank4PastEnd", 0x1B, 0x8000, {{0x4000, 0x04}}, 0xA000, -1},
        {"Mbc5Bank15PastEnd", 0x1B, 0x8000, {{0x4000, 0x0F}}, 0xBFFF, -1},
        {"Mbc1Mode0IgnoresUpper", 0x03, 0x8000, {{0x4000, 0x02}}, 0xA010, 0x10},
        {"Mbc1Mode1SelectsUpper", 0x03, 0x8000, {{0x4000, 0x02}, {0x6000, 0x01}}, 0xA010, 2 * 0x2000 + 0x10},
        {"Mbc1UpperInMode1Updates", 0x03, 0x8000, {{0x6000, 0x01}, {0x4000, 0x03}}, 0xA000, 3 * 0x2000},
        {"Mbc1BackToMode0", 0x03, 0x8000, {{0x4000, 0x02}, {0x6000, 0x01}, {0x6000, 0x00}}, 0xA010, 0x10},
        {"Mbc1SmallRamMode1Bank1", 0x03, 0x2000, {{0x4000, 0x01}, {0x6000, 0x01}}, 0xA000, -1},
        {"TwoKiBMirrorsNothing", 0x03, 0x800, {}, 0xA800, -1},
        {"TwoKiBInside", 0x03, 0x800, {}, 0xA7FF, 0x7FF},
        {"Mbc3Bank2", 0x13, 0x8000, {{0x4000, 0x02}}, 0xB000, 2 * 0x2000 + 0x1000},
        {"Mbc3BadSelectIgnored", 0x13, 0x8000, {{0x4000, 0x02}, {0x4000, 0x04}}, 0xA000, 2 * 0x2000},
    };
    for (const RamCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cart cart(c.type, 4, c.ram_size);
        cart.write({{0x0000, 0x0A}});
        cart.write(c.writes);
        gb_mbc_write_ram(cart.ctx, c.addr, 0x5A);
        // Comparing the whole RAM, not just the target byte, also catches a write that lands in a
        // second place or in the wrong bank.
        std::vector<uint8_t> expected(c.ram_size, 0);
        if (c.index >= 0) expected[static_cast<size_t>(c.index)] = 0x5A;
        EXPECT_EQ(std::vector<uint8_t>(cart.ctx->eram, cart.ctx->eram + c.ram_size), expected);
        EXPECT_EQ(gb_mbc_read_ram(cart.ctx, c.addr), c.index >= 0 ? 0x5A : 0xFF);
    }
}

// The chip holds 512 half bytes, so the index is the low nine address bits: 0xA200 and 0xBE00 both
// come back to index 0, and 0xBFFF reaches 0x1FF. Storing 0x5C keeps 0x0C, and reads fill the
// upper half with ones, giving 0xFC.
TEST(RamWindow, Mbc2HalfBytesRepeatThroughTheWindow) {
    Cart cart(0x06, 16, 512);
    cart.write({{0x0000, 0x0A}});
    gb_mbc_write_ram(cart.ctx, 0xA000, 0x5C);
    EXPECT_EQ(cart.ctx->eram[0], 0x0C);
    for (uint16_t addr : {0xA000, 0xA200, 0xBE00}) EXPECT_EQ(gb_mbc_read_ram(cart.ctx, addr), 0xFC) << addr;
    gb_mbc_write_ram(cart.ctx, 0xBFFF, 0x03);
    EXPECT_EQ(cart.ctx->eram[0x1FF], 0x03);
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA1FF), 0xF3);
    cart.write({{0x0000, 0x00}});
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA000), 0xFF);
}

// Reads return the latched registers and writes go to the live ones, so the latched and live
// seconds are given different values. Selects 0x08 to 0x0C replace RAM in the window with a clock
// register.
TEST(RamWindow, Mbc3SelectsClockRegisters) {
    Cart cart(0x10, 4, 0x8000);
    cart.ctx->eram[2 * 0x2000] = 0x77;
    cart.ctx->rtc.latched_s = 33;
    cart.ctx->rtc.latched_dh = 0xC1;
    cart.ctx->rtc.s = 10;
    cart.write({{0x0000, 0x0A}, {0x4000, 0x08}});
    EXPECT_EQ(cart.ctx->rtc_mode, 1);
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA000), 33);
    gb_mbc_write_ram(cart.ctx, 0xBFFF, 20);
    EXPECT_EQ(cart.ctx->rtc.s, 20);
    EXPECT_EQ(cart.ctx->rtc.latched_s, 33);
    // With the clock selected, the write must not fall through to cartridge RAM.
    EXPECT_EQ(cart.ctx->eram[0], 0);

    // A select that is neither a RAM bank nor a clock register is ignored, so the previous
    // selection stays in force.
    cart.write({{0x4000, 0x04}});
    EXPECT_EQ(cart.ctx->rtc_mode, 1);
    EXPECT_EQ(cart.ctx->rtc_reg, 0x08);
    cart.write({{0x4000, 0x0C}});
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA000), 0xC1);
    // Selecting a RAM bank leaves clock mode, and the window shows byte 0 of bank 2 again.
    cart.write({{0x4000, 0x02}});
    EXPECT_EQ(cart.ctx->rtc_mode, 0);
    EXPECT_EQ(cart.ctx->ram_bank, 2);
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA000), 0x77);

    // Disabling hides the clock registers as well.
    cart.write({{0x4000, 0x08}, {0x0000, 0x00}});
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA000), 0xFF);
    gb_mbc_write_ram(cart.ctx, 0xA000, 5);
    EXPECT_EQ(cart.ctx->rtc.s, 20);
}

// Writing 0 and then 1 anywhere in 6000-7FFF copies the live registers to the latched ones; the
// two addresses used are the ends of that range.
TEST(RamWindow, Mbc3LatchRegisterDrivesTheClockLatch) {
    Cart cart(0x10, 4, 0x2000);
    cart.ctx->rtc.s = 42;
    cart.write({{0x6000, 0x00}, {0x7FFF, 0x01}});
    EXPECT_EQ(cart.ctx->rtc.latched_s, 42);
}

// The window tests `rtc_mode` and not the controller type, so state set by hand on a type 0x1B
// cartridge is enough to reach the clock registers.
TEST(RamWindow, ClockPathTakenWhileSelectedWhateverTheController) {
    Cart cart(0x1B, 4, 0x8000);
    cart.ctx->ram_enabled = 1;
    cart.ctx->rtc_mode = 1;
    cart.ctx->rtc_reg = 0x08;
    cart.ctx->rtc.latched_s = 9;
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA000), 9);
    // 0x0D is one past the last clock register: it reads as open bus, and the write is dropped,
    // not passed on to cartridge RAM.
    cart.ctx->rtc_reg = 0x0D;
    EXPECT_EQ(gb_mbc_read_ram(cart.ctx, 0xA000), 0xFF);
    gb_mbc_write_ram(cart.ctx, 0xA000, 1);
    EXPECT_EQ(cart.ctx->eram[0], 0);
}

}  // namespace
