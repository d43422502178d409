#include "state/staged_write.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

void (*gb_staged_write_seam)(GBStagedPoint point, const char* stage) = nullptr;

namespace {

constexpr int kUniqueAttempts = 64;
constexpr int kStageFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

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

// True when the name still leads to the file open on fd, as a plain file with no other name.
bool name_is_file(const std::string& name, int fd) {
    struct stat at_name{}, opened{};
    return lstat(name.c_str(), &at_name) == 0 && fstat(fd, &opened) == 0 && S_ISREG(at_name.st_mode) &&
           at_name.st_dev == opened.st_dev && at_name.st_ino == opened.st_ino && at_name.st_nlink == 1;
}

// A writer owns the stage at the shared name while it holds the file's lock and the name still leads
// to it; only the owner renames or removes that name. Where the filesystem has no locks, only the
// writer that created the file owns it, since no other can take it over.
bool own(const std::string& name, int fd, bool created) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && (!created || errno == EWOULDBLOCK)) return false;
    return name_is_file(name, fd);
}

// Removes a stage that a crashed writer left at the shared name: a plain file of this user with one
// name that no live writer holds. Anything else there (a link, a FIFO, a device, a folder, another
// user's file, a writer's live stage) is left alone.
bool remove_abandoned_stage(const std::string& name) {
    struct stat info{};
    if (lstat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != geteuid()) {
        return false;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool abandoned = own(name, fd, false);
    if (abandoned) unlink(name.c_str());
    close(fd);
    return abandoned;
}

// Opens a new stage file that this write alone owns, in the target's folder: the shared name when it
// is free or abandoned, else a name of its own beside it. The open never follows a link and never
// opens what is already there. Returns the descriptor, or -1 with errno set.
int open_stage(const std::string& shared, mode_t mode, std::string* stage) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = open(shared.c_str(), kStageFlags, mode);
        if (fd >= 0) {
            if (own(shared, fd, true)) {
                *stage = shared;
                return fd;
            }
            close(fd);  // another writer took it between the open and the lock: theirs now
            break;
        }
        if (errno != EEXIST) return -1;
        if (!remove_abandoned_stage(shared)) break;
    }
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < kUniqueAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), ".%08x", static_cast<unsigned>(pick()));
        const std::string name = shared + suffix;
        const int fd = open(name.c_str(), kStageFlags, mode);
        if (fd >= 0) {
            *stage = name;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

bool write_all(int fd, const void* data, size_t size, size_t* written) {
    const char* bytes = static_cast<const char*>(data);
    *written = 0;
    while (*written < size) {
        const ssize_t n = write(fd, bytes + *written, size - *written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        *written += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool gb_write_file_staged(const char* path, const void* data, size_t size, GBStagedWrite* outcome) {
    GBStagedWrite scratch{};
    if (!outcome) outcome = &scratch;
    *outcome = GBStagedWrite{};
    if (!path || !*path || (size > 0 && !data)) return fail(outcome, GBStagedStep::kStage, EINVAL);

    // The new file takes the permission bits of the one it replaces; a new one gets the umask's.
    mode_t mode = 0666;
    bool keep_mode = false;
    struct stat target{};
    if (stat(path, &target) == 0 && S_ISREG(target.st_mode)) {
        // A file its user may not write is not replaced either, as writing it in place would fail.
        if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return fail(outcome, GBStagedStep::kTarget, errno);
        mode = target.st_mode & 0777;
        keep_mode = true;
    }

    const std::string shared = std::string(path) + kStageSuffix;
    outcome->stage = shared;
    const int fd = open_stage(shared, mode, &outcome->stage);
    if (fd < 0) return fail(outcome, GBStagedStep::kStage, errno);
    const std::string& stage = outcome->stage;
    if (gb_staged_write_seam) gb_staged_write_seam(GBStagedPoint::kOpened, stage.c_str());
    // A filesystem without Unix permission bits may refuse this; the bytes matter more.
    if (keep_mode) fchmod(fd, mode);

    int error = 0;
    if (!write_all(fd, data, size, &outcome->written)) error = errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (error == 0 && gb_staged_write_seam) gb_staged_write_seam(GBStagedPoint::kSynced, stage.c_str());
    // The lock lives as long as any descriptor of the file: a copy keeps it through the rename while
    // the writing descriptor is closed and checked.
    const int lock = dup(fd);
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && lock < 0) error = errno;
    if (error != 0) {
        unlink(stage.c_str());
        if (lock >= 0) close(lock);
        return fail(outcome, GBStagedStep::kWrite, error);
    }
    if (rename(stage.c_str(), path) != 0) {
        error = errno;
        unlink(stage.c_str());
        close(lock);
        return fail(outcome, GBStagedStep::kReplace, error);
    }
    close(lock);
    sync_parent_folder(path);
    outcome->step = GBStagedStep::kDone;
    return true;
}
