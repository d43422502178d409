// Opening the files the program reads (ROM images, battery and clock records, save states, data
// mods, preferences): only regular files are opened, and opening never waits on a FIFO.
#pragma once

#include <cstdint>
#include <cstdio>

enum class GBInputFile : uint8_t {
    kOpened,      // `*out` holds the file, opened for binary reading
    kMissing,     // nothing at the path
    kNotRegular,  // a directory, FIFO, device or socket
    kFailed,      // the status query or the open failed; `*error` holds its errno
};

// Opens `path` for reading when it names a regular file (symbolic links are followed); `error`,
// when given, receives the errno of a failure.
GBInputFile quon_open_input_file(const char* path, FILE** out, int* error = nullptr);
