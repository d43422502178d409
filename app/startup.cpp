// The program's start-up: the configuration from the template and the options, the model, the
// machine, then either the normal start-up (front end, ROM prompt, the built-in or picked image,
// data mod, save state) or the differential one (two machines, no front end).
#include <cstdio>
#include <cstring>

#include "apu/audio_stats.h"
#include "apu/capture.h"
#include "app/front_end.h"
#include "app/program.h"
#include "core/core.h"
#include "dispatch/fallback.h"
#include "dispatch/generated_layer.h"
#include "ppu/ppu.h"
#include "state/state.h"

namespace {

// Both start-ups give their machines this id before any image or state is loaded. The picked-image
// code reads the machine's current id as the built-in one, and the rule below compares ids from
// states against it.
constexpr const char* kSaveId = "Ossivane";
constexpr int kWindowScale = 5;

// A loaded state may rename the running image's files, but to the built-in game's only for a
// version of the built-in game, as a picked image's id.
bool state_save_id_allowed(const GBContext* machine, const char* id) {
    // The built-in game is described by the program's own id and image, not by the machine, whose
    // image may be a picked one by now. With another game running, a state that brings the id
    // "Ossivane" is refused unless both header titles match.
    const GBBuiltInGame builtin{kSaveId, rom_data, static_cast<size_t>(rom_size)};
    return gb_image_may_use_save_id(builtin, machine->rom, static_cast<size_t>(machine->rom_size), id);
}

// The template patched from the options; 0 when the model word is refused (status in *status).
bool build_configuration(const GBRunSettings& s, GBConfig* config, int* status) {
    *config = *Ossivane_default_config();
    config->rtc_time_override = s.rtc_override ? 1 : 0;
    config->rtc_unix_time = s.rtc_override ? s.rtc_unix_time : 0;
    config->ignore_rtc_persistence = s.ignore_rtc_persistence ? 1 : 0;
    config->native_presentation = s.native_presentation;
    if (s.rtc_override) {
        std::printf("[QUON] RTC Unix time override: %llu\n", static_cast<unsigned long long>(s.rtc_unix_time));
    }
    if (s.no_audio || s.benchmark) config->audio_enabled = 0;
    // Both switches are written in either case, so a second run in the same process does not
    // inherit the benchmark values of the first.
    quon_rgb_framebuffer_enabled = s.benchmark ? 0 : 1;
    quon_benchmark_fast_tick_enabled = s.benchmark ? 1 : 0;

    if (std::strcmp(s.model, "auto") == 0) {
        // With auto the image decides: a CGB-capable one gets model 1, any other model 0, and
        // compatibility mode stays off in both cases.
        config->model = config->rom_cgb_capable ? 1 : 0;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(s.model, "dmg") == 0) {
        // A CGB-only image is refused here, before any machine exists, so the caller has only the
        // status to return.
        if (config->rom_cgb_only == 1) {
            std::fprintf(stderr, "CGB-only ROMs cannot run with --model dmg\n");
            *status = 1;
            return false;
        }
        config->model = 0;
        config->cgb_compatibility_mode = 0;
    } else if (std::strcmp(s.model, "cgb") == 0) {
        config->model = 1;
        // Compatibility mode marks an image without CGB support on the CGB model: rom_cgb_capable
        // 0 gives model 1 with mode 1, while a capable image gives model 1 with mode 0.
        config->cgb_compatibility_mode = config->rom_cgb_capable == 0 ? 1 : 0;
    } else {
        std::fprintf(stderr, "Unknown model '%s' (expected auto, dmg, or cgb)\n", s.model);
        *status = 1;
        return false;
    }
    return true;
}

// The front end was handed this machine through register_context, so it shuts down while the
// machine still exists.
void end_normal_start(GBContext* machine, const GBFrontEnd* fe) {
    fe->shutdown();
    gb_context_destroy(machine);
}

// Takes over the machine: the failing paths here destroy it, and the run loop chosen at the end
// does its own shutdown. A null machine is reported before anything touches it.
int normal_start(GBContext* machine, const GBRunSettings& s, const GBFrontEnd* fe) {
    if (!machine) {
        std::fprintf(stderr, "Failed to create context\n");
        return 1;
    }
    gb_context_set_save_id(machine, kSaveId);
    quon_log_lcd_transitions = s.log_lcd_transitions ? 1 : 0;
    quon_dispatch_fallback_tracking_enabled = (s.log_frame_fallbacks || s.report_interpreter_hotspots) ? 1 : 0;
    if (s.debug_audio) gb_audio_set_debug(true);
    gb_audio_set_debug_capture_seconds(s.audio_capture_seconds);
    if (s.debug_audio_trace) gb_audio_set_debug_trace(true);
    audio_stats_set_log_to_console(s.audio_stats);

    // Benchmark mode has to be set before init opens the front end; a headless run uses it too.
    if (s.benchmark || s.headless) fe->set_benchmark_mode(true);
    if (!fe->init(kWindowScale)) {
        std::fprintf(stderr, "Failed to initialize platform\n");
        // Init did not succeed, so only the machine is released and shutdown is not called.
        gb_context_destroy(machine);
        return 1;
    }
    fe->register_context(machine);
    // Without the option, the front end keeps its own setting.
    if (s.smooth_lcd != GBSmoothLcd::kUnset) fe->set_smooth_lcd_transitions(s.smooth_lcd == GBSmoothLcd::kOn);
    if (s.serial_stdout) machine->callbacks.serial_byte = quon_serial_stdout;

    uint64_t picked_size = 0;
    uint8_t* picked = fe->prompt_for_rom(&picked_size);
    // The built-in image goes in first even when another was picked, because the picked-image load
    // compares titles with the image the machine holds and falls back to it on failure. A null
    // pick leaves the built-in game in place.
    Ossivane_init(machine);
    gb_load_picked_image(machine, picked, picked_size);

    if (s.data_mod_path) {
        const int status = quon_data_mod_load_file(machine, s.data_mod_path);
        if (status != 0) {
            std::fprintf(stderr, "Data-mod activation failed: %s\n", quon_data_mod_status_string(status));
            end_normal_start(machine, fe);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", quon_data_mod_entry_count(machine));
    }
    // The state comes after the image and the data mod, so it is applied to the machine that will
    // actually run.
    if (s.load_state_path) {
        if (!gb_context_load_state_file(machine, s.load_state_path)) {
            std::fprintf(stderr, "Failed to load execution state\n");
            end_normal_start(machine, fe);
            return 1;
        }
        std::fprintf(stderr, "[QUON] Loaded execution state\n");
    }
    if (s.report_interpreter_hotspots) gb_arm_interpreter_summary(machine, s.hotspot_limit);
    return s.benchmark ? gb_run_benchmark_loop(machine, s, fe) : gb_run_normal_loop(machine, s, fe);
}

void destroy_both(GBContext* first, GBContext* second) {
    if (first) gb_context_destroy(first);
    if (second) gb_context_destroy(second);
}

// Both machines are built from the same configuration and get the same id, mod and state, so that
// a later difference comes from execution. Every failing path frees both.
int differential_start(GBContext* generated, const GBConfig& config, const GBRunSettings& s) {
    GBContext* interpreter = gb_context_create(&config);
    if (!generated || !interpreter) {
        std::fprintf(stderr, "Failed to create differential contexts\n");
        destroy_both(generated, interpreter);
        return 1;
    }
    gb_context_set_save_id(generated, kSaveId);
    gb_context_set_save_id(interpreter, kSaveId);
    // Only one machine prints. With the sink on both, each byte would arrive twice, and the
    // six-byte window would see "PPaass" instead of "Passed".
    if (s.serial_stdout) generated->callbacks.serial_byte = quon_serial_stdout;
    if (s.differential_log_fallbacks || s.differential_fail_on_fallback) quon_dispatch_fallback_tracking_enabled = 1;
    Ossivane_init(generated);
    Ossivane_init(interpreter);

    if (s.data_mod_path) {
        const int first = quon_data_mod_load_file(generated, s.data_mod_path);
        // The second load runs even after the first has failed, so the message can report both
        // statuses.
        const int second = quon_data_mod_load_file(interpreter, s.data_mod_path);
        if (first != 0 || second != 0) {
            std::fprintf(stderr, "Data-mod activation failed: generated=%s interpreted=%s\n",
                         quon_data_mod_status_string(first), quon_data_mod_status_string(second));
            destroy_both(generated, interpreter);
            return 1;
        }
        std::fprintf(stderr, "[DATA-MOD] Active entries=%zu\n", quon_data_mod_entry_count(generated));
    }
    if (s.differential_state_path) {
        // The second machine loads only if the first succeeded; a single failure ends the run,
        // since the two would start from different states.
        const bool loaded = gb_context_load_state_file(generated, s.differential_state_path) &&
                            gb_context_load_state_file(interpreter, s.differential_state_path);
        if (!loaded) {
            std::fprintf(stderr, "Failed to load differential state: %s\n", s.differential_state_path);
            destroy_both(generated, interpreter);
            return 1;
        }
        std::fprintf(stderr, "[DIFF] Loaded comparison state: %s\n", s.differential_state_path);
    }
    return gb_run_differential_mode(generated, interpreter, s);
}

}  // namespace

int Ossivane_run(int argc, char** argv, const GBFrontEnd* front_end) {
    // Redirection comes first so that messages from option parsing already reach the log file.
    int status = gb_redirect_log(argc, argv);
    if (status != kContinue) return status;
    GBRunSettings settings;
    status = gb_parse_command_line(argc, argv, front_end, &settings);
    if (status != kContinue) return status;

    GBConfig config;
    if (!build_configuration(settings, &config, &status)) return status;
    // A step count of 0 together with a frame count means no instruction limit. With 60 frames and
    // no step option, the default 10,000 becomes 0, as it could otherwise stop the run early; an
    // explicit step count is kept.
    if (settings.differential && settings.differential_frames != 0 && !settings.differential_steps_given) {
        settings.differential_steps = 0;  // the frame count alone bounds the run
    }
    if (settings.load_state_path && settings.differential) {
        std::fprintf(stderr,
                     "--load-state-file is for normal execution; use --differential-state in differential mode\n");
        return 1;
    }
    // The rule is installed before either start-up can load a state.
    quon_state_save_id_allowed = state_save_id_allowed;
    GBContext* machine = gb_context_create(&config);
    return settings.differential ? differential_start(machine, config, settings)
                                 : normal_start(machine, settings, front_end);
}

int Ossivane_main(int argc, char** argv) { return Ossivane_run(argc, argv, gb_sdl_front_end()); }
