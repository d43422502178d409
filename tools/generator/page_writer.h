// The page dispatchers: one per 256-byte page of 0000-7FFF and one for the HRAM page, each choosing
// the entry function for an address and bank or falling back to the interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ossivane_gen {

// Pages 0x00-0x7F and 0xFF, in order.
std::vector<uint8_t> dispatched_pages();
std::string page_dispatcher_name(uint8_t page);

// pages.h: the declarations that the top-level dispatcher and the page files share.
std::string write_pages_header();
// pages.cpp: every member; with nothing translated, every address falls back as not compiled.
std::string write_pages_source();

}  // namespace ossivane_gen
