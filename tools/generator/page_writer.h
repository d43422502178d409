// The page dispatchers: one per 256-byte page of 0000-7FFF and one for the HRAM page, each choosing
// the entry function for an address and bank or falling back to the interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/generator/layout.h"

namespace ossivane_gen {

constexpr int kPageFileCount = 8;  // pages 0x00-0x7F, sixteen to a file; 0xFF stands in pages.cpp

// Pages 0x00-0x7F and 0xFF, in order.
std::vector<uint8_t> dispatched_pages();
std::string page_dispatcher_name(uint8_t page);
std::string page_file_name(int file);

// pages.h: the declarations that the top-level dispatcher and the page files share.
std::string write_pages_header();
// pages_N.cpp: the members of pages 16N to 16N+15; pages.cpp: the HRAM page. A null layout
// translates nothing: every address falls back as not compiled.
std::string write_page_file(const Layout* layout, int file);
std::string write_hram_page_source(const Layout* layout);

}  // namespace ossivane_gen
