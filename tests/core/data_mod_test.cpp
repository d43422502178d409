/*
 * Feeds hand-built mod artifacts to quon_data_mod_load_file and checks the status, the entry count
 * and the bytes read back. Artifact holds the fields, encode turns them into file bytes, and the
 * fixture's load writes these to a temporary directory and loads them into ctx_. An artifact
 * carries the SHA-256 of its image and the source bytes of its entries, so rom_ and the context's
 * ROM have to be the same for a load to succeed. The last test follows a mod through the bus and
 * the bank controller.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/data_mod.h"
#include "tests/support/fixtures.h"

namespace {

constexpr size_t kRomSize = 0x8000;

std::vector<uint8_t> rom_image(size_t size) {
    std::vector<uint8_t> rom(size);
    // The i >> 8 term keeps 256-byte pages from being equal: offset 0 holds 05 and offset 0x100
    // holds 06.
    for (size_t i = 0; i < size; ++i) rom[i] = static_cast<uint8_t>(i * 13 + (i >> 8) + 5);
    return rom;
}

// Gives the context its own malloc'd copy of the image, as the loader would.
void install_rom(GBContext* ctx, const std::vector<uint8_t>& rom) {
    // Frees the previous image first, so a test can install a second one; free accepts null.
    std::free(ctx->rom);
    ctx->rom = static_cast<uint8_t*>(std::malloc(rom.size()));
    std::memcpy(ctx->rom, rom.data(), rom.size());
    ctx->rom_size = rom.size();
}

// An entry of length n takes 8 + 2n bytes in the file: offset, length, n source bytes and n
// replacement bytes.
struct Entry {
    uint32_t offset;
    uint32_t length;
    uint8_t fill;  // replacement bytes are fill, fill+1, ...
};

// Artifact fields, defaulting to a valid artifact for the given image.
struct Artifact {
    char magic[8];
    uint32_t abi_version = 1;
    // The sum of the fields in file order: 8 + 4 + 4 + 8 + 32 + 32 + 4 = 92.
    uint32_t header_size = 92;
    uint64_t rom_size;
    uint8_t rom_sha256[32];
    uint8_t opaque[32];
    std::vector<Entry> entries;
    int64_t entry_count = -1;  // -1: entries.size()

    Artifact(const std::vector<uint8_t>& rom, std::vector<Entry> list) : rom_size(rom.size()), entries(std::move(list)) {
        // Copies eight bytes to include the string's closing zero, which the loader checks as
        // well.
        std::memcpy(magic, "GBDMOD1", 8);
        quon_sha256(rom.data(), rom.size(), rom_sha256);
        // A recognisable run, C0 to DF, that ReadsThroughTheMod looks for in the loaded mod.
        for (int i = 0; i < 32; ++i) opaque[i] = static_cast<uint8_t>(0xC0 + i);
    }
};

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    // Lowest byte first: 0x8000 in four bytes becomes 00 80 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Source bytes come from the image where the entry lies inside it, zeros elsewhere.
std::vector<uint8_t> encode(const Artifact& a, const std::vector<uint8_t>& rom) {
    std::vector<uint8_t> out(a.magic, a.magic + 8);
    put_le(out, a.abi_version, 4);
    put_le(out, a.header_size, 4);
    put_le(out, a.rom_size, 8);
    out.insert(out.end(), a.rom_sha256, a.rom_sha256 + 32);
    out.insert(out.end(), a.opaque, a.opaque + 32);
    // An explicit entry_count lets a row claim more entries than the file holds.
    put_le(out, a.entry_count < 0 ? a.entries.size() : static_cast<uint64_t>(a.entry_count), 4);
    for (const Entry& e : a.entries) {
        put_le(out, e.offset, 4);
        put_le(out, e.length, 4);
        for (uint64_t i = 0; i < e.length; ++i) {
            // Widened to 64 bits so that an offset near the 32-bit limit does not wrap back into
            // the image.
            uint64_t at = uint64_t{e.offset} + i;
            out.push_back(at < rom.size() ? rom[at] : 0);
        }
        for (uint64_t i = 0; i < e.length; ++i) out.push_back(static_cast<uint8_t>(e.fill + i));
    }
    return out;
}

class DataMod : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/ossivane-datamod-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        config_ = test_config(1);
        ctx_ = gb_context_create(&config_);
        ASSERT_NE(ctx_, nullptr);
        rom_ = rom_image(kRomSize);
        install_rom(ctx_, rom_);
    }
    void TearDown() override {
        // After an early failure in SetUp the pointer is still null, which gb_context_destroy
        // accepts.
        gb_context_destroy(ctx_);
        std::filesystem::remove_all(dir_);
    }

    std::string write(const std::vector<uint8_t>& bytes) {
        // The counter gives each load its own file, so a row does not read one left by an earlier
        // row.
        std::string path = dir_ + "/mod" + std::to_string(files_++) + ".gbdmod";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the loader opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    int load(const std::vector<uint8_t>& bytes) { return quon_data_mod_load_file(ctx_, write(bytes).c_str()); }
    int load(const Artifact& a) { return load(encode(a, rom_)); }
    // A failed ASSERT returns from this helper only; the calling test carries on.
    void load_valid_mod() { ASSERT_EQ(load(Artifact(rom_, {{0x200, 4, 0x90}})), 0); }

    std::string dir_;
    int files_ = 0;
    GBConfig config_;
    GBContext* ctx_ = nullptr;
    std::vector<uint8_t> rom_;
};

TEST_F(DataMod, EveryStatusAndFailuresDropThePreviousMod) {
    const uint32_t last = kRomSize - 1;
    using HeaderEdit = std::function<void(Artifact&)>;
    using ByteEdit = std::function<void(std::vector<uint8_t>&)>;
    // header edits the fields before encoding and bytes edits the encoded file. An empty function
    // means no edit.
    struct Row { const char* name; std::vector<Entry> entries; HeaderEdit header; ByteEdit bytes; int expected; };
    // The entry with the maximum offset and length is appended as eight raw FF bytes, because
    // encode would write 4 GiB twice for that length. In the later rows 92 + 8 is where the first
    // entry's source bytes begin, after the header, the offset and the length.
    const Row rows[] = {
        {"one byte at the last offset", {{last, 1, 0x12}}, {}, {}, 0},
        {"one byte past the image", {{last + 1, 1, 0x12}}, {}, {}, 3},
        {"range running past the end", {{last, 2, 0x12}}, {}, {}, 3},
        {"offset and length at their maximum",
         {},
         [](Artifact& a) { a.entry_count = 1; },
         [](auto& bytes) { bytes.insert(bytes.end(), 8, 0xFF); },
         3},
        {"adjacent entries", {{0x100, 4, 1}, {0x104, 4, 2}}, {}, {}, 0},
        {"overlap by one byte", {{0x100, 4, 1}, {0x103, 4, 2}}, {}, {}, 3},
        {"descending order", {{0x200, 1, 1}, {0x100, 1, 2}}, {}, {}, 3},
        {"empty entry", {{0x100, 0, 1}}, {}, {}, 3},
        {"entry count 0", {}, {}, {}, 3},
        {"entry count 4097", {{0x100, 1, 1}}, [](Artifact& a) { a.entry_count = 4097; }, {}, 3},
        {"entry count above the entries", {{0x100, 1, 1}}, [](Artifact& a) { a.entry_count = 2; }, {}, 3},
        {"trailing byte", {{0x100, 1, 1}}, {}, [](auto& bytes) { bytes.push_back(0); }, 3},
        {"last byte missing", {{0x100, 2, 1}}, {}, [](auto& bytes) { bytes.pop_back(); }, 3},
        {"cut inside the source bytes", {{0x100, 8, 1}}, {}, [](auto& bytes) { bytes.resize(92 + 8 + 3); }, 3},
        {"truncated header", {{0x100, 1, 1}}, {}, [](auto& bytes) { bytes.resize(91); }, 3},
        {"empty file", {{0x100, 1, 1}}, {}, [](auto& bytes) { bytes.clear(); }, 3},
        {"wrong magic", {{0x100, 1, 1}}, [](Artifact& a) { a.magic[6] = '2'; }, {}, 3},
        {"magic without its zero byte", {{0x100, 1, 1}}, [](Artifact& a) { a.magic[7] = ' '; }, {}, 3},
        {"header size 96", {{0x100, 1, 1}}, [](Artifact& a) { a.header_size = 96; }, {}, 3},
        {"ABI 2 before a wrong header size",
         {{0x100, 1, 1}},
         [](Artifact& a) {
             // Both fields are wrong, so status 4 instead of 3 shows that the ABI version is
             // checked before the header size.
             a.abi_version = 2;
             a.header_size = 96;
         },
         {},
         4},
        {"one digest byte flipped", {{0x100, 1, 1}}, [](Artifact& a) { a.rom_sha256[31] ^= 1; }, {}, 5},
        {"image of another size",
         {{0x100, 1, 1}},
         [](Artifact& a) {
             // Size and digest agree with each other but describe a 64 KiB image, so the artifact
             // is well formed and only belongs to another ROM.
             std::vector<uint8_t> other = rom_image(kRomSize * 2);
             a.rom_size = other.size();
             quon_sha256(other.data(), other.size(), a.rom_sha256);
         },
         {},
         5},
        {"source byte differs", {{0x100, 4, 1}}, {}, [](auto& bytes) { bytes[92 + 8 + 2] ^= 0xFF; }, 6},
    };
    for (const Row& row : rows) {
        // Loaded again for each row, so that a failing load has a mod to drop.
        load_valid_mod();
        Artifact artifact(rom_, row.entries);
        if (row.header) row.header(artifact);
        std::vector<uint8_t> bytes = encode(artifact, rom_);
        if (row.bytes) row.bytes(bytes);
        EXPECT_EQ(load(bytes), row.expected) << row.name;
        // After a failure the count is 0 and the pointer null; the mod loaded just before does not
        // survive.
        EXPECT_EQ(quon_data_mod_entry_count(ctx_), row.expected == 0 ? row.entries.size() : 0u) << row.name;
        EXPECT_EQ(ctx_->data_mod != nullptr, row.expected == 0) << row.name;
    }
}

TEST_F(DataMod, InvalidArgumentsAndUnreadableFile) {
    EXPECT_EQ(quon_data_mod_load_file(nullptr, "x"), 1);

    // The cast gives both list elements the same type, which the loop needs.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        load_valid_mod();
        EXPECT_EQ(quon_data_mod_load_file(ctx_, path), 1);
        EXPECT_EQ(ctx_->data_mod, nullptr);
    }

    load_valid_mod();
    EXPECT_EQ(quon_data_mod_load_file(ctx_, (dir_ + "/missing.gbdmod").c_str()), 2);
    EXPECT_EQ(ctx_->data_mod, nullptr);

    // A valid artifact for an image, offered to a context without one.
    std::string path = write(encode(Artifact(rom_, {{0x100, 1, 1}}), rom_));
    // Has the same configuration but no ROM, which counts as an invalid argument and not as a ROM
    // mismatch.
    ContextHolder empty(&config_);
    EXPECT_EQ(quon_data_mod_load_file(empty, path.c_str()), 1);
}

TEST_F(DataMod, EntryCountLimit) {
    std::vector<Entry> entries;
    // Entry i replaces the single byte at 2i, so the entries never touch, and the last one, at
    // 8190, is still inside the image.
    for (uint32_t i = 0; i < 4096; ++i) entries.push_back({i * 2, 1, static_cast<uint8_t>(i)});
    EXPECT_EQ(load(Artifact(rom_, entries)), 0);
    EXPECT_EQ(quon_data_mod_entry_count(ctx_), 4096u);
    // The fill 4095 is cut to FF, while the image holds 0A at that offset.
    EXPECT_EQ(quon_data_mod_read_rom(ctx_, 4095 * 2, false), static_cast<uint8_t>(4095));
    EXPECT_EQ(quon_data_mod_read_rom(ctx_, 4095 * 2 + 1, false), rom_[4095 * 2 + 1]);
}

TEST_F(DataMod, ReplacementBudgetCountsAllEntries) {
    rom_ = rom_image(2u << 20);
    // The context needs the same larger image, or the load would end in a ROM mismatch.
    install_rom(ctx_, rom_);
    // Two halves make exactly 1 MiB, which is accepted; one byte more is refused. Both ranges fit
    // in the 2 MiB image, so only the total can be the cause.
    constexpr uint32_t kHalf = 1u << 19;
    EXPECT_EQ(load(Artifact(rom_, {{0, kHalf, 1}, {kHalf + 10, kHalf, 2}})), 0);
    EXPECT_EQ(load(Artifact(rom_, {{0, kHalf, 1}, {kHalf + 10, kHalf + 1, 2}})), 3);
    EXPECT_EQ(ctx_->data_mod, nullptr);
}

TEST_F(DataMod, ReadsThroughTheMod) {
    // The last two entries adjoin with different fills, so a lookup has to change entry between
    // 0x4000 and 0x4001.
    ASSERT_EQ(load(Artifact(rom_, {{0x100, 4, 0xA0}, {0x4000, 1, 0x12}, {0x4001, 2, 0xB0}})), 0);
    EXPECT_EQ(std::memcmp(ctx_->data_mod->opaque, Artifact(rom_, {}).opaque, 32), 0);
    struct Row { uint64_t offset; bool without_mod; int expected; };  // -1: the image's byte
    const Row rows[] = {
        {0x0FF, false, -1},  {0x100, false, 0xA0}, {0x103, false, 0xA3}, {0x104, false, -1},
        {0x3FFF, false, -1}, {0x4000, false, 0x12}, {0x4001, false, 0xB0}, {0x4002, false, 0xB1},
        {0x4003, false, -1}, {0x4000, true, -1},    {0x101, true, -1},     {0, false, -1},
        {kRomSize - 1, false, -1}, {kRomSize, false, 0xFF}, {~uint64_t{0}, false, 0xFF},
    };
    for (const Row& row : rows) {
        // The rows past the end carry FF themselves, so rom_ is not indexed out of range.
        int expected = row.expected < 0 ? rom_[row.offset] : row.expected;
        EXPECT_EQ(quon_data_mod_read_rom(ctx_, row.offset, row.without_mod), expected)
            << std::hex << row.offset << " without_mod " << row.without_mod;
    }
    EXPECT_EQ(quon_data_mod_read_rom(nullptr, 0, false), 0xFF);
    EXPECT_EQ(rom_[0x4000], ctx_->rom[0x4000]) << "the ROM copy stays untouched";

    // Reads go back to the image's own byte once the mod is gone.
    quon_data_mod_unload(ctx_);
    EXPECT_EQ(quon_data_mod_entry_count(ctx_), 0u);
    EXPECT_EQ(quon_data_mod_read_rom(ctx_, 0x4000, false), rom_[0x4000]);
    quon_data_mod_unload(nullptr);
    EXPECT_EQ(quon_data_mod_entry_count(nullptr), 0u);
}

// Every offset of the image against a plain overlay built from the same random entries.
TEST_F(DataMod, LookupMatchesAPlainOverlay) {
    // The fixed seed gives the same entries on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    std::vector<Entry> entries;
    std::vector<uint8_t> expected = rom_;
    uint32_t offset = 0;
    while (true) {
        offset += rng() % 3 == 0 ? 0 : rng() % 300;  // a third of the entries touch the previous one
        uint32_t length = 1 + rng() % 40;
        // Stops before an entry would leave the image, which the loader refuses. A step averages
        // about 120 bytes, which makes some 270 entries, far below the limit of 4096.
        if (offset + length > kRomSize) break;
        uint8_t fill = static_cast<uint8_t>(rng());
        entries.push_back({offset, length, fill});
        // Wraps after FF in the same way as the replacement bytes in encode.
        for (uint32_t i = 0; i < length; ++i) expected[offset + i] = static_cast<uint8_t>(fill + i);
        offset += length;
    }
    ASSERT_EQ(load(Artifact(rom_, entries)), 0);
    for (uint64_t at = 0; at < kRomSize; ++at) {
        // ASSERT ends the test at the first wrong offset instead of reporting up to 32768 of them.
        ASSERT_EQ(quon_data_mod_read_rom(ctx_, at, false), expected[at]) << std::hex << at;
        ASSERT_EQ(quon_data_mod_read_rom(ctx_, at, true), rom_[at]) << std::hex << at;
    }
}

TEST(DataModStatus, Texts) {
    struct Row { int status; const char* text; };
    // 8 and -1 lie just outside the known codes 0 to 7.
    const Row rows[] = {
        {0, "ok"}, {1, "invalid argument"}, {2, "I/O error"}, {3, "invalid artifact"}, {4, "ABI mismatch"},
        {5, "ROM mismatch"}, {6, "source byte mismatch"}, {7, "out of memory"}, {8, "unknown"}, {-1, "unknown"},
    };
    for (const Row& row : rows) EXPECT_STREQ(quon_data_mod_status_string(row.status), row.text) << row.status;
}

}  // namespace

// The bus's ROM reads see the mod through the bank controller; a new image drops the mod.
TEST(DataModBus, BankedReadsSeeTheModUntilANewImageLoads) {
    GBConfig config = test_config(1);
    ContextHolder ctx(&config);
    std::vector<uint8_t> rom = test_rom(0x10000, 0x19, 0x01, 0x00);  // MBC5, four banks
    // Gives the bank starts different bytes, 40 at 0x4000 and 80 at 0x8000, neither equal to the
    // mod's 12.
    for (size_t i = 0x150; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i ^ (i >> 8));
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    gb_context_reset(ctx, true);

    char pattern[] = "/tmp/ossivane-datamod-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string path = std::string(pattern) + "/bank.gbdmod";
    std::vector<uint8_t> bytes = encode(Artifact(rom, {{0x4000, 1, 0x12}}), rom);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    // The status is kept so that the directory is removed before the ASSERT can leave the test.
    int status = quon_data_mod_load_file(ctx, path.c_str());
    std::filesystem::remove_all(pattern);
    ASSERT_EQ(status, 0);

    gb_write8(ctx, 0x2000, 1);
    EXPECT_EQ(gb_read8(ctx, 0x4000), 0x12);
    EXPECT_EQ(gb_read8(ctx, 0x3FFF), rom[0x3FFF]);
    EXPECT_EQ(gb_read8(ctx, 0x4001), rom[0x4001]);
    // Bank 2 maps CPU address 4000 to image offset 0x8000, which the entry at 0x4000 does not
    // cover.
    gb_write8(ctx, 0x2000, 2);
    EXPECT_EQ(gb_read8(ctx, 0x4000), rom[0x8000]) << "the mod covers an image offset, not a CPU address";

    // Loads the identical image, which the mod would still match, and the mod is dropped all the
    // same.
    ASSERT_TRUE(gb_context_load_rom(ctx, rom.data(), rom.size()));
    EXPECT_EQ(quon_data_mod_entry_count(ctx), 0u);
    EXPECT_EQ(ctx->data_mod, nullptr);
}
