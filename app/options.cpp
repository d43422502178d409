// The command line, word by word from left to right: a later option overrides an earlier one, an
// option that needs an argument but stands last is ignored, unknown words are ignored, and the
// options that act at once do so while they are read.
#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/front_end.h"
#include "core/core.h"
#include "platform/input_script.h"

namespace {

// Turns the command line into GBRunSettings and, when a front end is given, carries out the
// options that act at once. The option loop runs twice over the same handler: a dry run with a
// null front end and throwaway settings learns whether a differential run is wanted, then the real
// pass fills the caller's settings. What depends on the whole line waits for after_loop. Log
// redirection is a pass of its own, and the loop merely steps over its argument. Any status other
// than kContinue ends the parsing and becomes the exit status.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

struct Words {
    int argc;
    char** argv;
    int i;
    bool has_argument() const { return i + 1 < argc; }
    // Leaves the cursor on the argument, so the loop's own increment then moves on to the next
    // option. Call it only after has_argument() has said yes; nothing here checks the end.
    const char* take_argument() { return argv[++i]; }
};

// The options that take no argument and only set a flag.
struct FlagOption {
    const char* name;
    bool GBRunSettings::*flag;
};

// A row here is all that a plain on-switch needs; handle_word sets the member through the pointer.
const FlagOption kFlagOptions[] = {
    {"--ignore-rtc-persistence", &GBRunSettings::ignore_rtc_persistence},
    {"--debug-performance", &GBRunSettings::debug_performance},
    {"--debug-audio", &GBRunSettings::debug_audio},
    {"--debug-audio-trace", &GBRunSettings::debug_audio_trace},
    {"--audio-stats", &GBRunSettings::audio_stats},
    {"--no-audio", &GBRunSettings::no_audio},
    {"--log-frame-fallbacks", &GBRunSettings::log_frame_fallbacks},
    {"--log-lcd-transitions", &GBRunSettings::log_lcd_transitions},
    {"--report-interpreter-hotspots", &GBRunSettings::report_interpreter_hotspots},
    {"--report-performance-counters", &GBRunSettings::report_performance_counters},
    {"--scalar-timer", &GBRunSettings::scalar_timer},
    {"--eager-audio", &GBRunSettings::eager_audio},
    {"--differential-log-fallbacks", &GBRunSettings::differential_log_fallbacks},
    {"--differential-fail-on-fallback", &GBRunSettings::differential_fail_on_fallback},
    {"--benchmark", &GBRunSettings::benchmark},
    {"--headless", &GBRunSettings::headless},
    {"--serial-stdout", &GBRunSettings::serial_stdout},
    {"--stop-on-serial-verdict", &GBRunSettings::stop_on_serial_verdict},
};

// The options whose argument is kept as it stands.
struct PathOption {
    const char* name;
    const char* GBRunSettings::*path;
};

// The settings keep the argv pointers themselves, not copies, so argv must outlive them. A row
// here also marks the option as taking an argument.
const PathOption kPathOptions[] = {
    {"--dump-state", &GBRunSettings::dump_state_path},
    {"--save-state-file", &GBRunSettings::save_state_path},
    {"--load-state-file", &GBRunSettings::load_state_path},
    {"--data-mod", &GBRunSettings::data_mod_path},
    {"--save-dir", &GBRunSettings::save_dir},
    {"--differential-state", &GBRunSettings::differential_state_path},
    {"--model", &GBRunSettings::model},
};

bool same(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

// A frame-dump list with the leading number of each field read as a 32-bit count: one too large
// becomes the largest value, which no frame reaches, instead of wrapping round to a small frame.
std::string clamp_dump_list(const char* list) {
    std::string out;
    const char* p = list;
    while (*p) {
        // Only digits that open a field are rewritten, and the rest up to the comma is copied:
        // "5000000000x,12" becomes "4294967295x,12".
        if (*p >= '0' && *p <= '9') {
            out += std::to_string(gb_lenient_u32(p));
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p && *p != ',') out += *p++;
        if (*p == ',') out += *p++;
    }
    return out;
}

// Handles the word at words->i; kContinue, or the exit status of a refusal.
int handle_word(Words* words, const GBFrontEnd* fe, GBRunSettings* s) {
    const char* word = words->argv[words->i];
    // Without a front end nothing is printed, no global is set and no front-end call is made, but
    // settings are still written and arguments still consumed, so a dry run steps through the
    // words by the same rules.
    const bool effects = fe != nullptr;

    if (same(word, "--trace")) {
        if (effects) {
            quon_trace_enabled = 1;
            std::printf("Trace enabled\n");
        }
        return kContinue;
    }
    if (same(word, "--stop-on-test-breakpoint")) {
        if (effects) quon_test_breakpoint_enabled = 1;
        return kContinue;
    }
    for (const FlagOption& option : kFlagOptions) {
        if (same(word, option.name)) {
            s->*option.flag = true;
            return kContinue;
        }
    }
    if (same(word, "--differential-no-memory")) {
        s->differential_compare_memory = false;
        return kContinue;
    }
    if (same(word, "--estimate-visibility-regions")) return kContinue;
    if (same(word, "--smooth-lcd-transitions") || same(word, "--no-smooth-lcd-transitions")) {
        s->smooth_lcd = same(word, "--smooth-lcd-transitions") ? GBSmoothLcd::kOn : GBSmoothLcd::kOff;
        return kContinue;
    }
    if (same(word, "--differential")) {
        s->differential = true;
        // The count is optional and is taken unless the next word starts with '-'. "--differential
        // 500" sets 500 steps, "--differential --headless" leaves the step count alone, and
        // "--differential abc" consumes the word and sets 0.
        if (words->has_argument() && words->argv[words->i + 1][0] != '-') {
            s->differential_steps = gb_lenient_u64(words->take_argument());
            s->differential_steps_given = true;
        }
        return kContinue;
    }
    if (same(word, "--log-file")) {
        if (words->has_argument()) words->take_argument();  // handled by the redirection pass
        return kContinue;
    }

    // Every option below takes an argument; standing last, it is ignored.
    bool takes_argument = false;
    for (const PathOption& option : kPathOptions) takes_argument |= same(word, option.name);
    // An option handled in the chain below must also be named here or in kPathOptions; otherwise
    // the return just after these lists is taken and its branch is never reached.
    static const char* const kArgumentOptions[] = {
        "--trace-entries", "--limit", "--limit-frames", "--input", "--rtc-unix-time", "--record-input",
        "--dump-frames", "--dump-present-frames", "--screenshot-prefix", "--debug-audio-seconds",
        "--log-slow-frames", "--log-slow-vsync", "--interpreter-hotspot-limit", "--differential-frames",
        "--differential-log", "--differential-inject-mismatch", "--native-presentation"};
    for (const char* name : kArgumentOptions) takes_argument |= same(word, name);
    if (!takes_argument || !words->has_argument()) return kContinue;
    // The next word is taken whatever it looks like: "--limit --headless" uses up "--headless" as
    // the number, which reads as 0, and the headless flag stays unset.
    const char* arg = words->take_argument();

    for (const PathOption& option : kPathOptions) {
        if (same(word, option.name)) {
            s->*option.path = arg;
            return kContinue;
        }
    }
    if (same(word, "--trace-entries")) {
        if (effects) quon_set_trace_file(arg);
    } else if (same(word, "--limit")) {
        if (effects) {
            quon_instruction_limit = gb_lenient_u64(arg);
            std::printf("Instruction limit: %llu\n", static_cast<unsigned long long>(quon_instruction_limit));
        }
    } else if (same(word, "--limit-frames")) {
        s->frame_limit = gb_lenient_u64(arg);
        if (effects) std::printf("Frame limit: %llu\n", static_cast<unsigned long long>(s->frame_limit));
    } else if (same(word, "--input")) {
        // The text is kept in either kind of run. In the real pass s->differential is already
        // settled before the loop starts, so a --differential that stands after --input still
        // keeps the script away from the front end.
        s->input_text = arg;
        // In a differential run the script is the tester's, in the tester's own form.
        if (effects && !s->differential && !fe->set_input_script(arg)) {
            std::fprintf(stderr, "Invalid input script\n");
            return 1;
        }
    } else if (same(word, "--rtc-unix-time")) {
        if (!gb_strict_u64(arg, &s->rtc_unix_time)) {
            // The dry run stops at this word silently; the real pass prints the message when it
            // gets here, so it appears once.
            if (effects) std::fprintf(stderr, "Invalid RTC Unix time: %s\n", arg);
            return 1;
        }
        s->rtc_override = true;
    } else if (same(word, "--record-input")) {
        if (effects) fe->set_input_record_file(arg);
    } else if (same(word, "--dump-frames")) {
        // The clamped list is a temporary that dies at the end of the statement, so the front end
        // must copy whatever it needs later. The same holds for the present-frame list below.
        if (effects) fe->set_dump_frames(clamp_dump_list(arg).c_str());
    } else if (same(word, "--dump-present-frames")) {
        if (effects) fe->set_dump_present_frames(clamp_dump_list(arg).c_str());
    } else if (same(word, "--screenshot-prefix")) {
        if (effects) fe->set_screenshot_prefix(arg);
    } else if (same(word, "--debug-audio-seconds")) {
        s->audio_capture_seconds = gb_lenient_u32(arg);
    } else if (same(word, "--log-slow-frames")) {
        s->slow_frame_ms = gb_lenient_double(arg);
    } else if (same(word, "--log-slow-vsync")) {
        s->slow_vsync_ms = gb_lenient_double(arg);
    } else if (same(word, "--interpreter-hotspot-limit")) {
        s->hotspot_limit = gb_lenient_u32(arg);
    } else if (same(word, "--differential-frames")) {
        s->differential_frames = gb_lenient_u64(arg);
    } else if (same(word, "--differential-log")) {
        s->differential_log_interval = gb_lenient_u64(arg);
    } else if (same(word, "--differential-inject-mismatch")) {
        s->differential_inject_mismatch = gb_lenient_u64(arg);
    } else if (same(word, "--native-presentation")) {
        if (same(arg, "native")) {
            s->native_presentation = 1;
        } else if (same(arg, "original")) {
            s->native_presentation = 0;
        } else {
            if (effects) std::fprintf(stderr, "Unknown native presentation '%s' (expected native or original)\n", arg);
            return 1;
        }
    }
    return kContinue;
}

// Whether the line asks for a differential run, read with the loop's own rules and no effects.
bool asks_for_differential(int argc, char** argv) {
    GBRunSettings dry;
    Words words{argc, argv, 1};
    // A plain search for the word would be wrong: in "--save-dir --differential" it is the
    // directory's name. Running the real handler skips arguments correctly, and a refused word
    // ends the dry run just as it ends the real pass.
    for (; words.i < argc; ++words.i)
        if (handle_word(&words, nullptr, &dry) != kContinue) break;
    return dry.differential;
}

void after_loop(const GBFrontEnd* fe, GBRunSettings* s, int* status) {
    // Done after the loop, so only the last --save-dir is applied. A refused directory returns
    // before the later steps.
    if (s->save_dir && fe && !fe->set_persistence_dir(s->save_dir)) {
        std::fprintf(stderr, "Invalid save directory: %s\n", s->save_dir);
        *status = 1;
        return;
    }
    if (fe) {
        // Assigned both ways, so a second parse in the same process also clears what an earlier
        // one set.
        quon_force_scalar_timer = s->scalar_timer ? 1 : 0;
        quon_force_eager_audio = s->eager_audio ? 1 : 0;
    }
    if (s->debug_performance) {
        // Fills in a threshold only where no positive one was given, wherever the options stand:
        // "--debug-performance --log-slow-frames 5" keeps 5 ms, while 0 or a negative number
        // becomes 1 ms.
        if (!(s->slow_frame_ms > 0)) s->slow_frame_ms = 1.0;
        if (!(s->slow_vsync_ms > 0)) s->slow_vsync_ms = 0.1;
        if (fe) {
            std::fprintf(stderr,
                         "[PERF] Enabled performance debug logging (frame>=%.3fms, vsync>=%.3fms, fallbacks, LCD "
                         "transitions, audio stats)\n",
                         s->slow_frame_ms, s->slow_vsync_ms);
        }
        s->log_frame_fallbacks = true;
        s->log_lcd_transitions = true;
        s->report_interpreter_hotspots = true;
        s->audio_stats = true;
    }
}

}  // namespace

uint64_t gb_lenient_u64(const char* text) {
    if (!text) return 0;
    while (is_blank(*text)) ++text;
    bool negative = false;
    // Steps past either sign but remembers only a minus, which turns the final result into 0
    // rather than a wrapped huge count.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Tests before multiplying, since the product itself could wrap. With value
        // 1844674407370955161 a next digit 5 gives exactly UINT64_MAX and passes; for a 6 the
        // bound drops to 1844674407370955160, so the result is pinned to the maximum.
        if (value > (UINT64_MAX - digit) / 10) {
            value = UINT64_MAX;
            while (*text >= '0' && *text <= '9') ++text;
            break;
        }
        value = value * 10 + digit;
    }
    return negative ? 0 : value;
}

uint32_t gb_lenient_u32(const char* text) {
    const uint64_t value = gb_lenient_u64(text);
    // Pins instead of truncating: 4294967296 would otherwise turn into 0.
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

double gb_lenient_double(const char* text) {
    if (!text) return 0;
    const double value = std::strtod(text, nullptr);
    // strtod also accepts "inf" and "nan" and returns infinity for something like 1e999; all of
    // these become 0, so later comparisons see an ordinary number.
    return std::isfinite(value) ? value : 0;
}

bool gb_strict_u64(const char* text, uint64_t* out) { return parse_script_u64(text, out); }

int gb_redirect_log(int argc, char** argv) {
    if (argc <= 1) return kContinue;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--log-file") == 0 && i + 1 < argc) path = argv[++i];
    }
    // The last --log-file decides alone: an empty last path means no redirection, even after an
    // earlier one that named a file.
    if (!path || !*path) return kContinue;
    if (!std::freopen(path, "w", stdout)) {
        std::fprintf(stderr, "Failed to open log file '%s' for stdout redirection\n", path);
        return 1;
    }
    // Whatever stderr still buffers must go to its old target before the descriptor is replaced.
    std::fflush(stderr);
    // Duplicating the descriptor makes both streams share one file offset, so they append after
    // each other. Opening the path twice would give two offsets and let them overwrite each
    // other's text.
    if (dup2(fileno(stdout), fileno(stderr)) < 0) {
        // stdout is already the log file here, so this message ends up in the log.
        std::fprintf(stdout, "Failed to open log file '%s' for stderr redirection\n", path);
        std::fflush(stdout);
        return 1;
    }
    // With two separate buffers on one file, text would land in flush order; unbuffered, it lands
    // in the order it was written.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::fprintf(stderr, "[LOG] Redirecting runtime output to %s\n", path);
    return kContinue;
}

int gb_parse_command_line(int argc, char** argv, const GBFrontEnd* front_end, GBRunSettings* settings) {
    *settings = GBRunSettings{};
    // With no words the settings stay at their defaults and after_loop is not run.
    if (argc <= 1) return kContinue;
    // Known before the loop so that --input goes to the right script reader wherever it stands.
    settings->differential = asks_for_differential(argc, argv);
    Words words{argc, argv, 1};
    for (; words.i < argc; ++words.i) {
        const int status = handle_word(&words, front_end, settings);
        // Options before the refused word have already acted, and the settings remain partly
        // filled.
        if (status != kContinue) return status;
    }
    int status = kContinue;
    after_loop(front_end, settings, &status);
    return status;
}
