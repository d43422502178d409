// For the front end's tests: the user preference folder points at a fresh temporary folder for
// the whole run, so the preferences that the code under test saves never touch the user's own
// file, and SDL uses its dummy video and audio drivers.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/prefs.h"

class PrefsSandbox : public ::testing::Environment {
public:
    void SetUp() override {
        folder() = std::filesystem::temp_directory_path() / ("ossivane_prefs_" + std::to_string(getpid()));
        std::filesystem::remove_all(folder());
        std::filesystem::create_directories(folder());
        setenv("XDG_DATA_HOME", folder().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override { std::filesystem::remove_all(folder()); }
    static std::filesystem::path& folder() {
        static std::filesystem::path path;
        return path;
    }
};

inline ::testing::Environment* const g_prefs_sandbox = ::testing::AddGlobalTestEnvironment(new PrefsSandbox);

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The preferences file as the code under test last saved it.
inline std::string saved_preferences() { return read_text_file(runtime_preferences_path()); }
