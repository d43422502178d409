// The differential run: one instruction on the generated machine, the same on the interpreter
// machine, then the comparisons; the first difference ends the run with its report on stderr.
#include "app/differential.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"

namespace {

// Also used by run_steps when the given options set neither a step nor a frame limit.
constexpr uint64_t kDefaultSteps = 10000;
constexpr uint64_t kDefaultLogInterval = 1000;
constexpr uint16_t kRamCodeStart = 0x8000;  // code at or above it gets its bytes printed
constexpr int kCodeBytesShown = 8;

// The braces zero the rest: no frame limit, no fallback logging or failure, no injected mismatch
// and no script.
GBDifferentialOptions default_options() {
    GBDifferentialOptions options{};
    options.steps = kDefaultSteps;
    options.log_interval = kDefaultLogInterval;
    options.compare_memory = 1;
    return options;
}

// Builds F from the separate flag fields, which are what the comparison reads. Z and C set give
// 0x90; the low four bits stay 0.
uint8_t packed_flags(const GBContext* ctx) {
    return static_cast<uint8_t>((ctx->f_z ? 0x80 : 0) | (ctx->f_n ? 0x40 : 0) | (ctx->f_h ? 0x20 : 0) |
                                (ctx->f_c ? 0x10 : 0));
}

// The text goes in as an argument, not as the format, so a percent sign in it is printed as it is.
// Longer text is cut to fit.
void set_message(GBDifferentialResult* result, const char* text) {
    std::snprintf(result->message, sizeof(result->message), "%s", text);
}

// What the run changes outside the machines' own state, put back at every ending.
struct SavedSwitches {
    uint64_t instruction_count;
    uint64_t instruction_limit;
    GBJoypadState* generated_override;
    GBJoypadState* interpreter_override;
};

SavedSwitches save_switches(GBContext* generated, GBContext* interpreter) {
    // The old values must be read before the two counters are zeroed below.
    SavedSwitches saved{quon_instruction_count, quon_instruction_limit, generated->joypad_override,
                        interpreter->joypad_override};
    quon_instruction_count = 0;
    quon_instruction_limit = 0;
    return saved;
}

// Has to run before the scripted input is freed, because the overrides may point into it.
void restore_switches(const SavedSwitches& saved, GBContext* generated, GBContext* interpreter) {
    generated->joypad_override = saved.generated_override;
    interpreter->joypad_override = saved.interpreter_override;
    quon_instruction_count = saved.instruction_count;
    quon_instruction_limit = saved.instruction_limit;
}

// The first failing comparison leaves its message and the rest are skipped. Turning memory
// comparison off also drops the PPU buffers, while the PPU registers and the audio sample are
// still compared.
bool machines_match(GBContext* generated, GBContext* interpreter, bool compare_memory, char* message) {
    return gb_diff_compare_context(generated, interpreter, message) &&
           gb_diff_compare_ppu(generated, interpreter, compare_memory, message) &&
           gb_diff_compare_audio(generated, interpreter, message) &&
           (!compare_memory || gb_diff_compare_memory(generated, interpreter, message));
}

// The scripted input of one run: the table, and each machine's joypad state.
struct ScriptedInput {
    // One table and one frame clock serve both machines, so frame entries start for both at the
    // same time.
    GBDiffInputScript script;
    // Each machine needs its own previous state. With a shared one, the first machine's call would
    // store the new press and the second would see no edge, so only one would get the interrupt.
    GBJoypadState generated_joypad;
    GBJoypadState interpreter_joypad;
};

// A null input means the run has no script. Cycle entries are tested against each machine's own
// total_cycles.
void apply_input(ScriptedInput* input, GBContext* generated, GBContext* interpreter) {
    if (!input) return;
    gb_diff_apply_input_state(&input->script, generated, &input->generated_joypad);
    gb_diff_apply_input_state(&input->script, interpreter, &input->interpreter_joypad);
}

}  // namespace

void gb_diff_print_state(FILE* stream, const char* label, GBContext* ctx) {
    std::fprintf(stream,
                 "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
                 "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X "
                 "WRAM=%u VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
                 label, gb_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
                 ctx->h, ctx->l, packed_flags(ctx), ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped,
                 ctx->stop_mode_active, ctx->halt_bug, ctx->cgb_double_speed, ctx->cgb_system_cycle_remainder,
                 ctx->rom_bank, ctx->ram_bank, ctx->wram_bank, ctx->vram_bank, ctx->dma.progress,
                 ctx->dma.cycles_remaining, ctx->hdma.source, ctx->hdma.dest, ctx->hdma.blocks_remaining, ctx->cycles,
                 ctx->frame_cycles, ctx->div_counter);
}

void gb_diff_print_code_bytes(FILE* stream, const char* label, GBContext* ctx, uint16_t address) {
    std::fprintf(stream, "[DIFF] %s bytes at %03X:%04X:", label, gb_resolve_rom_bank(ctx, ctx->pc), address);
    for (int i = 0; i < kCodeBytesShown; ++i) {
        // The cast wraps the address at 16 bits: from 0xFFFE the bytes come from FFFE, FFFF, 0000
        // and on.
        std::fprintf(stream, " %02X", gb_peek8(ctx, static_cast<uint16_t>(address + i)));
    }
    std::fputc('\n', stream);
}

namespace {

// Steps both machines until a difference, a fallback failure or the end of the run; fills the result.
bool run_steps(GBContext* generated, GBContext* interpreter, const GBDifferentialOptions& opts, ScriptedInput* input,
               GBDifferentialResult* result) {
    // 0 instructions with a frame limit: the frames alone bound the run.
    const uint64_t step_limit = (opts.steps == 0 && opts.frames == 0) ? kDefaultSteps : opts.steps;
    // Counts the frame ends that both machines have reached.
    uint64_t frames = 0;
    // Needed beside the bank and address, since 000:0000 is a possible first place and would
    // otherwise look already logged.
    bool fallback_logged = false;
    uint16_t logged_bank = 0;
    uint16_t logged_address = 0;
    char message[kDiffMessageSize];

    // Counts from 1, so an inject step of 0 never matches. After a full pass n is the number of
    // matched steps; on a failure it is n - 1.
    for (uint64_t n = 1;; ++n) {
        apply_input(input, generated, interpreter);

        // Taken before stepping, since the instruction may change pc, the bank or its own bytes.
        // The mismatch report can then name the instruction that led to the difference. Reading
        // one machine is enough, because the compared state was equal after the previous step.
        const uint16_t pc = generated->pc;
        const uint16_t bank = gb_resolve_rom_bank(generated, pc);
        const uint8_t op0 = gb_peek8(generated, pc);
        const uint8_t op1 = gb_peek8(generated, static_cast<uint16_t>(pc + 1));
        const uint8_t op2 = gb_peek8(generated, static_cast<uint16_t>(pc + 2));

        // Both machines must finish the same instruction before anything is compared. The second
        // argument is the only thing that tells the two calls apart.
        gb_debug_step(generated, 0);
        gb_debug_step(interpreter, 1);

        if (n == opts.inject_mismatch_step) {
            // Flipping bit 0 always changes A, and A heads the context table. If both machines
            // held 5, the report reads "a mismatch: 5 != 4".
            interpreter->a ^= 0x01;
            std::fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", static_cast<unsigned long long>(n));
        }

        if (generated->fallback_in_step) {
            const uint16_t fallback_bank = generated->fallback_bank;
            const uint16_t fallback_address = generated->fallback_address;
            // A run of fallbacks at one place gives a single line. Two places taking turns are
            // logged at every change, because only the last one is remembered.
            if (opts.log_fallbacks &&
                (!fallback_logged || fallback_bank != logged_bank || fallback_address != logged_address)) {
                std::fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", fallback_bank,
                             fallback_address);
                if (fallback_address >= kRamCodeStart) {
                    gb_diff_print_code_bytes(stderr, "Generated fallback", generated, fallback_address);
                }
                fallback_logged = true;
                logged_bank = fallback_bank;
                logged_address = fallback_address;
            }
            // Ends the run before this step is compared, so the fallback is reported even if the
            // machines agree. The result carries the fallback's own address and bank, not those
            // taken before the step.
            if (opts.fail_on_fallback) {
                std::snprintf(result->message, sizeof(result->message),
                              "generated fallback to interpreter at %03X:%04X", fallback_bank, fallback_address);
                std::fprintf(stderr, "[DIFF] %s\n", result->message);
                result->steps_completed = n - 1;
                result->frames = frames;
                result->failing_step = n;
                result->pc = fallback_address;
                result->bank = fallback_bank;
                return false;
            }
        }

        if (!machines_match(generated, interpreter, opts.compare_memory != 0, message)) {
            std::fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                         static_cast<unsigned long long>(n), bank, pc, op0, op1, op2);
            std::fprintf(stderr, "[DIFF] %s\n", message);
            gb_diff_print_state(stderr, "Generated", generated);
            gb_diff_print_state(stderr, "Interpreter", interpreter);
            // Bytes from both machines are printed because code at these addresses may itself
            // differ between them.
            if (pc >= kRamCodeStart) {
                gb_diff_print_code_bytes(stderr, "Generated", generated, pc);
                gb_diff_print_code_bytes(stderr, "Interpreter", interpreter, pc);
            }
            result->steps_completed = n - 1;
            result->frames = frames;
            result->failing_step = n;
            result->pc = pc;
            result->bank = bank;
            set_message(result, message);
            return false;
        }

        bool frame_limit_reached = false;
        // frame_done is among the compared fields, so the machines agree on it here. Both are
        // reset together to keep them equal for the next step.
        if (generated->frame_done && interpreter->frame_done) {
            gb_reset_frame(generated);
            gb_reset_frame(interpreter);
            if (input) {
                // The clock moves first, so this call already sees entries that begin with the new
                // frame. The call at the top of the loop then finds their buttons held and raises
                // no second interrupt.
                ++input->script.frame_clock;
                apply_input(input, generated, interpreter);
            }
            ++frames;
            frame_limit_reached = opts.frames != 0 && frames >= opts.frames;
        }

        // Left out when the frame limit ends the run, as the closing line follows at once. With an
        // interval of 1000, lines appear after steps 1000, 2000 and so on.
        if (!frame_limit_reached && opts.log_interval != 0 && n % opts.log_interval == 0) {
            const uint16_t now_bank = gb_resolve_rom_bank(generated, generated->pc);
            // Without a step limit there is no total to show, so the line gives the count alone.
            if (step_limit != 0) {
                std::fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(n), static_cast<unsigned long long>(step_limit), now_bank,
                             generated->pc, static_cast<unsigned long long>(frames));
            } else {
                std::fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                             static_cast<unsigned long long>(n), now_bank, generated->pc,
                             static_cast<unsigned long long>(frames));
            }
        }

        // Whichever limit comes first ends the run. Since this follows the comparison, the last
        // step has been checked as well.
        if (frame_limit_reached || (step_limit != 0 && n >= step_limit)) {
            std::fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                         static_cast<unsigned long long>(n), static_cast<unsigned long long>(frames));
            result->matched = 1;
            result->steps_completed = n;
            result->frames = frames;
            result->pc = generated->pc;
            result->bank = gb_resolve_rom_bank(generated, generated->pc);
            set_message(result, "matched");
            return true;
        }
    }
}

}  // namespace

// False covers a difference, a fallback set to fail and a script that could not be read; the
// result's message tells them apart.
bool gb_run_differential(GBContext* generated, GBContext* interpreter, const GBDifferentialOptions* options,
                         GBDifferentialResult* result) {
    const GBDifferentialOptions opts = options ? *options : default_options();
    GBDifferentialResult local_result;
    // Gives the code below a place to write, so it needs no null checks.
    if (!result) result = &local_result;
    // matched stays 0 on every path but the successful one. A failing_step still at 0 after false
    // means that no step was reached, as steps count from 1.
    std::memset(result, 0, sizeof(*result));

    // The script table is large, so it lives on the heap and only when there is a script.
    ScriptedInput* input = nullptr;
    if (opts.input_script && opts.input_script[0] != '\0') {
        input = static_cast<ScriptedInput*>(std::calloc(1, sizeof(ScriptedInput)));
        bool parsed = false;
        if (input) {
            // Done before the switches are saved, so the early return below has nothing to put
            // back.
            parsed = gb_diff_parse_input_script(opts.input_script, &input->script, result->message);
        } else {
            set_message(result, "failed to allocate input script copy");
        }
        if (!parsed) {
            std::fprintf(stderr, "[DIFF] %s\n", result->message);
            // Also correct after a failed allocation, since free accepts null.
            std::free(input);
            return false;
        }
    }

    const SavedSwitches saved = save_switches(generated, interpreter);
    if (input) {
        // Nothing is held at first, so a button active at clock 0 counts as a new press.
        input->generated_joypad = GBJoypadState{0xFF, 0xFF};
        input->interpreter_joypad = GBJoypadState{0xFF, 0xFF};
        // The machines borrow these pointers for the run; the memory belongs to this function.
        generated->joypad_override = &input->generated_joypad;
        interpreter->joypad_override = &input->interpreter_joypad;
        // Puts the first buttons in place before the loop. The loop's own first call repeats it at
        // the same clock and finds no new edge.
        apply_input(input, generated, interpreter);
    }
    const bool matched = run_steps(generated, interpreter, opts, input, result);
    // Comes before the free, so neither machine is left pointing at released joypad state.
    restore_switches(saved, generated, interpreter);
    std::free(input);
    return matched;
}
