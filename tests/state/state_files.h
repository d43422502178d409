// Save-state tests on the built-in cartridge: a fixture that opens machines, saves, loads and dumps
// them through files that it removes afterwards, and byte helpers for reading and damaging files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/core.h"
#include "dispatch/generated_layer.h"
#include "state/state.h"
#include "tests/support/rom_harness.h"

using Bytes = std::vector<uint8_t>;

// The second parameter goes unused; it is there so the function fits the slot in RomMachine that
// open() fills.
inline void init_builtin(GBContext* ctx, const void*) { Ossivane_init(ctx); }

// A file that cannot be opened gives an empty vector rather than an error, so callers compare
// sizes or contents.
inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The temporary stream is destroyed at the end of the statement,
// which closes the file, so a load may follow at once.
inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Copies bytes in host order, so `at` needs no alignment; `at + sizeof(T)` must stay within `b`.
template <typename T>
inline T get(const Bytes& b, size_t at) {
    T value;
    std::memcpy(&value, b.data() + at, sizeof(T));
    return value;
}

// Overwrites in place and never grows `b`. Name T at the call: put<uint8_t>(b, at, 200) changes
// one byte, while a plain 200 would deduce int.
template <typename T>
inline void put(Bytes& b, size_t at, T value) {
    std::memcpy(b.data() + at, &value, sizeof(T));
}

// The format must contain a %s; only the first one is replaced.
inline std::string with_path(const std::string& format, const std::string& path) {
    const size_t at = format.find("%s");
    return format.substr(0, at) + path + format.substr(at + 2);
}

class StateFile : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id keep tests that run side by side off each other's files.
        prefix_ = ::testing::TempDir() + "ossivane_state_" + info->name() + "_" + std::to_string(getpid());
    }
    void TearDown() override {
        // Skips runs without a context, so a test may close a run itself; this relies on
        // rom_run_close clearing ctx.
        for (auto& run : runs_) {
            if (run->ctx) rom_run_close(run.get());
        }
        for (const std::string& path : made_) std::remove(path.c_str());
    }
    // The name is recorded before any file exists, so cleanup also covers a test that stops early.
    std::string path(const std::string& name) {
        made_.push_back(prefix_ + "_" + name);
        return made_.back();
    }
    // The unique_ptr keeps the returned pointer valid while runs_ grows. A `battery` local to the
    // test must outlive the run, so close that run in the test body: TearDown comes after the
    // local is gone.
    RomRun* open(std::vector<uint8_t>* battery = nullptr, bool audio = true) {
        runs_.push_back(std::make_unique<RomRun>());
        RomRun* run = runs_.back().get();
        run->battery = battery;
        RomMachine machine{*Ossivane_default_config(), init_builtin, nullptr};
        machine.config.audio_enabled = audio ? 1 : 0;
        std::string error;
        EXPECT_TRUE(rom_run_open(run, machine, RomModel::kCgb, &error)) << error;
        return run;
    }
    Bytes save(RomRun* run, const std::string& name) {
        const std::string file = path(name);
        EXPECT_TRUE(gb_context_save_state_file(run->ctx, file.c_str()));
        return read_file(file);
    }
    std::string dump(RomRun* run, const std::string& name) {
        const std::string file = path(name);
        EXPECT_TRUE(gb_context_write_state_json(run->ctx, file.c_str()));
        const Bytes text = read_file(file);
        return std::string(text.begin(), text.end());
    }

    // The same frames with a save and a load into another machine in the middle give the same dump
    // and the same state file as the run without them.
    void expect_continuity(uint32_t before, uint32_t after) {
        RomRun* whole = open();
        rom_run_settle(whole, before + after);
        const std::string expected = dump(whole, "whole.json");
        const Bytes expected_file = save(whole, "whole.state");

        RomRun* first = open();
        rom_run_settle(first, before);
        const std::string middle = path("middle.state");
        ASSERT_TRUE(gb_context_save_state_file(first->ctx, middle.c_str()));
        // Closed before the second machine opens, so the state file is what carries the run
        // across.
        rom_run_close(first);

        RomRun* second = open();
        ASSERT_TRUE(gb_context_load_state_file(second->ctx, middle.c_str()));
        rom_run_settle(second, after);
        EXPECT_EQ(dump(second, "split.json"), expected);
        EXPECT_EQ(save(second, "split.state"), expected_file);
    }

    std::string prefix_;
    std::vector<std::string> made_;
    std::vector<std::unique_ptr<RomRun>> runs_;
};
