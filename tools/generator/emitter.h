// The C++ text of the generated functions: one shard file at a time, and the manifest of
// boundaries, functions and transfer forms that the tests read.
#pragma once

#include <string>

#include "tools/generator/layout.h"

namespace ossivane_gen {

// shard_NNN.cpp: the functions placed in that shard, their stubs, and the per-file helpers they use.
std::string write_shard_source(const Layout& layout, int shard);
std::string shard_file_name(int shard);

// manifest.tsv: one line per function, per boundary and per fixed continuation.
std::string write_manifest(const Layout& layout);

}  // namespace ossivane_gen
