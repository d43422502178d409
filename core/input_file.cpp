#include "core/input_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

GBInputFile failure(int error, int* out_error) {
    if (out_error) *out_error = error;
    return error == ENOENT ? GBInputFile::kMissing : GBInputFile::kFailed;
}

}  // namespace

GBInputFile quon_open_input_file(const char* path, FILE** out, int* error) {
    *out = nullptr;
    if (error) *error = 0;
    struct stat info;
    if (!path || !*path) return failure(ENOENT, error);
    // Checked before opening: opening a FIFO for reading waits for a writer, a device may act on it.
    if (stat(path, &info) != 0) return failure(errno, error);
    if (!S_ISREG(info.st_mode)) return GBInputFile::kNotRegular;
    // Opened without waiting and checked again, in case something else took the name meanwhile.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failure(errno, error);
    if (fstat(fd, &info) != 0) {
        const int fstat_error = errno;
        close(fd);
        return failure(fstat_error, error);
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return GBInputFile::kNotRegular;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int fdopen_error = errno;
        close(fd);
        return failure(fdopen_error, error);
    }
    *out = file;
    return GBInputFile::kOpened;
}
