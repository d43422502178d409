// The run modes: the normal frame loop (windowed and headless), the benchmark loop and the
// differential run, each ending in its shutdown order with the exit status.
#include <SDL.h>

#include <cstdio>

#include "app/differential.h"
#include "app/front_end.h"
#include "app/program.h"
#include "core/core.h"
#include "dispatch/fallback.h"
#include "state/state.h"

namespace {

using ull = unsigned long long;

// Drives an already prepared machine until it should stop, then reports, writes the files asked
// for and destroys the machine. The normal loop builds each frame from one or more emulation
// slices, polls events after each slice, then presents the frame and waits out its cycles; one
// FrameTimes record per frame carries timings and paced cycles between these steps. The benchmark
// loop emulates whole frames with no polling, presentation or pacing. The differential mode hands
// two machines to the comparison and turns its result into an exit status. All three take
// ownership of the machines they are given.
constexpr uint32_t kChunkCycles = 70224;
constexpr uint32_t kNoBudget = 0xFFFFFFFF;
constexpr uint8_t kLcdcEnable = 0x80;
constexpr uint16_t kLcdcIndex = 0x40;

// Converts the performance counter to milliseconds; callers use the difference of two readings. A
// zero frequency yields 0 for both readings, so the measured time becomes 0 instead of a division
// by zero.
double clock_ms() {
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    if (frequency == 0) return 0;
    return static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / static_cast<double>(frequency);
}

struct FrameTimes {
    double emu = 0;
    double upload = 0;
    double compose = 0;
    double present = 0;
    double render = 0;
    // Cycles of this frame already handed to vsync by intermediate presents; close_frame waits for
    // the remainder alone.
    uint32_t paced = 0;

    // Adds instead of assigning, because a long frame can be presented several times before it
    // completes.
    void add_present(const GBPlatformTimingInfo& t) {
        upload += t.upload_ms;
        compose += t.compose_ms;
        present += t.present_ms;
        render += t.render_ms;
    }
};

// The serial sink raises the flag for "Passed" and "Failed" alike, so the stop does not tell which
// one arrived.
bool verdict_stop(const GBRunSettings& s) { return s.stop_on_serial_verdict && quon_serial_verdict_seen == 1; }

// Both sources must agree: the machine's own off flag is clear and bit 7 of the LCDC register is
// set.
bool lcd_on(const GBContext* machine) { return !machine->lcd_off && (machine->io[kLcdcIndex] & kLcdcEnable); }

// A chunk that advanced a whole frame's cycles without a frame end stands for a late frame.
void intermediate_present(GBContext* machine, const GBFrontEnd* fe, uint32_t chunk_cycles, FrameTimes* times) {
    if (lcd_on(machine)) {
        if (const uint32_t* pixels = gb_get_framebuffer(machine)) fe->present_framebuffer(pixels);
    } else {
        fe->render_lcd_off_frame();
    }
    GBPlatformTimingInfo timing{};
    fe->get_timing_info(&timing);
    times->add_present(timing);
    fe->vsync(chunk_cycles);
    // Remembers what has been waited for. With 70224 cycles paced here and a frame ending at
    // 100000, close_frame waits for the remaining 29776.
    times->paced += chunk_cycles;
}

void print_frame_line(const GBContext* m, uint64_t frame, const FrameTimes& t) {
    std::fprintf(stderr,
                 "[FRAME] #%llu emu=%.3fms render=%.3fms upload=%.3fms compose=%.3fms present=%.3fms cycles=%u "
                 "fallbacks=%u interp_instr=%llu interp_cycles=%llu first=%03X:%04X last=%03X:%04X "
                 "total_fallbacks=%llu lcd_off_cycles=%u lcd_transitions=%u lcd_spans=%u last_lcd_off_span=%u\n",
                 static_cast<ull>(frame), t.emu, t.render, t.upload, t.compose, t.present, m->frame_cycles,
                 m->frame_fallbacks, static_cast<ull>(m->frame_interp_instructions),
                 static_cast<ull>(m->frame_interp_cycles), m->frame_first_fallback_bank,
                 m->frame_first_fallback_address, m->frame_last_fallback_bank, m->frame_last_fallback_address,
                 static_cast<ull>(m->dispatch_fallbacks), m->frame_lcd_off_cycles, m->frame_lcd_transitions,
                 m->frame_lcd_spans, m->last_lcd_off_span);
}

// Closes a completed frame; true when the frame limit ends the loop.
bool close_frame(GBContext* machine, const GBRunSettings& s, const GBFrontEnd* fe, uint64_t* frame, FrameTimes* t) {
    if (const uint32_t* pixels = gb_get_framebuffer(machine)) fe->render_frame(pixels);
    // Counted before the log lines below, so the first completed frame is printed as number 1.
    ++*frame;
    GBPlatformTimingInfo timing{};
    fe->get_timing_info(&timing);
    t->add_present(timing);
    // A threshold of 0 turns the slow-frame test off. Emulation and render time count towards it,
    // while the vsync wait has not happened yet.
    if ((s.slow_frame_ms > 0 && t->emu + t->render >= s.slow_frame_ms) ||
        (s.log_frame_fallbacks && machine->frame_fallbacks != 0)) {
        print_frame_line(machine, *frame, *t);
    }
    double wait = 0;
    // The comparison also guards the unsigned subtraction, which would wrap to a huge wait if more
    // cycles had been paced than the frame holds.
    if (machine->frame_cycles > t->paced) {
        fe->vsync(machine->frame_cycles - t->paced);
        GBPlatformTimingInfo after{};
        fe->get_timing_info(&after);
        wait = after.vsync_wait_ms;
    }
    if (s.slow_vsync_ms > 0 && wait >= s.slow_vsync_ms) {
        const uint32_t cycles = machine->frame_cycles > t->paced ? machine->frame_cycles - t->paced : 0;
        std::fprintf(stderr, "[VSYNC] #%llu wait=%.3fms cycles=%u\n", static_cast<ull>(*frame), wait, cycles);
    }
    // A limit of 0 means no limit.
    if (s.frame_limit != 0 && *frame >= s.frame_limit) {
        std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", static_cast<ull>(s.frame_limit));
        return true;
    }
    return false;
}

// The end of a run: the dump and the save state asked for; false marks a failed write.
bool write_requested_files(GBContext* machine, const GBRunSettings& s) {
    bool ok = true;
    // Both writes are attempted even if the first fails, and either failure makes the result
    // false.
    if (s.dump_state_path && !gb_context_write_state_json(machine, s.dump_state_path)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", s.dump_state_path);
        ok = false;
    }
    if (s.save_state_path && !gb_context_save_state_file(machine, s.save_state_path)) {
        std::fprintf(stderr, "Failed to write savestate: %s\n", s.save_state_path);
        ok = false;
    }
    return ok;
}

// Flushing comes before disarming. The disarm is unconditional, so it also runs when no summary
// was requested.
void print_and_disarm_summary(const GBRunSettings& s) {
    if (s.report_interpreter_hotspots) quon_flush_interpreter_summary();
    gb_disarm_interpreter_summary();
}

}  // namespace

// Runs until the front end asks to quit, a serial verdict arrives or the frame limit is reached. A
// quit or a verdict leaves the current frame unpresented and uncounted.
int gb_run_normal_loop(GBContext* machine, const GBRunSettings& s, const GBFrontEnd* fe) {
    uint64_t frame = 0;
    bool running = true;
    while (running) {
        FrameTimes times;
        gb_reset_frame(machine);
        machine->stopped = 0;
        while (running && !machine->frame_done) {
            // Read again for every slice, so a change of the setting takes effect within the
            // frame.
            const bool smooth = fe->get_smooth_lcd_transitions();
            const uint32_t start = machine->frame_cycles;
            const double before = clock_ms();
            // Smooth mode caps the slice at 70224 cycles so that a long frame returns here to be
            // shown and paced; otherwise the budget is the largest 32-bit value.
            gb_run_cycles(machine, smooth ? kChunkCycles : kNoBudget);
            const double after = clock_ms();
            if (verdict_stop(s)) {
                running = false;
                break;
            }
            const uint32_t end = machine->frame_cycles;
            if (!fe->poll_events(machine)) {
                running = false;
                break;
            }
            // A slice from cycle 0 to 70224 with no frame end is presented here; a shorter slice,
            // or one that completed the frame, is left to close_frame.
            if (smooth && !machine->frame_done && end - start >= kChunkCycles) {
                intermediate_present(machine, fe, end - start, &times);
            }
            times.emu += after - before;
        }
        if (running && close_frame(machine, s, fe, &frame, &times)) running = false;
    }

    int status = 0;
    fe->get_exit_action();  // quit, the only exit action, leaves the status at 0
    // The front end was given this machine at start-up, so it shuts down while the machine still
    // exists. The reports and files below read the machine and must precede its destruction.
    fe->shutdown();
    print_and_disarm_summary(s);
    if (s.report_performance_counters) quon_report_performance_counters(machine);
    if (!write_requested_files(machine, s)) status = 1;
    gb_context_destroy(machine);
    return status;
}

// Stops on a verdict or the frame limit. The verdict is tested between frames, so the frame in
// which it arrives still runs to its end, unlike in the normal loop.
int gb_run_benchmark_loop(GBContext* machine, const GBRunSettings& s, const GBFrontEnd* fe) {
    uint64_t frames = 0;
    bool limit_reached = false;
    while (!verdict_stop(s)) {
        gb_reset_frame(machine);
        machine->stopped = 0;
        while (!machine->frame_done) gb_run_cycles(machine, kNoBudget);
        ++frames;
        if (s.frame_limit != 0 && frames >= s.frame_limit) {
            limit_reached = true;
            break;
        }
    }
    if (limit_reached) std::fprintf(stderr, "[LIMIT] Reached frame limit %llu\n", static_cast<ull>(s.frame_limit));

    const int status = write_requested_files(machine, s) ? 0 : 1;
    if (s.report_performance_counters) quon_report_performance_counters(machine);
    fe->shutdown();
    print_and_disarm_summary(s);
    gb_context_destroy(machine);
    return status;
}

// The status is 0 when the comparison succeeds and a requested dump is written. Counters and dump
// come from the generated machine, and the dump is attempted even after a failed comparison.
int gb_run_differential_mode(GBContext* generated, GBContext* interpreter, const GBRunSettings& s) {
    GBDifferentialOptions options{};
    options.steps = s.differential_steps;
    options.frames = s.differential_frames;
    options.log_interval = s.differential_log_interval;
    options.compare_memory = s.differential_compare_memory ? 1 : 0;
    options.log_fallbacks = s.differential_log_fallbacks ? 1 : 0;
    options.fail_on_fallback = s.differential_fail_on_fallback ? 1 : 0;
    options.inject_mismatch_step = s.differential_inject_mismatch;
    options.input_script = s.input_text;
    GBDifferentialResult result{};
    bool ok = gb_run_differential(generated, interpreter, &options, &result);
    if (s.report_performance_counters) quon_report_performance_counters(generated);
    if (s.dump_state_path && !gb_context_write_state_json(generated, s.dump_state_path)) {
        std::fprintf(stderr, "Failed to write state snapshot: %s\n", s.dump_state_path);
        ok = false;
    }
    gb_context_destroy(generated);
    gb_context_destroy(interpreter);
    return ok ? 0 : 1;
}
