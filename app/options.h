// The command line: the redirection pass for --log-file and the option loop that fills the run's
// settings and performs the options that act at once.
#pragma once

#include <cstdint>

struct GBFrontEnd;

enum class GBSmoothLcd : int8_t { kUnset = -1, kOff = 0, kOn = 1 };

struct GBRunSettings {
    const char* dump_state_path = nullptr;
    const char* save_state_path = nullptr;
    const char* load_state_path = nullptr;
    const char* data_mod_path = nullptr;
    const char* differential_state_path = nullptr;
    const char* save_dir = nullptr;
    const char* input_text = nullptr;
    uint64_t frame_limit = 0;
    double slow_frame_ms = 0;
    double slow_vsync_ms = 0;
    uint32_t audio_capture_seconds = 10;
    uint32_t hotspot_limit = 8;
    GBSmoothLcd smooth_lcd = GBSmoothLcd::kUnset;
    const char* model = "auto";
    bool rtc_override = false;
    uint64_t rtc_unix_time = 0;
    uint8_t native_presentation = 0;

    uint64_t differential_steps = 10000;
    bool differential_steps_given = false;
    uint64_t differential_frames = 0;
    uint64_t differential_log_interval = 1000;
    bool differential_compare_memory = true;
    bool differential_log_fallbacks = false;
    bool differential_fail_on_fallback = false;
    uint64_t differential_inject_mismatch = 0;

    bool ignore_rtc_persistence = false;
    bool debug_performance = false;
    bool debug_audio = false;
    bool debug_audio_trace = false;
    bool audio_stats = false;
    bool no_audio = false;
    bool log_frame_fallbacks = false;
    bool log_lcd_transitions = false;
    bool report_interpreter_hotspots = false;
    bool report_performance_counters = false;
    bool scalar_timer = false;
    bool eager_audio = false;
    bool differential = false;
    bool benchmark = false;
    bool headless = false;
    bool serial_stdout = false;
    bool stop_on_serial_verdict = false;
};

// The status main returns when a step says the program goes on.
constexpr int kContinue = -1;

// Redirects stdout and stderr into the last --log-file path. kContinue, or the exit status.
int gb_redirect_log(int argc, char** argv);
// The option loop, then the steps after it. `front_end` receives the options that act at once;
// null runs the loop without any effect (the settings alone). kContinue, or the exit status.
int gb_parse_command_line(int argc, char** argv, const GBFrontEnd* front_end, GBRunSettings* settings);

// Lenient numbers: blanks and a sign allowed, digits as far as they go, 0 without digits, the
// width's largest value when too large, 0 for a negative value.
uint64_t gb_lenient_u64(const char* text);
uint32_t gb_lenient_u32(const char* text);
double gb_lenient_double(const char* text);
// A strict unsigned decimal that fills the whole text.
bool gb_strict_u64(const char* text, uint64_t* out);
