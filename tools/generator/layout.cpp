/*
 * Splits the decoded instructions of each bank, and those of the HRAM routine, into functions and
 * answers how control passes between them. build_layout runs add_context per context, which joins
 * instructions by fall-through and jump, picks the addresses that need an entry, and records the
 * result in function_of and entry_name; assign_shards runs last because it needs the complete
 * list. After that, continuation_to and continuation_to_next compare the function ids of source
 * and destination, and ask route for a name when they differ.
 */
#include "tools/generator/layout.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <set>

namespace ossivane_gen {

namespace {

const std::map<uint16_t, const char*> kVectorNames = {
    {0x0000, "rst_00"},     {0x0008, "rst_08"},       {0x0010, "rst_10"},    {0x0018, "rst_18"},
    {0x0020, "rst_20"},     {0x0028, "rst_28"},       {0x0030, "rst_30"},    {0x0038, "rst_38"},
    {0x0040, "int_vblank"}, {0x0048, "int_lcd_stat"}, {0x0050, "int_timer"}, {0x0058, "int_serial"},
    {0x0060, "int_joypad"}, {0x0100, "gb_main"},
};

// Bank 5 at 0x4000 with the prefix func gives func_05_4000, while bank 0 and HRAM leave the bank
// out. %02x is a minimum width, so bank 0x123 prints three digits.
std::string hex_name(const char* prefix, uint16_t bank, uint16_t address) {
    char text[32];
    if (bank == 0 || bank == kHramBank) {
        std::snprintf(text, sizeof(text), "%s_%04x", prefix, address);
    } else {
        std::snprintf(text, sizeof(text), "%s_%02x_%04x", prefix, bank, address);
    }
    return text;
}

// Union-find over one context's instructions, with a bound on the size of each set.
struct Groups {
    std::vector<int> parent, size;
    explicit Groups(size_t n) : parent(n), size(n, 1) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    // A join that would pass the limit is dropped and both sets stay as they are: 900 and 700
    // remain apart, while 900 and 600 make one of exactly 1500. The order of the calls therefore
    // affects the grouping.
    void join(int a, int b) {
        a = find(a);
        b = find(b);
        if (a == b || size[a] + size[b] > static_cast<int>(kMaxFunctionInstructions)) return;
        if (size[a] < size[b]) std::swap(a, b);
        parent[b] = a;
        size[a] += size[b];
    }
};

bool is_local_jump(const Instruction& in) {
    const GBOperation op = in.info->op;
    return op == GBOperation::Jr || op == GBOperation::Jp;
}

// The context that holds the code at a destination reached from code of `from_bank`, or false
// when the destination's code is not fixed at generation time.
bool destination_context(const Layout& layout, uint16_t from_bank, uint16_t destination, uint16_t* bank) {
    if (from_bank == kHramBank) {
        *bank = kHramBank;
        return destination >= kHramStart && layout.hram && layout.hram->code.count(destination);
    }
    if (destination <= kBank0End) {
        *bank = 0;
        return true;
    }
    if (destination < kWindowStart || destination > kWindowEnd) return false;
    // Code running from the window has its own bank mapped there, so a window destination means
    // the same bank.
    if (from_bank != 0) {
        *bank = from_bank;
        return true;
    }
    // Bank-0 code reaches the window directly only where one bank is settled.
    if (layout.program->settled_banks.size() != 1) return false;
    *bank = *layout.program->settled_banks.begin();
    return true;
}

// The target per shard is rounded up, and functions stay whole and in order. Four functions of 3
// instructions over 3 shards give a target of 4: the first two shards take one each, and the last
// takes the other two because no shard follows. An empty shard accepts a function of any size.
void assign_shards(Layout* layout) {
    size_t total = 0;
    for (const Function& f : layout->functions) total += f.addresses.size();
    const size_t per_shard = std::max<size_t>(1, (total + layout->shard_count - 1) / layout->shard_count);
    int shard = 0;
    size_t in_shard = 0;
    for (Function& f : layout->functions) {
        if (in_shard > 0 && in_shard + f.addresses.size() > per_shard && shard + 1 < layout->shard_count) {
            ++shard;
            in_shard = 0;
        }
        f.shard = shard;
        in_shard += f.addresses.size();
    }
}

// The code below relies on code.code being walked in ascending address order, as front() is taken
// for the lowest address of a group.
void add_context(Layout* layout, const BankCode& code) {
    std::vector<uint16_t> addresses;
    std::map<uint16_t, int> index;
    for (const auto& [addr, in] : code.code) {
        index[addr] = static_cast<int>(addresses.size());
        addresses.push_back(addr);
    }
    if (addresses.empty()) return;
    Groups groups(addresses.size());
    // Straight runs first, then the jumps inside the context, so that loops continue locally.
    for (const auto& [addr, in] : code.code) {
        if (ends_flow(in) || in.writes_bank_controller) continue;
        const auto next = index.find(in.next());
        if (next != index.end()) groups.join(index[addr], next->second);
    }
    for (const auto& [addr, in] : code.code) {
        uint16_t target;
        if (!is_local_jump(in) || !transfer_target(in, &target)) continue;
        const auto t = index.find(target);
        if (t != index.end()) groups.join(index[addr], t->second);
    }

    // Entry addresses: roots, and every destination reached from another function.
    std::set<uint16_t> entries = code.roots;
    // A call target becomes an entry even inside its own group, whereas a jump target or a
    // fall-through does so only when it crosses groups.
    for (const auto& [addr, in] : code.code) {
        uint16_t target;
        if (transfer_target(in, &target) && index.count(target) &&
            (in.info->op == GBOperation::Call || groups.find(index[addr]) != groups.find(index[target])))
            entries.insert(target);
        const auto next = index.find(in.next());
        if (!ends_flow(in) && next != index.end() && groups.find(index[addr]) != groups.find(next->second))
            entries.insert(in.next());
    }

    std::map<int, std::vector<uint16_t>> members;
    for (size_t i = 0; i < addresses.size(); ++i) members[groups.find(static_cast<int>(i))].push_back(addresses[i]);
    std::vector<std::vector<uint16_t>> ordered;
    for (auto& [root, list] : members) ordered.push_back(std::move(list));
    // The groups come out keyed by union-find root, which need not be their lowest address, so
    // they are sorted to make function ids follow addresses within the context.
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });

    for (std::vector<uint16_t>& list : ordered) {
        Function f;
        f.bank = code.bank;
        f.addresses = std::move(list);
        f.stubs.push_back(f.addresses.front());  // the default case always has an entry
        for (size_t i = 1; i < f.addresses.size(); ++i)
            if (entries.count(f.addresses[i])) f.stubs.push_back(f.addresses[i]);
        const GBOperation op = code.code.at(f.addresses.front()).info->op;
        const bool single_return = f.addresses.size() == 1 && code.code.at(f.addresses.front()).info->cond ==
                                                                   GBCondition::None;
        // This test comes before the stub count, since a lone RET also has just one stub and would
        // become Standalone. A conditional RET on its own does become Standalone, as it can also
        // go on to the next address.
        if (single_return && op == GBOperation::Ret) {
            f.kind = FunctionKind::RetEntry;
        } else if (single_return && op == GBOperation::Reti) {
            f.kind = FunctionKind::RetiEntry;
        } else if (f.stubs.size() == 1) {
            f.kind = FunctionKind::Standalone;
        }
        f.name = f.kind == FunctionKind::Body ? body_name(code.bank, f.addresses.front())
                                              : entry_function_name(code.bank, f.addresses.front());
        // The id is the function's index in layout->functions, so that vector must not be
        // reordered once function_of is filled.
        const int id = static_cast<int>(layout->functions.size());
        for (uint16_t addr : f.addresses) layout->function_of[{code.bank, addr}] = id;
        for (uint16_t addr : f.stubs) layout->entry_name[{code.bank, addr}] = entry_function_name(code.bank, addr);
        layout->functions.push_back(std::move(f));
    }
}

}  // namespace

std::string entry_function_name(uint16_t bank, uint16_t address) {
    if (bank == 0) {
        const auto vector = kVectorNames.find(address);
        if (vector != kVectorNames.end()) return vector->second;
    }
    return hex_name("func", bank, address);
}

std::string body_name(uint16_t bank, uint16_t address) { return hex_name("body", bank, address); }

const Instruction& Layout::instruction(Location at) const {
    if (at.first == kHramBank) return hram->code.at(at.second);
    return program->banks.at(at.first).code.at(at.second);
}

std::string Layout::route(Location at) const {
    const auto own = entry_name.find(at);
    if (own != entry_name.end()) return own->second;
    // A boundary without a stub gets the entry name of its function's first address, so the name
    // alone does not tell which boundary was meant; Continuation carries the destination beside
    // it.
    const Function& f = functions[function_of.at(at)];
    return entry_name.at({f.bank, f.stubs.front()});
}

Layout build_layout(const Program& program, const BankCode* hram, int shard_count) {
    Layout layout;
    // The layout keeps both pointers without copying what they point to, so program and hram must
    // outlive it.
    layout.program = &program;
    layout.hram = hram;
    layout.shard_count = std::max(1, shard_count);
    for (const auto& [bank, code] : program.banks) add_context(&layout, code);
    if (hram) add_context(&layout, *hram);
    assign_shards(&layout);
    return layout;
}

// The form starts as Dispatch, so the returns that set no form leave the choice to run time. That
// covers a destination that was not decoded as an instruction start, which function_of does not
// hold.
Continuation continuation_to(const Layout& layout, Location at, uint16_t destination) {
    Continuation c;
    c.destination = destination;
    uint16_t bank;
    if (!destination_context(layout, at.first, destination, &bank)) return c;
    const auto holder = layout.function_of.find({bank, destination});
    if (holder == layout.function_of.end()) return c;
    if (holder->second == layout.function_of.at(at)) {
        c.form = Form::Local;
        return c;
    }
    c.form = Form::Tail;
    c.entry = layout.route({bank, destination});
    return c;
}

Continuation continuation_to_next(const Layout& layout, Location at) {
    const Instruction& in = layout.instruction(at);
    // After a write to the bank controller the next address may show another bank's code, so
    // control goes back through dispatch even if the next instruction sits in the same function.
    if (in.writes_bank_controller) {
        Continuation c;
        c.destination = in.next();
        return c;
    }
    // The straight run goes on only inside the same context.
    const auto holder = layout.function_of.find({at.first, in.next()});
    Continuation c;
    c.destination = in.next();
    if (holder == layout.function_of.end()) return c;
    if (holder->second == layout.function_of.at(at)) {
        c.form = Form::Local;
    } else {
        c.form = Form::Tail;
        c.entry = layout.route({at.first, in.next()});
    }
    return c;
}

}  // namespace ossivane_gen
