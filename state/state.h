// Save states (the binary file that captures and restores the whole machine) and the JSON state dump.
#pragma once

struct GBContext;

// Writes the whole machine to `path` (staged: a failed save keeps the previous file). Prints the
// outcome; true when the file was written.
bool gb_context_save_state_file(GBContext* ctx, const char* path);
// Restores the machine from `path` when the file passes every check; a refused file changes
// nothing in the context. Prints the outcome; true when the state was restored.
bool gb_context_load_state_file(GBContext* ctx, const char* path);
// Asked by every load with the save id the file would give the context (its own, or the running
// image's title when the file's is empty): false keeps the id the context had. Null takes every id.
// The program sets it so that a state cannot point another game at the built-in game's files.
extern bool (*quon_state_save_id_allowed)(const GBContext* ctx, const char* id);
// Writes a readable snapshot of the machine as one JSON object; prints nothing.
bool gb_context_write_state_json(const GBContext* ctx, const char* path);
