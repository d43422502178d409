// Battery RAM and clock records against an in-memory store behind the platform callbacks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/persistence.h"
#include "tests/support/fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stored records by name, with the loader behaviour the core relies on: a record of another
// size is rejected by the loader itself, which marks the context.
struct Store {
    // Records are keyed by the id the core passes, so a test can see whether the save id or the
    // cartridge title was used.
    std::map<std::string, Bytes> ram, clock;
    std::vector<std::string> unreadable;  // names whose file exists but cannot be read
    bool fail_ram_save = false;
    bool fail_clock_save = false;
    bool scribble_on_reject = false;  // a careless loader that dirties the buffer before failing
    // Calls in order, as "load ram <id>" or "save clock <id>". Attempts are logged before their
    // outcome is known, so failed ones appear too.
    std::vector<std::string> log;
};

// The callbacks are plain functions that reach the test's store through this pointer. It must be
// set before a context loads or saves through them.
Store* g_store = nullptr;

// Has three outcomes. A missing record returns false and leaves the context unmarked; an
// unreadable or wrongly sized one returns false and sets `persistence_rejected`; a record of the
// exact size is copied out. The core can tell "nothing saved yet" from "saved data refused" only
// by that mark.
bool load_from(std::map<std::string, Bytes>& records, const char* kind, GBContext* ctx, const char* id, void* buffer,
               size_t size) {
    g_store->log.push_back(std::string("load ") + kind + " " + id);
    bool unreadable = false;
    for (const std::string& name : g_store->unreadable) unreadable |= name == id;
    auto it = records.find(id);
    if (!unreadable && it == records.end()) return false;
    // `unreadable` is tested first so that the iterator is not dereferenced for a name that is
    // listed as unreadable but has no stored bytes.
    if (unreadable || it->second.size() != size) {
        ctx->persistence_rejected = 1;
        if (g_store->scribble_on_reject) std::memset(buffer, 0xEE, size);
        return false;
    }
    std::memcpy(buffer, it->second.data(), size);
    return true;
}

// A failing save leaves any earlier record under the same id as it was; a successful one replaces
// it whole.
bool save_to(std::map<std::string, Bytes>& records, const char* kind, bool fail, const char* id, const void* data,
             size_t size) {
    g_store->log.push_back(std::string("save ") + kind + " " + id);
    if (fail) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    records[id] = Bytes(p, p + size);
    return true;
}

// This and the three functions after it only bind a record kind and its failure switch to the
// shared helpers, in the signatures the platform callbacks need.
bool load_ram(GBContext* ctx, const char* id, void* buffer, size_t size) {
    return load_from(g_store->ram, "ram", ctx, id, buffer, size);
}
bool save_ram(GBContext*, const char* id, const void* data, size_t size) {
    return save_to(g_store->ram, "ram", g_store->fail_ram_save, id, data, size);
}
bool load_clock(GBContext* ctx, const char* id, void* buffer, size_t size) {
    return load_from(g_store->clock, "clock", ctx, id, buffer, size);
}
bool save_clock(GBContext*, const char* id, const void* data, size_t size) {
    return save_to(g_store->clock, "clock", g_store->fail_clock_save, id, data, size);
}

// A context holding a 32 KiB image with the given type and title, `ram_size` bytes of zeroed
// cartridge RAM, the save id, and the store's callbacks in place.
struct Cart {
    GBContext* ctx;
    // Fills the context by hand instead of loading a ROM and installing callbacks through the API,
    // because both of those read records on their own. Here nothing is read until a test calls
    // load() or a load function, so tests can change RAM, the clock or the host time first.
    Cart(uint8_t type, size_t ram_size, const char* save_id = "Ossivane", const char* title = "TESTROM") {
        GBConfig config = test_config(1, false, false);
        ctx = gb_context_create(&config);
        Bytes image = test_rom(0x8000, type, 0x00, 0x00, title);
        ctx->rom = static_cast<uint8_t*>(std::malloc(image.size()));
        std::memcpy(ctx->rom, image.data(), image.size());
        ctx->rom_size = image.size();
        ctx->mbc_type = type;
        if (ram_size) ctx->eram = static_cast<uint8_t*>(std::calloc(1, ram_size));
        ctx->eram_size = ram_size;
        std::memset(ctx->save_id, 0, sizeof(ctx->save_id));
        // The field was zeroed just before and one byte is held back, so a long id is cut short
        // but stays terminated.
        std::strncpy(ctx->save_id, save_id, sizeof(ctx->save_id) - 1);
        ctx->callbacks.load_battery_ram = load_ram;
        ctx->callbacks.save_battery_ram = save_ram;
        ctx->callbacks.load_rtc_data = load_clock;
        ctx->callbacks.save_rtc_data = save_clock;
    }
    ~Cart() { destroy(); }
    // Destroying the context is also the automatic save, so tests call this and then look at the
    // store. Clearing `ctx` keeps the destructor from destroying the same context a second time.
    void destroy() {
        gb_context_destroy(ctx);
        ctx = nullptr;
    }
    // RAM is read before the clock, an order that the logged calls reflect.
    void load() {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
    // Replaces the host clock with a fixed time, making both the catch-up at load and the time
    // written at save predictable. A time of 0 stands for no known time.
    void use_host_time(uint64_t t) {
        ctx->config.rtc_time_override = 1;
        ctx->config.rtc_unix_time = t;
    }
    Bytes ram() const { return Bytes(ctx->eram, ctx->eram + ctx->eram_size); }
    Cart(const Cart&) = delete;
    Cart& operator=(const Cart&) = delete;
};

// The i * 7 term repeats every 256 bytes, so the page number is added to make neighbouring pages
// differ: with seed 3, byte 0 is 3 and byte 256 is 4. A shifted or repeated block therefore does
// not compare equal.
Bytes pattern(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

// The live registers, then their latched copies, then the latch state. All members are single
// bytes, so the struct has no padding and can be compared with memcmp; a wider member would break
// that.
struct ClockState {
    uint8_t s, m, h, dl, dh;
    uint8_t ls, lm, lh, ldl, ldh;
    uint8_t latch_state;
};

// Builds a record in its stored little-endian form: magic at 0, version at 4, save time at 8,
// cycle remainder at 16 and eleven register bytes from 24 to 34. The bytes after those stay zero.
Bytes clock_record(uint32_t magic, uint32_t version, uint64_t saved, uint64_t remainder, const ClockState& c) {
    Bytes r(kClockRecordSize, 0);
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(magic >> (8 * i));
    for (int i = 0; i < 4; ++i) r[4 + i] = static_cast<uint8_t>(version >> (8 * i));
    for (int i = 0; i < 8; ++i) r[8 + i] = static_cast<uint8_t>(saved >> (8 * i));
    for (int i = 0; i < 8; ++i) r[16 + i] = static_cast<uint8_t>(remainder >> (8 * i));
    const uint8_t regs[] = {c.s, c.m, c.h, c.dl, c.dh, c.ls, c.lm, c.lh, c.ldl, c.ldh, c.latch_state};
    std::memcpy(&r[24], regs, sizeof(regs));
    return r;
}

// The braces fill ClockState by position, so this order must follow its declaration; a swapped
// pair would still compile.
ClockState clock_of(const GBContext* ctx) {
    const GBRealTimeClock& r = ctx->rtc;
    return {r.s, r.m, r.h, r.dl, r.dh, r.latched_s, r.latched_m, r.latched_h, r.latched_dl, r.latched_dh,
            r.latch_state};
}

bool operator==(const ClockState& a, const ClockState& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }
// Lets a failed comparison print both clocks in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const ClockState& c) {
    return os << int(c.h) << ":" << int(c.m) << ":" << int(c.s) << " dl=" << int(c.dl) << " dh=" << int(c.dh)
              << " latched " << int(c.lh) << ":" << int(c.lm) << ":" << int(c.ls) << " dl=" << int(c.ldl)
              << " dh=" << int(c.ldh) << " state=" << int(c.latch_state);
}

// Live and latched values differ by one in most registers, so reading one set in place of the
// other shows up. Bit 6 of `dh` is clear, which means the clock is running.
const ClockState kStored = {10, 20, 5, 0x30, 0x01, 9, 19, 4, 0x2F, 0x01, 1};
const ClockState kFresh = {};
constexpr uint64_t kSaveTime = 1700000000;

// Gives each test an empty store. A Cart local to a test body is destroyed before TearDown runs,
// so the save made by its destructor still finds `g_store` set.
class Persistence : public testing::Test {
protected:
    void SetUp() override { g_store = &store; }
    void TearDown() override { g_store = nullptr; }
    Store store;
};

// The log holds a single entry: once the record under the save id loads, the title is not tried,
// and type 0x1B has no clock to load.
TEST_F(Persistence, BatteryRamOfExactSizeLoads) {
    store.ram["Ossivane"] = pattern(0x8000, 3);
    Cart cart(0x1B, 0x8000);
    testing::internal::CaptureStdout();
    cart.load();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cart.ram(), store.ram["Ossivane"]);
    EXPECT_NE(out.find("[QUON] Loaded battery RAM for 'Ossivane'\n"), std::string::npos) << out;
    EXPECT_EQ(store.log, (std::vector<std::string>{"load ram Ossivane"}));
}

// One byte short and one byte long are both refused; nothing is truncated or padded to fit. After
// the refusal the title is tried as well, which finds no record.
TEST_F(Persistence, SizeOffByOneRejectsLoadAndSuppressesSave) {
    for (size_t size : {0x8000 - 1, 0x8000 + 1}) {
        store = Store{};
        store.ram["Ossivane"] = pattern(size, 5);
        // A copy taken before the context runs, to show that the refused record survives its
        // destruction byte for byte.
        Bytes kept = store.ram["Ossivane"];
        Cart cart(0x1B, 0x8000);
        cart.load();
        EXPECT_EQ(cart.ram(), Bytes(0x8000, 0)) << size;
        EXPECT_EQ(cart.ctx->persistence_rejected, 1);
        testing::internal::CaptureStderr();
        // The automatic save has to notice the earlier refusal here, or zeroed RAM would replace
        // the player's data.
        cart.destroy();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[QUON] Automatic persistence save suppressed because persisted data was rejected during "
                           "load\n"),
                  std::string::npos);
        EXPECT_EQ(store.ram["Ossivane"], kept);
        EXPECT_EQ(store.ram.size(), 1u);
        EXPECT_EQ(store.log, (std::vector<std::string>{"load ram Ossivane", "load ram TESTROM"}));
    }
}

// A file that exists but cannot be read counts as rejected, and a failing loader's buffer
// never reaches cartridge RAM.
TEST_F(Persistence, UnreadableRecordLeavesRamAndStoreAlone) {
    store.unreadable = {"Ossivane"};
    // The stored bytes have the right size, so being listed as unreadable is the only reason for
    // the refusal.
    store.ram["Ossivane"] = pattern(0x2000, 1);
    store.scribble_on_reject = true;
    Cart cart(0x03, 0x2000);
    // A marker in otherwise zeroed RAM. The loader fills its buffer with 0xEE before failing, so
    // RAM stays unchanged only if the core loads into a separate buffer and copies on success.
    cart.ctx->eram[5] = 0x42;
    Bytes before = cart.ram();
    cart.load();
    EXPECT_EQ(cart.ram(), before);
    EXPECT_EQ(cart.ctx->persistence_rejected, 1);
    testing::internal::CaptureStderr();
    cart.destroy();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.ram["Ossivane"], pattern(0x2000, 1));
}

// The save id has no record, so RAM comes from the one under the title. The later save goes to the
// id alone, and the title's record stays as it was.
TEST_F(Persistence, TitleFallbackLoadsAndSavesBackUnderTheId) {
    store.ram["TESTROM"] = pattern(0x2000, 9);
    Cart cart(0x1B, 0x2000);
    testing::internal::CaptureStdout();
    cart.load();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cart.ram(), pattern(0x2000, 9));
    EXPECT_NE(out.find("[QUON] Loaded battery RAM for 'TESTROM' via legacy title fallback\n"), std::string::npos)
        << out;
    // Changes a byte so that the saved record can be told from the one that was loaded.
    cart.ctx->eram[0] ^= 0xFF;
    Bytes played = cart.ram();
    testing::internal::CaptureStdout();
    cart.destroy();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[QUON] Saved battery RAM for 'Ossivane'\n"), std::string::npos) << out;
    EXPECT_EQ(store.ram["Ossivane"], played);
    EXPECT_EQ(store.ram["TESTROM"], pattern(0x2000, 9));
}

// An empty save id falls back to the title as the id, so there is no second name to try; the same
// holds when both are equal. The comparison is case-sensitive: "testrom" and "TESTROM" count as
// two names.
TEST_F(Persistence, FallbackOnlyUnderAnExplicitIdThatDiffersFromTheTitle) {
    struct Case {
        const char* save_id;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"", {"load ram TESTROM"}},
        {"TESTROM", {"load ram TESTROM"}},
        {"testrom", {"load ram testrom", "load ram TESTROM"}},
    };
    for (const Case& c : cases) {
        store = Store{};
        Cart cart(0x1B, 0x2000, c.save_id);
        gb_context_try_load_battery_ram(cart.ctx);
        EXPECT_EQ(store.log, c.log) << c.save_id;
    }
}

// A good record under the title does fill RAM, but the mark from the refused one stays set.
// Otherwise the save at destruction would overwrite the 100-byte record under the id.
TEST_F(Persistence, RejectionUnderTheIdSurvivesASuccessfulFallback) {
    store.ram["Ossivane"] = pattern(100, 1);
    store.ram["TESTROM"] = pattern(0x2000, 2);
    Cart cart(0x1B, 0x2000);
    cart.load();
    EXPECT_EQ(cart.ram(), pattern(0x2000, 2));
    EXPECT_EQ(cart.ctx->persistence_rejected, 1);
    testing::internal::CaptureStderr();
    cart.destroy();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.ram["Ossivane"], pattern(100, 1));
    EXPECT_EQ(store.log, (std::vector<std::string>{"load ram Ossivane", "load ram TESTROM"}));
}

// Which cartridge types load and save which records (all records present in the store).
TEST_F(Persistence, RecordsByCartridgeType) {
    struct Case {
        uint8_t type;
        size_t ram_size;
        bool loads_ram, loads_clock, saves_ram, saves_clock;
    };
    // Types 0x0F and 0x10 handle both records, while 0x11 and 0x1A touch neither. Type 0x0F
    // without RAM is lopsided: its clock is loaded, yet nothing is saved.
    const Case cases[] = {
        {0x1B, 0x8000, true, false, true, false}, {0x10, 0x2000, true, true, true, true},
        {0x0F, 0x2000, true, true, true, true},   {0x13, 0x2000, true, false, true, false},
        {0xFF, 0x2000, true, false, true, false}, {0x06, 0x200, true, false, true, false},
        {0x11, 0x2000, false, false, false, false}, {0x1A, 0x2000, false, false, false, false},
        {0x0F, 0, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " ram " << c.ram_size);
        store = Store{};
        store.ram["Ossivane"] = pattern(c.ram_size, 4);
        store.clock["Ossivane"] = clock_record(kClockRecordMagic, 2, 0, 0, kStored);
        Cart cart(c.type, c.ram_size);
        testing::internal::CaptureStdout();
        cart.load();
        // The size is tested as well because, with no RAM, two empty vectors compare equal and
        // would count as a load.
        EXPECT_EQ(cart.ram() == pattern(c.ram_size, 4) && c.ram_size, c.loads_ram);
        EXPECT_EQ(clock_of(cart.ctx) == kStored, c.loads_clock);
        // Emptied before destruction, so a record found afterwards must have been written by the
        // save.
        store.ram.clear();
        store.clock.clear();
        cart.destroy();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(store.ram.count("Ossivane"), c.saves_ram ? 1u : 0u);
        EXPECT_EQ(store.clock.count("Ossivane"), c.saves_clock ? 1u : 0u);
    }
}

// Versions 1 and 2 are accepted with the right magic. 0x43545247 is that magic with its bytes
// reversed, so the row catches a reader that uses the wrong byte order.
TEST_F(Persistence, ClockRecordVersionsAndMagic) {
    struct Case {
        uint32_t magic, version;
        bool accepted;
    };
    const Case cases[] = {
        {kClockRecordMagic, 1, true},  {kClockRecordMagic, 2, true},  {kClockRecordMagic, 3, false},
        {kClockRecordMagic, 0, false}, {0x43545247, 2, false},         {0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.magic << " v" << c.version);
        store = Store{};
        Bytes record = clock_record(c.magic, c.version, 0, 0, kStored);
        store.clock["Ossivane"] = record;
        Cart cart(0x10, 0x2000);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        gb_context_try_load_rtc(cart.ctx);
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(cart.ctx->persistence_rejected, c.accepted ? 0 : 1);
        if (c.accepted) {
            EXPECT_EQ(clock_of(cart.ctx), kStored);
            std::string line = "[QUON] Loaded RTC data for 'Ossivane' (serialization v" +
                               std::to_string(c.version) + ")\n";
            EXPECT_NE(out.find(line), std::string::npos) << out;
        } else {
            EXPECT_EQ(clock_of(cart.ctx), kFresh);
            // A refused record leaves the registers at zero, but the clock still runs.
            EXPECT_EQ(cart.ctx->rtc.active, 1);
            EXPECT_NE(err.find("[QUON] Rejected RTC data for 'Ossivane': unsupported magic or version; automatic "
                               "persistence overwrite suppressed\n"),
                      std::string::npos)
                << err;
        }
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        cart.destroy();
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (c.accepted) {
            // Indexing the map creates an empty record when none was saved, so the size must be
            // confirmed before byte 4 is read.
            ASSERT_EQ(store.clock["Ossivane"].size(), kClockRecordSize);
            EXPECT_EQ(store.clock["Ossivane"][4], 2);  // written as the current version
        } else {
            EXPECT_EQ(store.clock["Ossivane"], record);
            // The refused clock record holds back the battery RAM save too, not just the clock's.
            EXPECT_TRUE(store.ram.empty());
        }
    }
}

// Time is added only when both times are nonzero, the host time is later and the clock is not
// halted. 3600 seconds turn 5:20:10 into 6:20:10 and 60 seconds turn it into 5:21:10. An earlier
// host time does not move the clock back.
TEST_F(Persistence, ClockCatchesUpByElapsedHostTime) {
    struct Case {
        const char* name;
        uint64_t saved, now;
        uint8_t dh;
        uint8_t hours_added;  // 0 = registers exactly as stored
        bool minute_added;
    };
    const Case cases[] = {
        {"OneHourLater", kSaveTime, kSaveTime + 3600, 0x01, 1, false},
        {"OneMinuteLater", kSaveTime, kSaveTime + 60, 0x01, 0, true},
        {"SameTime", kSaveTime, kSaveTime, 0x01, 0, false},
        {"Earlier", kSaveTime, kSaveTime - 100, 0x01, 0, false},
        {"Halted", kSaveTime, kSaveTime + 3600, 0x41, 0, false},
        {"NoSaveTime", 0, kSaveTime, 0x01, 0, false},
        {"NoHostTime", kSaveTime, 0, 0x01, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store = Store{};
        ClockState stored = kStored;
        stored.dh = c.dh;
        store.clock["Ossivane"] = clock_record(kClockRecordMagic, 2, c.saved, 1234, stored);
        Cart cart(0x10, 0x2000);
        cart.use_host_time(c.now);
        testing::internal::CaptureStdout();
        gb_context_try_load_rtc(cart.ctx);
        testing::internal::GetCapturedStdout();
        ClockState expected = stored;
        if (c.hours_added || c.minute_added) {
            expected.h = static_cast<uint8_t>(stored.h + c.hours_added);
            expected.m = static_cast<uint8_t>(stored.m + (c.minute_added ? 1 : 0));
            // When time was added, the latched registers are refreshed from the new live ones.
            // Without a catch-up they keep their stored values, which differ from the live ones.
            expected.ls = expected.s;
            expected.lm = expected.m;
            expected.lh = expected.h;
            expected.ldl = expected.dl;
            expected.ldh = expected.dh;
        }
        EXPECT_EQ(clock_of(cart.ctx), expected);
        EXPECT_EQ(cart.ctx->rtc.active, (c.dh & 0x40) ? 0 : 1);
        // The part of a second already counted is carried over unchanged; catch-up works in whole
        // seconds.
        EXPECT_EQ(cart.ctx->rtc.last_time, 1234u);
    }
}

// A second has 4194304 cycles, so the largest remainder allowed is 0x3FFFFF. The stored value here
// is the largest 64-bit number, which must be brought into range rather than taken as it stands or
// refused.
TEST_F(Persistence, CycleRemainderIsKeptBelowOneSecond) {
    store.clock["Ossivane"] = clock_record(kClockRecordMagic, 2, 0, 0xFFFFFFFFFFFFFFFFull, kStored);
    Cart cart(0x10, 0x2000);
    testing::internal::CaptureStdout();
    gb_context_try_load_rtc(cart.ctx);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cart.ctx->rtc.last_time, 0x3FFFFFu);
}

// The expected bytes are written out instead of built with clock_record, so a layout mistake in
// that helper cannot hide the same one in the code under test.
TEST_F(Persistence, SavedClockRecordLayout) {
    Cart cart(0x10, 0x2000);
    cart.use_host_time(0x0102030405060708ull);
    GBRealTimeClock& r = cart.ctx->rtc;
    // Each register gets a different value, so two that trade places in the record are noticed.
    r.s = 1, r.m = 2, r.h = 3, r.dl = 4, r.dh = 5;
    r.latched_s = 6, r.latched_m = 7, r.latched_h = 8, r.latched_dl = 9, r.latched_dh = 10;
    r.latch_state = 1;
    // Below 0x400000, hence stored unchanged, as DE BC 3A followed by zeros.
    r.last_time = 0x3ABCDE;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_save_ram(cart.ctx));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[QUON] Saved RTC data for 'Ossivane' (serialization v2)\n"), std::string::npos) << out;
    const Bytes expected = {0x43, 0x54, 0x52, 0x47, 2, 0, 0, 0,  8, 7, 6, 5, 4, 3, 2, 1, 0xDE, 0xBC, 0x3A, 0, 0,
                            0,    0,    0,    1,    2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 0, 0,    0,    0,    0};
    EXPECT_EQ(store.clock["Ossivane"], expected);
}

// Two runs under the same host-time override: the second sees no time pass; an override a
// minute later adds exactly a minute.
TEST_F(Persistence, ClockRoundTripsBetweenRuns) {
    ClockState saved_state;
    {
        Cart first(0x10, 0x2000);
        first.use_host_time(kSaveTime);
        first.ctx->rtc.s = 30;
        first.ctx->rtc.last_time = 777;
        saved_state = clock_of(first.ctx);
        testing::internal::CaptureStdout();
        // Destruction writes the record, stamped with kSaveTime from the override.
        first.destroy();
        testing::internal::GetCapturedStdout();
    }
    // Both rows start from the first run's record. With 0 seconds the minute is unchanged and with
    // 60 it goes up by 60 / 60 = 1, while the seconds stay at 30 and the cycle remainder at 777.
    for (uint64_t later : {uint64_t{0}, uint64_t{60}}) {
        Cart next(0x10, 0x2000);
        next.use_host_time(kSaveTime + later);
        testing::internal::CaptureStdout();
        next.load();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(next.ctx->rtc.m, static_cast<uint8_t>(saved_state.m + later / 60));
        EXPECT_EQ(next.ctx->rtc.s, 30);
        EXPECT_EQ(next.ctx->rtc.last_time, 777u);
        next.ctx->callbacks.save_rtc_data = nullptr;  // keep the first run's record for the next row
        next.ctx->callbacks.save_battery_ram = nullptr;
    }
}

// The record carries a real save time, but a host time of 0 gives nothing to measure from, so the
// clock loads exactly as stored.
TEST_F(Persistence, OverrideOfZeroSavesNoTimeAndSkipsCatchUp) {
    store.clock["Ossivane"] = clock_record(kClockRecordMagic, 2, kSaveTime, 0, kStored);
    Cart cart(0x10, 0x2000);
    cart.use_host_time(0);
    testing::internal::CaptureStdout();
    cart.load();
    EXPECT_EQ(clock_of(cart.ctx), kStored);
    cart.destroy();
    testing::internal::GetCapturedStdout();
    // Bytes 8 to 15 are the save time. Writing zero there makes the next load skip catch-up too,
    // instead of adding decades.
    EXPECT_EQ(Bytes(store.clock["Ossivane"].begin() + 8, store.clock["Ossivane"].begin() + 16), Bytes(8, 0));
}

// Ignoring differs from refusing: the loader is not called and the context is not marked, so the
// save at destruction goes ahead and replaces the stored clock with the current one.
TEST_F(Persistence, IgnoredClockRecordIsOverwrittenAtTheNextSave) {
    store.clock["Ossivane"] = clock_record(kClockRecordMagic, 2, 0, 0, kStored);
    Cart cart(0x10, 0x2000);
    cart.ctx->config.ignore_rtc_persistence = 1;
    testing::internal::CaptureStdout();
    gb_context_try_load_rtc(cart.ctx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[QUON] RTC persistence load explicitly ignored\n"), std::string::npos) << out;
    EXPECT_EQ(clock_of(cart.ctx), kFresh);
    EXPECT_EQ(cart.ctx->persistence_rejected, 0);
    EXPECT_TRUE(store.log.empty());
    testing::internal::CaptureStdout();
    cart.destroy();
    testing::internal::GetCapturedStdout();
    // Bytes 24 to 34 are the eleven registers, now those of the untouched clock, all zero.
    EXPECT_EQ(Bytes(store.clock["Ossivane"].begin() + 24, store.clock["Ossivane"].begin() + 35), Bytes(11, 0));
}

// RAM is saved first and the clock second. A failure of either makes the whole call return false,
// but the first failure does not cancel the second save.
TEST_F(Persistence, ClockStillSavedWhenRamSaveFails) {
    store.fail_ram_save = true;
    Cart cart(0x10, 0x2000);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gb_context_save_ram(cart.ctx));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[QUON] Failed to save battery RAM for 'Ossivane'\n"), std::string::npos) << out;
    EXPECT_EQ(store.clock.count("Ossivane"), 1u);
    EXPECT_EQ(store.log, (std::vector<std::string>{"save ram Ossivane", "save clock Ossivane"}));

    // The same in reverse: the RAM record is already written when the clock save fails, and it is
    // kept.
    store = Store{};
    store.fail_clock_save = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(gb_context_save_ram(cart.ctx));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[QUON] Failed to save RTC data for 'Ossivane'\n"), std::string::npos) << out;
    EXPECT_EQ(store.ram.count("Ossivane"), 1u);
    cart.ctx->callbacks.save_battery_ram = nullptr;
}

// After a rejected load neither record is written, not even by a direct save.
TEST_F(Persistence, RejectedContextWritesNoRecordAtAll) {
    Cart cart(0x10, 0x2000);
    // Set by hand to stand for a refused load. The general save and the snapshot save both have to
    // check it.
    cart.ctx->persistence_rejected = 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gb_context_save_ram(cart.ctx));
    EXPECT_FALSE(gb_context_save_battery_snapshot(cart.ctx, cart.ctx->eram, cart.ctx->eram_size));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[QUON] Refusing to overwrite persistence after a rejected load\n"), std::string::npos);
    EXPECT_TRUE(store.log.empty());
    // The mark and the callbacks are cleared so that the destructor has nothing to report and
    // nothing to save through.
    cart.ctx->persistence_rejected = 0;
    cart.ctx->callbacks = GBPlatformCallbacks{};
}

TEST_F(Persistence, SnapshotChecksItsArguments) {
    Cart cart(0x1B, 0x2000);
    // One byte longer than cartridge RAM, and so big enough for the first call, where the null
    // context is the only fault. The next call fails on size alone and the last on the null data
    // pointer.
    Bytes wrong(0x2001);
    EXPECT_FALSE(gb_context_save_battery_snapshot(nullptr, wrong.data(), 0x2000));
    EXPECT_FALSE(gb_context_save_battery_snapshot(cart.ctx, wrong.data(), wrong.size()));
    EXPECT_FALSE(gb_context_save_battery_snapshot(cart.ctx, nullptr, 0x2000));
    EXPECT_TRUE(store.log.empty());
    cart.ctx->callbacks = GBPlatformCallbacks{};
}

// The loads that happen on their own: at every ROM load of a battery cartridge, and when the
// battery loader is first installed on a context that already holds an image.
TEST_F(Persistence, ImageLoadsAndCallbackInstallReadRecords) {
    GBPlatformCallbacks callbacks{};
    callbacks.load_battery_ram = load_ram;
    callbacks.save_battery_ram = save_ram;
    callbacks.load_rtc_data = load_clock;
    callbacks.save_rtc_data = save_clock;
    store.ram["Ossivane"] = pattern(0x2000, 6);
    store.clock["Ossivane"] = clock_record(kClockRecordMagic, 2, 0, 0, kStored);
    Bytes image = test_rom(0x8000, 0x10, 0x00, 0x02);

    GBConfig config = test_config(1, false, false);
    ContextHolder late(&config);
    // The id is set before anything is read, since it names the record to look for.
    gb_context_set_save_id(late, "Ossivane");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_rom(late, image.data(), image.size()));
    // Loading an image with no callbacks in place has nothing to read from, so RAM starts at zero.
    EXPECT_EQ(Bytes(late->eram, late->eram + late->eram_size), Bytes(0x2000, 0));
    // Installing the loaders on a context that already has an image reads both records at once,
    // without another ROM load.
    gb_set_platform_callbacks(late, &callbacks);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Bytes(late->eram, late->eram + late->eram_size), pattern(0x2000, 6));
    EXPECT_EQ(clock_of(late), kStored);
    // Without callbacks, destroying this context cannot write to the store that the second half
    // still uses.
    late->callbacks = GBPlatformCallbacks{};

    // The opposite order: callbacks first, so the read happens inside the ROM load.
    ContextHolder early(&config);
    gb_context_set_save_id(early, "Ossivane");
    gb_set_platform_callbacks(early, &callbacks);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(gb_context_load_rom(early, image.data(), image.size()));
    // RAM and clock are changed between the two loads. Seeing the stored values afterwards shows
    // that the second load reads the records again and does not save the changes first.
    early->eram[0] ^= 0xFF;
    early->rtc.s = 0;
    ASSERT_TRUE(gb_context_load_rom(early, image.data(), image.size()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Bytes(early->eram, early->eram + early->eram_size), pattern(0x2000, 6));
    EXPECT_EQ(clock_of(early), kStored);
    early->callbacks = GBPlatformCallbacks{};
}

TEST(ClockRecordDecode, FailureWritesNothingAndSuccessZeroFills) {
    Bytes bad = clock_record(kClockRecordMagic, 3, 5, 6, kStored);
    GBClockRecordFields out;
    // Fills the output with a marker byte so that a partial write by the failing call would be
    // seen; `version` gets its own sentinel for the same reason.
    std::memset(&out, 0xAB, sizeof(out));
    uint32_t version = 99;
    EXPECT_FALSE(quon_decode_rtc_persistence(bad.data(), &out, &version));
    EXPECT_EQ(version, 99u);
    EXPECT_EQ(out.s, 0xAB);

    // Eight different bytes in the save time make a wrong byte order visible. Version 1 is read
    // with the same layout as version 2.
    Bytes good = clock_record(kClockRecordMagic, 1, 0x1122334455667788ull, 0x99, kStored);
    // The registers end at offset 34, so this is the first byte after them; a nonzero value there
    // must not cause a refusal.
    good[35] = 0xFF;  // reserved bytes are ignored
    ASSERT_TRUE(quon_decode_rtc_persistence(good.data(), &out, &version));
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(out.saved_unix_time, 0x1122334455667788ull);
    EXPECT_EQ(out.cycle_remainder, 0x99u);
    EXPECT_EQ(out.dh, kStored.dh);
    EXPECT_EQ(out.latch_state, kStored.latch_state);
}

}  // namespace
