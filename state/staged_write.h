// Staged file replacement: the new content goes to "<target>.tmp-v1", is flushed and synced to
// the disk, and is then renamed over the target, so a crash leaves the old file or the new one,
// never a torn one.
#pragma once

#include <cstddef>
#include <cstdint>

enum class GBStagedStep : uint8_t {
    kDone,     // the target now holds the new content
    kStage,    // the stage file could not be created
    kWrite,    // writing, flushing, syncing or closing the stage failed
    kReplace,  // the stage could not be renamed over the target
};

struct GBStagedWrite {
    GBStagedStep step;
    int error;       // errno of the failed step; 0 on success (and for a short write without one)
    size_t written;  // bytes that reached the stage file
};

constexpr const char* kStageSuffix = ".tmp-v1";

// Writes `size` bytes of `data` to `path` through its stage file. True when the target was
// replaced; otherwise `outcome` says which step failed, the stage file is removed and the target
// is as it was. `outcome` may be null.
bool gb_write_file_staged(const char* path, const void* data, size_t size, GBStagedWrite* outcome);
