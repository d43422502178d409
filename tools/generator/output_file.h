// Writing generated files so that a rerun with the same result leaves them untouched, which keeps
// rebuilds incremental.
#pragma once

#include <string>

namespace ossivane_gen {

// Writes content to path unless the file already holds exactly that; the new content goes to a
// stage file first and then replaces the old one, so an interrupted run leaves no half file.
// False with a one-line reason on any failure; *written tells whether the file changed.
bool write_if_changed(const std::string& path, const std::string& content, bool* written, std::string* error);

}  // namespace ossivane_gen
