// Staged file replacement: the new content goes to a stage file beside the target, "<target>.tmp-v1"
// (or, when that name is taken, "<target>.tmp-v1.<8 hex digits>"), is flushed and synced to the disk,
// and is then renamed over the target, so a crash leaves the old file or the new one, never a torn
// one. The stage is always a new file of this write alone: what already holds its name (a link, a
// FIFO, a folder, another writer's stage) is never opened, written or followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class GBStagedStep : uint8_t {
    kDone,     // the target now holds the new content
    kTarget,   // the target is a file its user may not write, so it is kept
    kStage,    // the stage file could not be created
    kWrite,    // writing, syncing or closing the stage failed
    kReplace,  // the stage could not be renamed over the target
};

struct GBStagedWrite {
    GBStagedStep step;
    int error;          // errno of the failed step; 0 on success
    size_t written;     // bytes that reached the stage file
    std::string stage;  // the stage file's path (the shared name when none was created)
};

constexpr const char* kStageSuffix = ".tmp-v1";

// Writes `size` bytes of `data` to `path` through a stage file. True when the target was replaced;
// otherwise `outcome` says which step failed, the stage file is removed and the target is as it was.
// The replaced file keeps the target's permission bits. `outcome` may be null.
bool gb_write_file_staged(const char* path, const void* data, size_t size, GBStagedWrite* outcome);

// Where a write stands when the test seam is called: its stage is open, or written and synced just
// before the rename.
enum class GBStagedPoint : uint8_t { kOpened, kSynced };

// Null except in tests, which use it to stop a write midway and run another beside it.
extern void (*gb_staged_write_seam)(GBStagedPoint point, const char* stage);
