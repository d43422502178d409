/*
 * Compares the wanted text with the file on disk and replaces the file only when they differ.
 * holds_content decides; on a difference the text goes to a stage file in the same directory, and
 * a rename puts it in place.
 */
#include "tools/generator/output_file.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace ossivane_gen {

namespace {

bool holds_content(const std::string& path, const std::string& content) {
    std::error_code ec;
    // A missing file sets ec and so counts as different; a size mismatch settles the answer
    // without reading the file.
    if (std::filesystem::file_size(path, ec) != content.size() || ec) return false;
    std::ifstream in(path, std::ios::binary);
    std::string existing(content.size(), '\0');
    in.read(existing.data(), static_cast<std::streamsize>(existing.size()));
    return in.gcount() == static_cast<std::streamsize>(existing.size()) && existing == content;
}

}  // namespace

bool write_if_changed(const std::string& path, const std::string& content, bool* written, std::string* error) {
    *written = false;
    if (holds_content(path, content)) return true;
    const std::string stage = path + ".stage";
    {
        std::ofstream out(stage, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the buffer, so the test below also catches a write that fails only then,
        // such as on a full disk.
        out.close();
        if (!out) {
            *error = stage + ": cannot write the generated file";
            std::error_code ignored;
            std::filesystem::remove(stage, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(stage, path, ec);
    if (ec) {
        *error = path + ": cannot replace the generated file (" + ec.message() + ")";
        std::filesystem::remove(stage, ec);
        return false;
    }
    *written = true;
    return true;
}

}  // namespace ossivane_gen
