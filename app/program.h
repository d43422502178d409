// The program's main and its pieces: the serial sink, the interpreter summary, the ROM prompt
// and the run modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/options.h"

struct GBContext;
struct GBFrontEnd;

int Ossivane_main(int argc, char** argv);
// The whole program with a given front end (the SDL one in the program, a fake in tests).
int Ossivane_run(int argc, char** argv, const GBFrontEnd* front_end);

// Serial output: every byte to stdout, watching for "Passed" or "Failed".
extern uint8_t quon_serial_verdict_window[6];
extern uint8_t quon_serial_verdict_seen;
void quon_serial_stdout(GBContext* ctx, uint8_t byte);

// The interpreter summary, armed by --report-interpreter-hotspots.
extern GBContext* quon_interpreter_summary_ctx;
extern uint32_t quon_interpreter_summary_limit;
extern uint8_t quon_interpreter_summary_enabled;
extern uint8_t quon_interpreter_summary_atexit_registered;
void quon_flush_interpreter_summary();
void gb_arm_interpreter_summary(GBContext* ctx, uint32_t limit);
void gb_disarm_interpreter_summary();

// The ROM prompt: a desktop file chooser in a windowed run, the terminal in a headless one.
uint8_t* gb_prompt_for_rom(uint64_t* size);
// Loads a picked file: the buffer and its size, or null after `report` was given the error text.
uint8_t* gb_load_rom_file(const char* path, uint64_t* size, void (*report)(const char* text));

// The built-in game as the save-id rule sees it: its save id and its image.
struct GBBuiltInGame {
    const char* save_id;
    const uint8_t* image;
    size_t size;
};
// Whether an image may run under `id`: any id but one naming the built-in game's files (one with
// the built-in id's file stem), which only a version of the built-in game (equal header titles) takes.
bool gb_image_may_use_save_id(const GBBuiltInGame& builtin, const uint8_t* image, size_t size, const char* id);
// The save id of an image picked while `machine` holds the built-in one: the built-in id for a
// version of the same game, else the image's title or "UNKNOWN_GAME", never one that names the
// built-in game's files.
void gb_picked_image_save_id(const GBContext* machine, const uint8_t* image, size_t size, char out[64]);
// Loads a picked image (freeing the buffer) under its save id and resets the machine.
void gb_load_picked_image(GBContext* machine, uint8_t* image, uint64_t size);

// The run modes, after the start-up; each ends in its shutdown and returns the exit status.
int gb_run_normal_loop(GBContext* machine, const GBRunSettings& settings, const GBFrontEnd* front_end);
int gb_run_benchmark_loop(GBContext* machine, const GBRunSettings& settings, const GBFrontEnd* front_end);
int gb_run_differential_mode(GBContext* generated, GBContext* interpreter, const GBRunSettings& settings);
