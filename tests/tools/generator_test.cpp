// The generator: the configuration template from the header, reading the image, and rewriting only
// what changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tools/generator/config_writer.h"
#include "tools/generator/decoder.h"
#include "tools/generator/emitter.h"
#include "tools/generator/generator.h"
#include "tools/generator/layout.h"
#include "tools/generator/rom_image.h"

namespace fs = std::filesystem;
using namespace ossivane_gen;

namespace {

constexpr size_t kMiB = 1024 * 1024;

RomImage image_of(std::vector<uint8_t> bytes) { return RomImage{std::move(bytes)}; }

// Truncates, so a second call replaces the file whole: the refusal test swaps a 0x8000-byte image
// for one of 0x100 bytes this way.
void write_file(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fresh directory under the system's temporary folder, removed at the end of the test.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() /
               ("ossivane_gen_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // With the error_code overload a failed removal is dropped instead of thrown, as an
        // exception leaving a destructor would end the program.
        fs::remove_all(path, ec);
    }
};

}  // namespace

TEST(GeneratorTemplate, BuiltInCartridgeHeaderGivesTheExactTemplate) {
    // Colour-only, MBC5 with RAM and battery, 4 MiB, 32 KiB of RAM.
    const RomImage image = image_of(test_rom(4 * kMiB, 0x1B, 0x07, 0x03, "OSSIVANE", 0xC0));
    const GBConfig config = derive_config_template(image);
    // The comparison covers the whole struct, padding included, so the template has to be cleared
    // before its fields are set. The array takes its size from GBConfig: a struct that grows is
    // expected to hold zeros past the bytes listed here, and one that shrinks no longer compiles.
    uint8_t expected[sizeof(GBConfig)] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00,
                                          0x01, 0x01, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(&config, expected, sizeof(expected)), 0);
}

// rom_file_machine in the ROM harness derives these same fields with the same rules, so a change
// to the expected values here has to be made there as well.
TEST(GeneratorTemplate, ModelAndColourFlagsFollowTheHeader) {
    struct Row {
        uint8_t cgb_flag;
        uint32_t model;
        uint8_t capable;
        uint8_t only;
    };
    const Row rows[] = {
        {0x00, 0, 0, 0},  // monochrome cartridge
        {0x80, 1, 1, 0},  // colour-capable
        {0xC0, 1, 1, 1},  // colour-only
    };
    for (const Row& row : rows) {
        const GBConfig config = derive_config_template(image_of(test_rom(0x8000, 0x00, 0x00, 0x00, "T", row.cgb_flag)));
        // The cast makes the flag print as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(config.model, row.model) << int(row.cgb_flag);
        EXPECT_EQ(config.rom_cgb_capable, row.capable) << int(row.cgb_flag);
        EXPECT_EQ(config.rom_cgb_only, row.only) << int(row.cgb_flag);
        EXPECT_EQ(config.audio_enabled, 1);
        EXPECT_EQ(config.serial_enabled, 1);
        EXPECT_EQ(config.reserved_u32, 100u);
    }
}

TEST(GeneratorImage, MissingEmptyAndShortImagesAreRefused) {
    TempDir dir;
    struct Row {
        const char* name;
        long size;  // -1: no file at all
        bool accepted;
        const char* reason;
    };
    // The last two rows stand on either side of the limit: 0x14F is 335 bytes, one short of the
    // header's end, and 0x150 is just enough. The accepted row's empty reason is found in whatever
    // error holds, so that check decides nothing there.
    const Row rows[] = {
        {"missing.gb", -1, false, "no ROM image there"},
        {"empty.gb", 0, false, "the ROM image is empty"},
        {"short.gb", 0x14F, false, "the ROM image is too short (335 bytes"},
        {"header_only.gb", 0x150, true, ""},
    };
    for (const Row& row : rows) {
        const fs::path path = dir.path / row.name;
        if (row.size >= 0) write_file(path, std::vector<uint8_t>(static_cast<size_t>(row.size), 0));
        RomImage image;
        std::string error;
        EXPECT_EQ(read_rom_image(path.string(), &image, &error), row.accepted) << row.name;
        EXPECT_NE(error.find(row.reason), std::string::npos) << row.name << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << row.name;
        if (row.accepted) EXPECT_EQ(image.bytes.size(), static_cast<size_t>(row.size));
    }
    RomImage image;
    std::string error;
    EXPECT_FALSE(read_rom_image(dir.path.string(), &image, &error)) << "a directory is no image";
}

TEST(GeneratorLayer, RerunsRewriteOnlyTheFilesWhoseContentChanged) {
    TempDir dir;
    const fs::path rom = dir.path / "game.gb";
    const fs::path out = dir.path / "generated" / "game";
    std::vector<uint8_t> bytes = test_rom(0x8000, 0x00, 0x00, 0x00, "GAME", 0x80);
    write_file(rom, bytes);
    std::string error;
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;

    // A 32 KiB image gets two shards by default, hence shard_000 and shard_001. last_write_time
    // throws for a missing file, so ageing the list also proves that the first run wrote these
    // names.
    const std::vector<std::string> names = {"config.cpp", "dispatch.cpp", "pages.h", "pages.cpp", "pages_0.cpp",
                                            "rom.bin", "rom_image.S", "manifest.tsv", "shard_000.cpp",
                                            "shard_001.cpp"};
    // A file that still carries this time was not written. The check holds for one run of the
    // generator, so age_all has to come directly before each write_layer that is to be judged.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    auto rewritten = [&]() {
        std::map<std::string, bool> changed;
        for (const std::string& name : names) changed[name] = fs::last_write_time(out / name) != old_time;
        return changed;
    };
    auto age_all = [&]() {
        for (const std::string& name : names) fs::last_write_time(out / name, old_time);
    };

    age_all();
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    for (const auto& [name, changed] : rewritten()) EXPECT_FALSE(changed) << name << " rewritten unchanged";

    // A code byte changes only the embedded image; the colour flag also changes the template.
    bytes[0x200] = 0x76;
    write_file(rom, bytes);
    age_all();
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    std::map<std::string, bool> changed = rewritten();
    EXPECT_TRUE(changed["rom.bin"]);
    EXPECT_FALSE(changed["config.cpp"]);
    EXPECT_FALSE(changed["rom_image.S"]);
    EXPECT_EQ(read_file(out / "rom.bin"), std::string(bytes.begin(), bytes.end()));

    // Built afresh, so the byte changed at 0x200 is back to its old value and the difference from
    // the first image lies in the header. Going from 0x80 to 0xC0 turns rom_cgb_only from 0 to 1
    // and leaves the model at 1, which is enough to change config.cpp.
    bytes = test_rom(0x8000, 0x00, 0x00, 0x00, "GAME", 0xC0);
    write_file(rom, bytes);
    age_all();
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    changed = rewritten();
    EXPECT_TRUE(changed["config.cpp"]);
    EXPECT_FALSE(changed["dispatch.cpp"]);
    EXPECT_FALSE(changed["pages.cpp"]);
}

// The second image is refused for its size, and both the template and the embedded image must read
// as before. write_layer therefore has to check its input before it touches the output folder.
TEST(GeneratorLayer, RefusedImageLeavesTheExistingLayerAlone) {
    TempDir dir;
    const fs::path rom = dir.path / "game.gb";
    const fs::path out = dir.path / "out";
    write_file(rom, test_rom(0x8000, 0x00, 0x00, 0x00, "GAME"));
    std::string error;
    ASSERT_TRUE(write_layer(rom.string(), out.string(), &error)) << error;
    const std::string config = read_file(out / "config.cpp");
    const std::string image = read_file(out / "rom.bin");

    write_file(rom, std::vector<uint8_t>(0x100, 0));  // truncated in the header
    EXPECT_FALSE(write_layer(rom.string(), out.string(), &error));
    EXPECT_NE(error.find("too short"), std::string::npos) << error;
    EXPECT_EQ(read_file(out / "config.cpp"), config);
    EXPECT_EQ(read_file(out / "rom.bin"), image);
}

TEST(GeneratorLayer, UnwritableOutputIsReported) {
    TempDir dir;
    const fs::path rom = dir.path / "game.gb";
    write_file(rom, test_rom(0x8000, 0x00, 0x00, 0x00, "GAME"));
    // A regular file in the middle of the path stops the directory from being made whatever rights
    // the user has; a read-only folder would not stop root.
    const fs::path blocker = dir.path / "file";
    write_file(blocker, {1});
    std::string error;
    EXPECT_FALSE(write_layer(rom.string(), (blocker / "out").string(), &error));
    EXPECT_NE(error.find("cannot create the output directory"), std::string::npos) << error;
}

namespace {

// A 32 KiB MBC1 image whose entry point jumps to 0x0150, with the given code placed at addresses.
std::vector<uint8_t> code_image(std::initializer_list<std::pair<size_t, std::vector<uint8_t>>> code,
                                size_t size = 0x8000) {
    std::vector<uint8_t> bytes = test_rom(size, 0x01, size > 0x8000 ? 0x01 : 0x00, 0x00, "CODE");
    const uint8_t jump[] = {0x00, 0xC3, 0x50, 0x01};
    std::memcpy(&bytes[0x100], jump, sizeof(jump));
    // The keys are offsets into the file, which equal the addresses for banks 0 and 1 alone.
    // Nothing checks the bounds, so a part has to fit: three bytes at 0x7FFD just reach the end of
    // a 0x8000-byte image. Parts are copied after the entry jump and in order, so a later one wins
    // where they overlap.
    for (const auto& [at, part] : code) std::memcpy(&bytes[at], part.data(), part.size());
    return bytes;
}

constexpr uint8_t kLoop[] = {0x18, 0xFE};  // JR -2 ends every run of the images below

Program decode(const std::vector<uint8_t>& bytes, const std::string& side_text = "") {
    SideFile side;
    std::string error;
    EXPECT_TRUE(parse_side_file(side_text, "side", &side, &error)) << error;
    return decode_program(image_of(bytes), side);
}

bool decoded(const Program& p, uint16_t bank, uint16_t addr) {
    // The count comes first, so a bank without decoded code gives false instead of an exception
    // from at. The address must be where an instruction starts.
    return p.banks.count(bank) && p.banks.at(bank).code.count(addr);
}

}  // namespace

// A JP at 3FFE needs the bytes 3FFE to 4000, and the last of them belongs to whichever bank is
// mapped in the window. Nothing in bank 0 leads to bank 1 here, so the side file's entry 1:4000
// makes the decoder look there.
TEST(GeneratorDecoder, RunsEndBeforeAnInstructionThatCrossesTheEndOfItsBank) {
    // Bank 0 jumps to 3FFD: NOP, then JP nn at 3FFE would cross into 4000. Bank 1 the same at 7FFD.
    const Program p = decode(code_image({{0x150, {0xC3, 0xFD, 0x3F}},
                                         {0x3FFD, {0x00, 0xC3}},
                                         {0x4000, {0xC3, 0xFD, 0x7F}},
                                         {0x7FFD, {0x00, 0xC3, 0x00}}}),
                             "1:4000\n");
    EXPECT_TRUE(decoded(p, 0, 0x3FFD));
    EXPECT_FALSE(decoded(p, 0, 0x3FFE));
    EXPECT_TRUE(decoded(p, 1, 0x7FFD));
    EXPECT_FALSE(decoded(p, 1, 0x7FFE));
    const BankCode hram = decode_hram_routine();
    const Layout layout = build_layout(p, &hram, 2);
    // The NOP at 3FFD is decoded but the address after it is not, so there is no generated code to
    // go on to and the run has to leave through gb_dispatch.
    EXPECT_EQ(continuation_to_next(layout, {0, 0x3FFD}).form, Form::Dispatch);
    EXPECT_EQ(continuation_to_next(layout, {1, 0x7FFD}).form, Form::Dispatch);
}

TEST(GeneratorDecoder, WindowTargetsOfBankZeroFollowTheSideFile) {
    // CALL 4000 from bank 0 in a 64 KiB image with banks 1 to 3.
    const std::vector<uint8_t> bytes = code_image({{0x150, {0xCD, 0x00, 0x40, kLoop[0], kLoop[1]}}}, 0x10000);
    struct Row {
        const char* side;
        std::set<uint16_t> banks;  // decoded at 4000
        Form call;
    };
    // Naming bank 2 narrows what is decoded but does not say which bank is mapped when the CALL
    // runs, so it still goes through the dispatcher. Settling bank 3 says both, which allows the
    // direct jump.
    const Row rows[] = {
        {"", {1, 2, 3}, Form::Dispatch},               // no side file: every switchable bank
        {"2:4000\n", {2}, Form::Dispatch},             // only the banks that the side file names
        {"settle 3\n", {3}, Form::Tail},               // a settled bank is jumped to directly
    };
    for (const Row& row : rows) {
        const Program p = decode(bytes, row.side);
        std::set<uint16_t> banks;
        for (uint16_t bank = 1; bank < 4; ++bank)
            if (decoded(p, bank, 0x4000)) banks.insert(bank);
        EXPECT_EQ(banks, row.banks) << row.side;
        const Layout layout = build_layout(p, nullptr, 2);
        EXPECT_EQ(continuation_to(layout, {0, 0x150}, 0x4000).form, row.call) << row.side;
    }
}

TEST(GeneratorDecoder, KnownWritesToTheBankControllerEndTheRunOfASwitchableBank) {
    struct Row {
        const char* what;
        std::vector<uint8_t> code;  // at 4000 of bank 1 (and at 0150 of bank 0 for the last row)
        uint16_t write_at;
        bool ends;
    };
    // write_at is 4000 plus the lengths of the instructions before the write: LD A,n takes two
    // bytes, so the write is at 4002, and LD HL,nn takes three, so it is at 4003. A run ends where
    // the address is known and lies in ROM; C000 is RAM. After POP HL the address is no longer
    // known, so that run goes on.
    const Row rows[] = {
        {"LD (2000),A", {0x3E, 0x02, 0xEA, 0x00, 0x20, 0x00}, 0x4002, true},
        {"LD (C000),A", {0x3E, 0x02, 0xEA, 0x00, 0xC0, 0x00}, 0x4002, false},
        {"LD HL,2100; LD (HL),A", {0x21, 0x00, 0x21, 0x77, 0x00}, 0x4003, true},
        {"LD H,21; LD L,00; LD (HL),A", {0x26, 0x21, 0x2E, 0x00, 0x77, 0x00}, 0x4004, true},
        {"LD HL,C000; LD (HL),A", {0x21, 0x00, 0xC0, 0x77, 0x00}, 0x4003, false},
        {"LD BC,3000; LD (BC),A", {0x01, 0x00, 0x30, 0x02, 0x00}, 0x4003, true},
        {"LD HL,2100; POP HL; LD (HL),A", {0x21, 0x00, 0x21, 0xE1, 0x77, 0x00}, 0x4004, false},
        {"LD (nn),SP at 2000", {0x08, 0x00, 0x20, 0x00}, 0x4000, true},
    };
    for (const Row& row : rows) {
        // Each row's code has a NOP after the write, so a decoded instruction follows it and the
        // continuation depends on the write alone. The loop then stops the decoder from running
        // on.
        std::vector<uint8_t> code = row.code;
        code.insert(code.end(), std::begin(kLoop), std::end(kLoop));
        const Program p = decode(code_image({{0x4000, code}}), "1:4000\n");
        ASSERT_TRUE(decoded(p, 1, row.write_at)) << row.what;
        EXPECT_EQ(p.banks.at(1).code.at(row.write_at).writes_bank_controller, row.ends) << row.what;
        const Layout layout = build_layout(p, nullptr, 2);
        const Form next = continuation_to_next(layout, {1, row.write_at}).form;
        // The flag and the layout have to agree: a write that ends the run returns to the
        // dispatcher, because the next byte may then come from another bank.
        EXPECT_EQ(next == Form::Dispatch, row.ends) << row.what;
    }
    // Bank-0 code stays mapped whatever it writes: its run goes on.
    const Program p = decode(code_image({{0x150, {0xEA, 0x00, 0x20, 0x00, kLoop[0], kLoop[1]}}}));
    EXPECT_FALSE(p.banks.at(0).code.at(0x150).writes_bank_controller);
}

TEST(GeneratorSideFile, EntriesSettledBanksAndMalformedLines) {
    SideFile side;
    std::string error;
    // One text covers what the parser has to accept: a comment, an empty line, spaces around an
    // entry, a carriage return, lower-case digits and a settled bank, which does not count as an
    // entry.
    ASSERT_TRUE(parse_side_file("# trace\n0:0150\n\n  5:4abc \r\nsettle 1\n", "t", &side, &error)) << error;
    EXPECT_EQ(side.entries, (std::set<std::pair<uint16_t, uint16_t>>{{0, 0x150}, {5, 0x4ABC}}));
    EXPECT_EQ(side.settled_banks, std::set<uint16_t>{1});
    const char* bad[] = {"0150", "x:0150", "0:zz", "0:10000", "settle", "settle 0", "settle one", "1:4000 junk"};
    for (const char* line : bad) {
        SideFile ignored;
        error.clear();
        EXPECT_FALSE(parse_side_file(std::string("0:0100\n") + line + "\n", "t", &ignored, &error)) << line;
        EXPECT_EQ(error.rfind("t:2: ", 0), 0u) << line << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << line;
    }
}

TEST(GeneratorLayout, NamesKindsAndContinuations) {
    // 0150: CALL 0160; JR -2.  0160: LD A,1; JR Z,-4 (a loop); CALL Z,0170; RET.  0170: RET.
    const Program p = decode(code_image({{0x150, {0xCD, 0x60, 0x01, 0x18, 0xFE}},
                                         {0x160, {0x3E, 0x01, 0x28, 0xFC, 0xCC, 0x70, 0x01, 0xC9}},
                                         {0x170, {0xC9}}}));
    const BankCode hram = decode_hram_routine();
    const Layout layout = build_layout(p, &hram, 2);
    EXPECT_EQ(entry_function_name(0, 0x0038), "rst_38");
    EXPECT_EQ(entry_function_name(0, 0x0048), "int_lcd_stat");
    EXPECT_EQ(entry_function_name(0, 0x0100), "gb_main");
    EXPECT_EQ(entry_function_name(0, 0x1234), "func_1234");
    EXPECT_EQ(entry_function_name(0x2A, 0x4567), "func_2a_4567");
    EXPECT_EQ(body_name(0x2A, 0x4567), "body_2a_4567");

    auto function_at = [&](uint16_t bank, uint16_t addr) -> const Function& {
        return layout.functions[layout.function_of.at({bank, addr})];
    };
    EXPECT_EQ(function_at(0, 0x170).kind, FunctionKind::RetEntry);
    EXPECT_EQ(function_at(0, 0x170).name, "func_0170");
    const Function& hram_fn = function_at(kHramBank, 0xFF80);
    EXPECT_EQ(hram_fn.name, "func_ff80");
    EXPECT_EQ(hram_fn.kind, FunctionKind::Standalone);
    // The start address of each instruction: the steps of 2, 2, 2, 1 and 2 are the instruction
    // lengths. The jump at FF87 goes back to FF86, which makes the local loop tested below.
    EXPECT_EQ(hram_fn.addresses, (std::vector<uint16_t>{0xFF80, 0xFF82, 0xFF84, 0xFF86, 0xFF87, 0xFF89}));
    // A CALL goes to its callee's entry (a RET entry too); a loop stays in its function.
    EXPECT_EQ(continuation_to(layout, {0, 0x150}, 0x160).form, Form::Tail);
    EXPECT_EQ(continuation_to(layout, {0, 0x150}, 0x160).entry, "func_0160");
    EXPECT_EQ(continuation_to(layout, {0, 0x162}, 0x160).form, Form::Local);
    EXPECT_EQ(continuation_to(layout, {0, 0x164}, 0x170).form, Form::Tail);
    EXPECT_EQ(continuation_to(layout, {kHramBank, 0xFF87}, 0xFF86).form, Form::Local);
    // Targets outside the ROM are left to gb_dispatch.
    EXPECT_EQ(continuation_to(layout, {0, 0x150}, 0xC000).form, Form::Dispatch);
    // Every boundary routes to an entry function of the function that holds it.
    for (const auto& [at, id] : layout.function_of) {
        // route names the entry through which gb_dispatch reaches an address. That name has to
        // belong to one of the stubs of the function that holds the address, or the dispatcher
        // would enter the wrong function.
        const std::string entry = layout.route(at);
        bool leads_in = false;
        for (uint16_t stub : layout.functions[id].stubs) leads_in |= layout.entry_name.at({at.first, stub}) == entry;
        EXPECT_TRUE(leads_in) << at.first << ":" << at.second;
    }
}

TEST(GeneratorLayout, ShardsAreAFixedSetThatHoldsEveryFunctionOnce) {
    // A NOP run through all of bank 0 is longer than one function may be.
    std::vector<uint8_t> bytes = code_image({});
    // The loop takes the last two bytes of bank 0, so the run does not cross into the window. From
    // 0150 to 3FFD that makes 0x3FFE - 0x150 = 16046 NOPs, which the layout has to split.
    bytes[0x3FFE] = kLoop[0];
    bytes[0x3FFF] = kLoop[1];
    for (int shards : {1, 3, 7}) {
        GeneratorOptions options;
        options.shards = shards;
        const std::vector<GeneratedFile> files = generate_layer(image_of(bytes), options);
        std::set<std::string> names;
        for (const GeneratedFile& f : files) names.insert(f.name);
        // The names 0 to shards - 1 must all be there, whether or not a shard received a function,
        // and the next number must not.
        for (int s = 0; s < shards; ++s) EXPECT_TRUE(names.count(shard_file_name(s))) << shards;
        EXPECT_FALSE(names.count(shard_file_name(shards))) << shards;
        const Program p = decode(bytes);
        const BankCode hram = decode_hram_routine();
        const Layout layout = build_layout(p, &hram, shards);
        size_t boundaries = 0;
        for (const Function& f : layout.functions) {
            EXPECT_LE(f.addresses.size(), kMaxFunctionInstructions);
            EXPECT_LT(f.shard, shards);
            boundaries += f.addresses.size();
        }
        // function_of holds each boundary once. An address that sat in two functions would make
        // the sum larger than the map, and one missing from its function would make it smaller.
        EXPECT_EQ(boundaries, layout.function_of.size());
    }
    // The first two match one shard for each 16 KiB bank: 0x8000 / 0x4000 = 2 and 0x40000 / 0x4000
    // = 16. An image of 4 MiB has 256 banks and gets kMaxShards.
    EXPECT_EQ(shards_for_image_size(0x8000), 2);
    EXPECT_EQ(shards_for_image_size(0x40000), 16);
    EXPECT_EQ(shards_for_image_size(4 * kMiB), kMaxShards);
}

TEST(GeneratorLayer, MalformedSideFileIsRefusedAndNothingIsWritten) {
    TempDir dir;
    const fs::path rom = dir.path / "game.gb";
    const fs::path side = dir.path / "game.entries";
    const fs::path out = dir.path / "out";
    write_file(rom, test_rom(0x8000, 0x00, 0x00, 0x00, "GAME"));
    const std::string text = "0:0150\nbank one\n";
    write_file(side, std::vector<uint8_t>(text.begin(), text.end()));
    GeneratorOptions options;
    options.side_file = side.string();
    std::string error;
    EXPECT_FALSE(write_layer(rom.string(), out.string(), options, &error));
    EXPECT_NE(error.find("game.entries:2: expected an entry"), std::string::npos) << error;
    // Not even the folder may exist, so the side file has to be parsed before the output directory
    // is created.
    EXPECT_FALSE(fs::exists(out));
}
