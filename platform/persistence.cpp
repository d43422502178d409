// Battery RAM and clock files in the save folder, written through staged transactions, and the
// ten save-state slots named after the save id.
#include "platform/persistence.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "core/context.h"
#include "core/input_file.h"
#include "platform/audio_output.h"
#include "platform/present.h"
#include "state/staged_write.h"
#include "state/state.h"

// Turns a save id into file paths in one folder and moves battery RAM, clock data and save states
// between those files and a context. Paths are built by sdl_get_persistent_path, which uses
// g_persistence_dir when it is set and otherwise picks a default folder afresh on each call. Loads
// accept a file only at its exact size and mark the context when they reject one; saves go through
// a staged write whose failure becomes one stderr line. Slot operations name their file after the
// context's save id or ROM title and leave their outcome in g_savestate_status.
std::string g_persistence_dir;
int32_t g_savestate_slot = 0;
std::string g_savestate_status;

namespace fs = std::filesystem;

namespace {

constexpr size_t kTitleOffset = 0x134;
constexpr size_t kTitleLength = 16;
// 0x134 + 16 = 324, the smallest ROM in which all sixteen title bytes can be read.
constexpr size_t kMinTitledRom = 324;

const char* kind_name(GBPersistenceTestTarget target) {
    return target == kPersistRtcData ? "RTC data" : "battery RAM";
}

// Creating or renaming an entry in a directory takes search permission as well as write
// permission, so both are asked for.
bool folder_writable(const std::string& folder) { return access(folder.c_str(), W_OK | X_OK) == 0; }

// The program's folder, or the user's preference folder when the program's folder is not writable.
std::string default_save_folder() {
    std::string folder;
    if (char* base = SDL_GetBasePath()) {
        folder = base;
        SDL_free(base);
    }
    if (!folder.empty() && folder_writable(folder)) return folder;
    if (char* pref = SDL_GetPrefPath("pellucid", "runtime")) {
        std::string pref_folder = pref;
        SDL_free(pref);
        if (!pref_folder.empty()) return pref_folder;
    }
    // Reached without a preference folder: the result is the unwritable program folder, or an
    // empty string, which sdl_get_persistent_path turns into a bare file name in the working
    // directory.
    return folder;
}

// The file is read into a scratch vector and copied only once its length is proven, so on every
// false return the caller's buffer still holds what it held before.
bool load_exact(GBContext* ctx, const char* name, void* buffer, size_t size, const char* extension, const char* kind) {
    char path[kPersistPathSize];
    if (!sdl_get_persistent_path(path, sizeof(path), name, extension)) {
        // Said now, before any play: the exit save cannot reach this path either.
        std::fprintf(stderr, "[QUON] %s path for '%s' is too long; not loaded, and progress will not be saved\n", kind,
                     name ? name : "");
        return false;
    }
    FILE* file = nullptr;
    int error = 0;
    const GBInputFile opened = quon_open_input_file(path, &file, &error);
    // No file yet is an ordinary first run: no message, and persistence_rejected stays as it was,
    // unlike in the rejections below.
    if (opened == GBInputFile::kMissing) return false;
    if (opened != GBInputFile::kOpened) {
        // Whatever is at the path and cannot be read as a record must not be saved over at exit either.
        if (ctx) ctx->persistence_rejected = 1;
        std::fprintf(stderr, "[QUON] Rejected %s '%s': %s; automatic persistence overwrite suppressed\n", kind, path,
                     opened == GBInputFile::kNotRegular ? "not a regular file" : std::strerror(error));
        return false;
    }
    std::vector<uint8_t> scratch(size);
    const size_t got = size > 0 ? std::fread(scratch.data(), 1, size, file) : 0;
    uint8_t extra = 0;
    // Asks for one byte past the expected size. With size 8192, a file of 8193 bytes fills the
    // buffer but yields this extra byte and is rejected; feof tells a true end from a read error.
    // With size 0 only an empty file passes.
    const bool at_end = std::fread(&extra, 1, 1, file) == 0 && std::feof(file);
    std::fclose(file);
    if (got == size && at_end) {
        if (size > 0) std::memcpy(buffer, scratch.data(), size);
        return true;
    }
    if (ctx) ctx->persistence_rejected = 1;
    std::fprintf(stderr, "[QUON] Rejected %s '%s': expected exactly %zu bytes; automatic persistence overwrite suppressed\n",
                 kind, path, size);
    return false;
}

std::string savestate_base_name(const GBContext* ctx) {
    if (!ctx) return "game";
    char id[kSaveIdSize];
    std::memcpy(id, ctx->save_id, kSaveIdSize);
    // An id that fills the whole field may carry no terminator, so the copy is ended by force
    // before it is used as a string.
    id[kSaveIdSize - 1] = '\0';
    if (id[0]) return id;
    if (ctx->rom && ctx->rom_size >= kMinTitledRom) {
        char title[kTitleLength + 1] = {};
        for (size_t i = 0; i < kTitleLength; ++i) {
            const uint8_t byte = ctx->rom[kTitleOffset + i];
            // The first byte outside printable ASCII ends the title. On Color cartridges the
            // sixteenth byte, 0x143, is a flag such as 0x80, so it is cut off here. A title of
            // sixteen printable bytes is ended by the array's extra zero.
            title[i] = (byte >= 0x20 && byte <= 0x7E) ? static_cast<char>(byte) : '\0';
        }
        if (title[0]) return title;
    }
    return "game";
}

}  // namespace

// Null or empty goes back to the default folder and counts as success. Anything else must be an
// existing directory, and on failure the earlier setting stays. The path is stored absolute, so a
// later change of working directory does not move the saves.
bool gb_platform_set_persistence_dir(const char* dir) {
    if (!dir || !*dir) {
        g_persistence_dir.clear();
        return true;
    }
    std::error_code error;
    const fs::path absolute = fs::absolute(dir, error);
    if (error) return false;
    const fs::path normal = absolute.lexically_normal();
    if (!fs::is_directory(normal, error) || error) return false;
    g_persistence_dir = normal.string();
    return true;
}

std::string sdl_persistent_stem(const char* name) {
    if (!name || !*name) return "game";
    std::string id = name;
    while (!id.empty() && id.back() == '/') id.pop_back();
    const size_t slash = id.find_last_of('/');
    std::string stem = slash == std::string::npos ? id : id.substr(slash + 1);
    // "saves/red/" gives "red", while "/" leaves nothing and "a/.." leaves "..", so both of those
    // become "game".
    if (stem.empty() || stem == "." || stem == "..") return "game";
    return stem;
}

// The extension is appended, not substituted: "red.v1" gives "red.v1.sav". A null or empty
// extension means ".sav". Once the buffer is known to be usable it is emptied, so a failure leaves
// an empty string rather than stale text.
bool sdl_get_persistent_path(char* out, uint64_t out_size, const char* name, const char* extension) {
    if (!out || out_size == 0) return false;
    out[0] = '\0';
    const std::string file_name = sdl_persistent_stem(name) + (extension && *extension ? extension : ".sav");
    fs::path path;
    if (!g_persistence_dir.empty()) {
        path = fs::path(g_persistence_dir).lexically_normal() / file_name;
    } else {
        const std::string folder = default_save_folder();
        path = folder.empty() ? fs::path(file_name) : fs::path(folder) / file_name;
    }
    const std::string text = path.lexically_normal().string();
    // A path that does not fit fails rather than naming some other file.
    if (text.size() + 1 > out_size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool sdl_load_battery_ram(GBContext* ctx, const char* name, void* buffer, size_t size) {
    return load_exact(ctx, name, buffer, size, ".sav", "battery RAM");
}

bool sdl_load_rtc_data(GBContext* ctx, const char* name, void* buffer, size_t size) {
    return load_exact(ctx, name, buffer, size, ".rtc", "RTC data");
}

// The context is not consulted, so persistence_rejected has no effect here; holding back a save
// after a rejected load is up to the caller.
bool sdl_save_battery_ram(GBContext*, const char* name, const void* data, size_t size) {
    char path[kPersistPathSize];
    if (!sdl_get_persistent_path(path, sizeof(path), name, ".sav")) {
        std::fprintf(stderr, "[QUON] battery RAM path for '%s' is too long; previous file retained\n", name ? name : "");
        return false;
    }
    return write_persistence_transaction(path, data, size, kPersistBatteryRam);
}

bool sdl_save_rtc_data(GBContext*, const char* name, const void* data, size_t size) {
    char path[kPersistPathSize];
    if (!sdl_get_persistent_path(path, sizeof(path), name, ".rtc")) {
        std::fprintf(stderr, "[QUON] RTC data path for '%s' is too long; previous file retained\n", name ? name : "");
        return false;
    }
    return write_persistence_transaction(path, data, size, kPersistRtcData);
}

// The target only chooses the wording of the messages; both kinds are written the same way. On
// failure the outcome gives the step that was reached, and with it which path and error are worth
// printing.
bool write_persistence_transaction(const char* path, const void* data, uint64_t size, GBPersistenceTestTarget target) {
    GBStagedWrite outcome;
    if (gb_write_file_staged(path, data, static_cast<size_t>(size), &outcome)) return true;
    const char* kind = kind_name(target);
    switch (outcome.step) {
        case GBStagedStep::kStage:
            std::fprintf(stderr, "[QUON] %s transaction v1 could not stage '%s': %s; previous file retained\n", kind,
                         outcome.stage.c_str(), std::strerror(outcome.error));
            break;
        case GBStagedStep::kWrite:
            std::fprintf(stderr,
                         "[QUON] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu): %s; "
                         "previous file retained\n",
                         kind, outcome.stage.c_str(), static_cast<size_t>(size), outcome.written,
                         std::strerror(outcome.error));
            break;
        default:  // the target may not be written, or the rename failed
            std::fprintf(stderr, "[QUON] %s transaction v1 could not atomically replace '%s': %s; previous file retained\n",
                         kind, path, std::strerror(outcome.error));
            break;
    }
    return false;
}

// Slots count from 0 but file names from 1: slot 0 is ".state1" and slot 9 is ".state10".
// Out-of-range slots are clamped, so 12 also gives ".state10".
bool sdl_get_savestate_path(char* out, uint64_t out_size, const GBContext* ctx, int32_t slot) {
    if (slot < 0) slot = 0;
    if (slot > kSavestateSlots - 1) slot = kSavestateSlots - 1;
    char extension[16];
    std::snprintf(extension, sizeof(extension), ".state%d", slot + 1);
    return sdl_get_persistent_path(out, out_size, savestate_base_name(ctx).c_str(), extension);
}

// Slot 2 with a path as detail reads "Save slot 3 succeeded: " and then the path; text beyond 511
// characters is cut off.
void set_savestate_status(const char* operation, int32_t slot, bool ok, const char* detail) {
    char text[512];
    const bool has_detail = detail && *detail;
    std::snprintf(text, sizeof(text), "%s slot %d %s%s%s", operation ? operation : "Savestate", slot + 1,
                  ok ? "succeeded" : "failed", has_detail ? ": " : "", has_detail ? detail : "");
    g_savestate_status = text;
}

namespace {

// The slot's path for an operation, or false after setting the operation's failure status.
bool slot_path_for(const char* operation, const GBContext* ctx, int32_t slot, char path[kPersistPathSize]) {
    // sdl_get_savestate_path would accept a null context and use the name "game", so operations
    // that need a running game stop here first.
    if (!ctx) {
        set_savestate_status(operation, slot, false, "No active game context");
        return false;
    }
    if (!sdl_get_savestate_path(path, kPersistPathSize, ctx, slot)) {
        set_savestate_status(operation, slot, false, "Slot path is too long");
        return false;
    }
    return true;
}

}  // namespace

void save_savestate_slot(GBContext* ctx, int32_t slot) {
    char path[kPersistPathSize];
    if (!slot_path_for("Save", ctx, slot, path)) return;
    set_savestate_status("Save", slot, gb_context_save_state_file(ctx, path), path);
}

void load_savestate_slot(GBContext* ctx, int32_t slot) {
    char path[kPersistPathSize];
    if (!slot_path_for("Load", ctx, slot, path)) return;
    const bool ok = gb_context_load_state_file(ctx, path);
    // The kept guest frame and the present count belong to the play just left, so they are
    // replaced only once the load has succeeded; after a failure they stay as they were.
    if (ok) {
        reset_audio_output_buffer(true);
        g_last_guest_framebuffer_valid = false;
        g_present_count = ctx->completed_frames;
    }
    set_savestate_status("Load", slot, ok, path);
}

void delete_savestate_slot(GBContext* ctx, int32_t slot) {
    char path[kPersistPathSize];
    if (!slot_path_for("Delete", ctx, slot, path)) return;
    if (std::remove(path) == 0) {
        set_savestate_status("Delete", slot, true, path);
    } else if (errno == ENOENT) {
        set_savestate_status("Delete", slot, false, "Slot file does not exist");
    } else {
        set_savestate_status("Delete", slot, false, path);
    }
}

bool savestate_slot_present(const GBContext* ctx, int32_t slot) {
    char path[kPersistPathSize];
    if (!sdl_get_savestate_path(path, sizeof(path), ctx, slot)) return false;
    std::error_code error;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // present, and std::remove would delete the link itself. The query runs before error is
    // tested.
    return fs::exists(fs::symlink_status(path, error)) && !error;
}
