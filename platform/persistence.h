// Persistence: battery RAM and clock files in the save folder with staged writes, and the
// ten save-state slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GBContext;

enum GBPersistenceTestTarget : uint32_t { kPersistBatteryRam, kPersistRtcData };

constexpr size_t kPersistPathSize = 512;
constexpr int kSavestateSlots = 10;

extern std::string g_persistence_dir;
extern int32_t g_savestate_slot;
extern std::string g_savestate_status;

// The file name's stem for a save id: its last path component with trailing separators dropped, so
// a save id can never lead out of the save folder; "game" when nothing usable is left.
std::string sdl_persistent_stem(const char* name);
bool sdl_get_persistent_path(char* out, uint64_t out_size, const char* name, const char* extension);
bool sdl_load_battery_ram(GBContext* ctx, const char* name, void* buffer, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* name, const void* data, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* name, void* buffer, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* name, const void* data, size_t size);
bool write_persistence_transaction(const char* path, const void* data, uint64_t size, GBPersistenceTestTarget target);
bool sdl_get_savestate_path(char* out, uint64_t out_size, const GBContext* ctx, int32_t slot);
void save_savestate_slot(GBContext* ctx, int32_t slot);
void load_savestate_slot(GBContext* ctx, int32_t slot);
void delete_savestate_slot(GBContext* ctx, int32_t slot);
bool savestate_slot_present(const GBContext* ctx, int32_t slot);
void set_savestate_status(const char* operation, int32_t slot, bool ok, const char* detail);
