// The JSON state dump: a fresh context's dump against its golden text, every dump read back by a
// real JSON parser, and the fields whose value depends on the context (flags, PPU, cartridge RAM,
// stored texts, the transaction record).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core.h"
#include "state/state.h"
#include "tests/support/fixtures.h"

namespace {

constexpr uint8_t kMbc5RamBattery = 0x1B;
constexpr uint8_t kMbc2Battery = 0x06;
constexpr uint8_t kRomOnly = 0x00;
constexpr uint8_t kRam8K = 0x02;

// The golden texts sit beside this file.
std::string golden_path(const char* name) {
    // Without a slash in __FILE__, find_last_of gives npos, npos + 1 wraps to 0, and the bare name
    // is used relative to the working directory.
    const std::string self = __FILE__;
    return self.substr(0, self.find_last_of('/') + 1) + name;
}

// An unreadable file comes back as an empty string, which a caller must tell apart from real
// content.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Owns a context made by the fixture for the length of a test.
struct Machine {
    GBContext* ctx;
    explicit Machine(GBContext* made) : ctx(made) {}
    ~Machine() { gb_context_destroy(ctx); }
    // A copy would destroy the same context twice.
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;
    GBContext* operator->() const { return ctx; }
    // Lets a Machine go straight to the functions that take a GBContext*.
    operator GBContext*() const { return ctx; }
};

class StateJson : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id separates simultaneous runs of the same test.
        prefix_ = ::testing::TempDir() + "ossivane_json_" + info->name() + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        // A name used for several dumps is listed several times; the later removals fail and their
        // result is ignored.
        for (const std::string& path : made_) std::remove(path.c_str());
    }
    std::string path(const char* name) {
        made_.push_back(prefix_ + "_" + name);
        return made_.back();
    }
    // A colour-model context with a 32 KiB MBC5 image and the given RAM, reset after the load.
    static GBContext* fresh(uint8_t cart_type = kMbc5RamBattery, uint8_t ram_code = kRam8K) {
        const GBConfig config = test_config(1);
        GBContext* ctx = gb_context_create(&config);
        const std::vector<uint8_t> rom = test_rom(0x8000, cart_type, 0x00, ram_code, "TESTROM", 0x80);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        // Set between the load and the reset, so the reset already finds the type the caller asked
        // for.
        ctx->mbc_type = cart_type;
        gb_context_reset(ctx, true);
        return ctx;
    }
    // Uses EXPECT because ASSERT cannot return from a function with a value. Dumps under the same
    // name overwrite each other, so loops can reuse one.
    std::string dump(const GBContext* ctx, const char* name) {
        const std::string file = path(name);
        EXPECT_TRUE(gb_context_write_state_json(ctx, file.c_str()));
        return read_text(file);
    }
    // Runs python3's json module over the dump; `script` reads the parsed object as `d`.
    int python(const std::string& file, const std::string& script) {
        const std::string program = path("check.py");
        std::ofstream(program) << "import json, sys\nd = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                               << script << "\n";
        const std::string command = "python3 " + program + " " + file;
        return std::system(command.c_str());
    }

    std::string prefix_;
    std::vector<std::string> made_;
};

TEST_F(StateJson, FreshContextMatchesTheGoldenTextAndParses) {
    Machine ctx(fresh());
    const std::string file = path("fresh.json");
    ASSERT_TRUE(gb_context_write_state_json(ctx, file.c_str()));
    const std::string golden = read_text(golden_path("fresh_context.json"));
    // A golden file that is not found reads as empty; stopping here keeps that apart from a real
    // difference in the dump.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(read_text(file), golden);
    // Python keeps the keys in file order, so the first and last can be checked by position. Both
    // ends of a range count: FF80 to FF90 is 17 bytes, FF80 to FFFE is 127.
    EXPECT_EQ(python(file, "assert list(d)[0] == 'a' and list(d)[-1] == 'dispatch_fallbacks'\n"
                           "assert len(d['hram_ff80_ff90']) == 17 and len(d['hram_ff80_fffe']) == 127\n"
                           "assert len(d['wram_bank_0_c000_cfff']) == 4096 and len(d['eram_a000_a0ff']) == 256\n"
                           "assert d['semantic_transaction'] == {'sequence': 0, 'outcome': 'none', 'dirty_ranges': []}"),
              0);
}

TEST_F(StateJson, TwoContextsInTheSameStateDumpTheSameText) {
    // The two contexts live at different addresses, so a pointer value that found its way into the
    // text would show as a difference.
    Machine a(fresh()), b(fresh());
    EXPECT_EQ(dump(a, "a.json"), dump(b, "b.json"));
}

TEST_F(StateJson, FlagsComeFromTheFlagBytesNotTheStoredByte) {
    struct Row {
        uint8_t z, n, h, c, stored;
        const char* expected;
    };
    // Z, N, H and C weigh 128, 64, 32 and 16, so 1,0,1,0 gives 128 + 32 = 160. The stored byte
    // disagrees with the flags in each row, so a dump that printed it would fail.
    const Row rows[] = {
        {1, 1, 1, 1, 0x00, "\"f\": 240,"},
        {0, 0, 0, 1, 0xF0, "\"f\": 16,"},
        {1, 0, 1, 0, 0x00, "\"f\": 160,"},
        {0, 0, 0, 0, 0xFF, "\"f\": 0,"},
    };
    Machine ctx(fresh());
    for (const Row& row : rows) {
        ctx->f_z = row.z, ctx->f_n = row.n, ctx->f_h = row.h, ctx->f_c = row.c, ctx->f = row.stored;
        EXPECT_NE(dump(ctx, "flags.json").find(row.expected), std::string::npos) << row.expected;
    }
}

TEST_F(StateJson, NoPpuRecordDumpsLineAndModeZero) {
    Machine ctx(fresh());
    // Checks nonzero values with the record present first; otherwise the zeros below would prove
    // nothing.
    ASSERT_NE(dump(ctx, "with.json").find("\"ly\": 145,\n  \"ppu_mode\": 1,"), std::string::npos);
    std::free(ctx->ppu);
    // Cleared because the Machine destructor still destroys this context and must not meet the
    // freed record.
    ctx->ppu = nullptr;
    EXPECT_NE(dump(ctx, "without.json").find("\"ly\": 0,\n  \"ppu_mode\": 0,"), std::string::npos);
}

TEST_F(StateJson, CartridgeRamWindowIsCutTo256Bytes) {
    struct Row {
        uint8_t cart_type, ram_code;
        size_t numbers;
    };
    // An MBC2 has its RAM inside the mapper chip, so the header's RAM code is 0 and the window
    // still shows 256 numbers.
    const Row rows[] = {{kRomOnly, 0x00, 0}, {kMbc2Battery, 0x00, 256}, {kMbc5RamBattery, kRam8K, 256}};
    for (const Row& row : rows) {
        Machine ctx(fresh(row.cart_type, row.ram_code));
        // Marks the first and last byte of the window, so a shifted or shortened window is
        // noticed.
        if (ctx->eram) ctx->eram[0] = 7, ctx->eram[255] = 9;
        // 0xEE is 238, placed just past the window; the script checks that it does not appear.
        if (ctx->eram && ctx->eram_size > 256) ctx->eram[256] = 0xEE;
        const std::string text = dump(ctx, "eram.json");
        if (row.numbers == 0) {
            EXPECT_NE(text.find("\"eram_a000_a0ff\": [],\n"), std::string::npos);
            continue;
        }
        const std::string file = path("eram_parse.json");
        // Written again under a path the test holds, since dump() returns the text and not the
        // file name that python needs.
        ASSERT_TRUE(gb_context_write_state_json(ctx, file.c_str()));
        EXPECT_EQ(python(file, "e = d['eram_a000_a0ff']\nassert len(e) == " + std::to_string(row.numbers) +
                                   " and e[0] == 7 and e[255] == 9 and 238 not in e"),
                  0)
            << "cartridge type " << int(row.cart_type);
    }
}

// Stored texts may hold any bytes: the dump escapes them and a parser gets the same bytes back
// (as code points 0-255); a text that fills its field is cut at the field's end.
TEST_F(StateJson, StoredTextsAreEscapedIntoValidJson) {
    Machine ctx(fresh());
    GBHostConfiguration& host = ctx->config.host_configuration;
    host.present = 1;
    host.enabled = 1;
    // Covers a quote, a backslash, control characters, 0x7F and a byte above it. The slash also
    // ends the \xe9 escape: a letter e directly after it would be read as another hex digit.
    const char policy[] = "a\"b\\c\n\t\x01\x1f\x7f\xe9/end";
    // sizeof includes the terminator, so the text ends there whatever the field held before.
    std::memcpy(host.policy_id, policy, sizeof(policy));
    std::memset(host.sha256, 'f', sizeof(host.sha256));  // no terminator
    const std::string file = path("texts.json");
    ASSERT_TRUE(gb_context_write_state_json(ctx, file.c_str()));
    const std::string out = path("policy.bin");
    // Latin-1 turns each code point from 0 to 255 back into one byte, so U+00E9 is written as
    // 0xE9, and binary mode leaves the newline alone. The 68 letters are the whole sha256 field,
    // showing that the reader stops at its end without a terminator.
    EXPECT_EQ(python(file, "h = d['host_configuration']\n"
                           "assert (h['present'], h['applied'], h['enabled']) == (True, False, True)\n"
                           "assert h['sha256'] == 'f' * 68\n"
                           "open('" + out + "', 'wb').write(h['policy_id'].encode('latin-1'))"),
              0);
    EXPECT_EQ(read_text(out), std::string(policy));

    // Without the group the texts are empty, whatever the fields hold.
    host.present = 0;
    // `enabled` still prints as true, so only the texts depend on `present`.
    EXPECT_NE(dump(ctx, "absent.json").find("\"present\": false, \"applied\": false, \"enabled\": true, "
                                            "\"policy_id\": \"\", \"sha256\": \"\"}"),
              std::string::npos);
}

TEST_F(StateJson, TransactionOutcomesAndDirtyRanges) {
    // Code 5 has no name of its own and falls back to the text of 0.
    const std::pair<uint32_t, const char*> outcomes[] = {
        {0, "none"}, {1, "committed"}, {2, "aborted"}, {3, "validation_failed"}, {4, "commit_failed"}, {5, "none"}};
    Machine ctx(fresh());
    for (const auto& [code, text] : outcomes) {
        ctx->semantic_transaction.outcome = code;
        EXPECT_NE(dump(ctx, "outcome.json").find(std::string("\"outcome\": \"") + text + "\""), std::string::npos)
            << code;
    }
    GBSemanticTransaction& t = ctx->semantic_transaction;
    // Too large for 32 bits, so a narrowed sequence would show.
    t.sequence = 12345678901234ull;
    // Fills all 16 entries with a different base per field, so swapped fields or entries would
    // show. Entry 1 is space 1, bank 256 + 1 = 257, address 0xC001 = 49153 and width 70001, which
    // does not fit in 16 bits.
    for (uint8_t i = 0; i < 16; ++i) t.dirty_ranges[i] = {i, uint16_t(0x100 + i), uint16_t(0xC000 + i), 70000u + i};
    // Only the first two filled entries may appear. The outcome is still 5 from the loop above,
    // hence "none" in the expected text.
    t.dirty_range_count = 2;
    EXPECT_NE(dump(ctx, "two.json")
                  .find("\"semantic_transaction\": {\"sequence\": 12345678901234, \"outcome\": \"none\", "
                        "\"dirty_ranges\": [{\"space\": 0, \"bank\": 256, \"address\": 49152, \"width\": 70000}, "
                        "{\"space\": 1, \"bank\": 257, \"address\": 49153, \"width\": 70001}]},\n"),
              std::string::npos);
    // A count past the table's 16 entries shows the 16 there are.
    t.dirty_range_count = 200;
    const std::string file = path("all.json");
    ASSERT_TRUE(gb_context_write_state_json(ctx, file.c_str()));
    // The last entry is i = 15: bank 256 + 15 = 271, address 49152 + 15 = 49167, width 70015.
    EXPECT_EQ(python(file, "r = d['semantic_transaction']['dirty_ranges']\n"
                           "assert len(r) == 16 and r[15] == {'space': 15, 'bank': 271, 'address': 49167, 'width': 70015}"),
              0);
}

TEST_F(StateJson, RefusedArgumentsAndUnwritablePathsCreateNothing) {
    Machine ctx(fresh());
    EXPECT_FALSE(gb_context_write_state_json(nullptr, path("null.json").c_str()));
    EXPECT_FALSE(gb_context_write_state_json(ctx, nullptr));
    EXPECT_FALSE(gb_context_write_state_json(ctx, ""));
    // Built from prefix_ directly, as there will be no file to remove.
    const std::string missing = prefix_ + "_no_such_folder/dump.json";
    EXPECT_FALSE(gb_context_write_state_json(ctx, missing.c_str()));
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
    // made_[0] is null.json, the first path this test asked for.
    EXPECT_NE(access(made_[0].c_str(), F_OK), 0);
}

}  // namespace
