/*
 * Carries one error value through write, flush, sync and close, and renames the stage over the
 * target only if it is still 0. A failure after the stage was created removes it, then records the
 * step and error for the caller. The folder sync comes last and does not affect the result.
 */
#include "state/staged_write.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

bool fail(GBStagedWrite* outcome, GBStagedStep step, int error) {
    outcome->step = step;
    outcome->error = error;
    return false;
}

// The rename is durable only once the folder that holds both names is on the disk too.
void sync_parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "save.bin" gives ".", "/save.bin" gives "/", and "a/save.bin" gives "a".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool gb_write_file_staged(const char* path, const void* data, size_t size, GBStagedWrite* outcome) {
    GBStagedWrite scratch{};
    if (!outcome) outcome = &scratch;
    *outcome = GBStagedWrite{};
    if (!path || !*path || (size > 0 && !data)) return fail(outcome, GBStagedStep::kStage, EINVAL);

    const std::string stage = std::string(path) + kStageSuffix;
    FILE* file = std::fopen(stage.c_str(), "wb");
    if (!file) return fail(outcome, GBStagedStep::kStage, errno);

    errno = 0;
    outcome->written = size > 0 ? std::fwrite(data, 1, size, file) : 0;
    // A short write may leave errno at 0, so EIO stands in for it.
    int error = outcome->written == size ? 0 : (errno ? errno : EIO);
    if (error == 0 && std::fflush(file) != 0) error = errno ? errno : EIO;
    if (error == 0 && fsync(fileno(file)) != 0) error = errno;
    // Closes even after an error, but keeps the first error found.
    if (std::fclose(file) != 0 && error == 0) error = errno ? errno : EIO;
    if (error != 0) {
        std::remove(stage.c_str());
        return fail(outcome, GBStagedStep::kWrite, error);
    }

    if (std::rename(stage.c_str(), path) != 0) {
        // Saved before the removal, which can overwrite errno.
        error = errno;
        std::remove(stage.c_str());
        return fail(outcome, GBStagedStep::kReplace, error);
    }
    sync_parent_folder(path);
    outcome->step = GBStagedStep::kDone;
    return true;
}
