// Opening input files: only regular files open, and nothing waits on a FIFO.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/input_file.h"
#include "tests/support/fifo_guard.h"

namespace fs = std::filesystem;

namespace {

// Symbolic links are followed to their target. An object that exists but is not a regular file
// gives kNotRegular with error 0, while a path that cannot be resolved reports its errno.
TEST(InputFile, OnlyRegularFilesOpen) {
    const fs::path dir = fs::temp_directory_path() / ("ossivane_input_file_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "folder");
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the file is opened.
    std::ofstream(dir / "file") << "abc";
    fs::create_symlink(dir / "file", dir / "link");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    struct Case {
        std::string path;
        GBInputFile status;
        int error;
    } cases[] = {
        {(dir / "file").string(), GBInputFile::kOpened, 0},
        {(dir / "link").string(), GBInputFile::kOpened, 0},
        {(dir / "missing").string(), GBInputFile::kMissing, ENOENT},
        {(dir / "file/below").string(), GBInputFile::kFailed, ENOTDIR},
        {(dir / "folder").string(), GBInputFile::kNotRegular, 0},
        {(dir / "fifo").string(), GBInputFile::kNotRegular, 0},
        {"/dev/null", GBInputFile::kNotRegular, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FILE* file = nullptr;
        // Starts at a value no case expects, so a call that leaves error unset fails the
        // comparison.
        int error = -1;
        GBInputFile status = GBInputFile::kFailed;
        EXPECT_TRUE(returns_without_a_writer(c.path, [&] { status = quon_open_input_file(c.path.c_str(), &file, &error); }));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(file != nullptr, c.status == GBInputFile::kOpened);
        if (!file) continue;
        char text[4] = {};
        // Asks for 4 bytes and gets 3, which leaves the last zero of text as the terminator for
        // the string comparison.
        EXPECT_EQ(std::fread(text, 1, sizeof(text), file), 3u);
        EXPECT_STREQ(text, "abc");
        std::fclose(file);
    }
    fs::remove_all(dir);
}

}  // namespace
