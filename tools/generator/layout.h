// Grouping decoded instructions into generated functions (bodies with their entry stubs,
// standalone functions, RET and RETI entries), naming them, choosing how each instruction
// continues, and spreading the functions over a fixed number of shard files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/generator/decoder.h"

namespace ossivane_gen {

// A body's resume switch stays below this many cases; longer runs continue in the next function.
constexpr size_t kMaxFunctionInstructions = 1500;

enum class FunctionKind { Body, Standalone, RetEntry, RetiEntry };

struct Function {
    uint16_t bank = 0;  // the context (kHramBank for the HRAM routine)
    FunctionKind kind = FunctionKind::Body;
    std::string name;                // body_..., or the entry name of a single-entry function
    std::vector<uint16_t> addresses;  // its instruction boundaries, ascending; the first is the default case
    std::vector<uint16_t> stubs;      // the addresses with an entry function of their own
    int shard = 0;
};

// How control goes on to a destination: inside the function, by a tail jump to another
// function's entry, or back through gb_dispatch.
enum class Form { Local, Tail, Dispatch };

struct Continuation {
    Form form = Form::Dispatch;
    uint16_t destination = 0;
    std::string entry;  // for Tail
};

using Location = std::pair<uint16_t, uint16_t>;  // (context bank, address)

struct Layout {
    const Program* program = nullptr;
    const BankCode* hram = nullptr;
    std::vector<Function> functions;
    std::map<Location, int> function_of;
    std::map<Location, std::string> entry_name;  // the stubs
    int shard_count = 1;

    const Instruction& instruction(Location at) const;
    // The entry function that leads into the function holding this boundary.
    std::string route(Location at) const;
};

// The bank-0 names at the vectors and at 0x0100, func_AAAA or func_BB_AAAA elsewhere; the HRAM
// routine's context takes bank-0 names.
std::string entry_function_name(uint16_t bank, uint16_t address);
std::string body_name(uint16_t bank, uint16_t address);

Layout build_layout(const Program& program, const BankCode* hram, int shard_count);

// Where control goes after the instruction at `at` when it continues at `destination`.
Continuation continuation_to(const Layout& layout, Location at, uint16_t destination);
// The continuation to the next address, or Dispatch when the run ends there.
Continuation continuation_to_next(const Layout& layout, Location at);

}  // namespace ossivane_gen
