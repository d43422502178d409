// Finishes a linked cartridge image: writes the header fields, pads the image to the size that
// its ROM size code names (with 0xFF, like unprogrammed flash) and sets both checksums.
//
// fix_header IN OUT --title NAME --cgb HEX --type HEX --rom-size HEX --ram-size HEX
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Arguments are parsed and range-checked before the input is opened, and the image is then edited
// in memory, so the output path is touched only by the last step. The order in main matters: the
// length checks come before the header is indexed, the padding before the global checksum, and the
// header checksum before the global one, which adds it in. The helpers report failure as false,
// which main turns into a message and exit status 1.
constexpr size_t kHeaderEnd = 0x150;
constexpr size_t kTitle = 0x134;
constexpr size_t kTitleMax = 11;  // 0x134-0x13E; 0x13F-0x142 hold the manufacturer code
constexpr size_t kCgbFlag = 0x143;
constexpr size_t kCartType = 0x147;
constexpr size_t kRomSize = 0x148;
constexpr size_t kRamSize = 0x149;
constexpr size_t kHeaderChecksum = 0x14D;
constexpr size_t kGlobalChecksum = 0x14E;
constexpr size_t kRomSizeUnit = 32 * 1024;
// Code 8 gives 32 KiB << 8 = 8 MiB, the largest image accepted.
constexpr unsigned kMaxRomSizeCode = 0x08;

struct Options {
  const char* in = nullptr;
  const char* out = nullptr;
  std::string title;
  // -1 marks an option not given; parse_byte stores 0 to 255, so an explicit 0 still counts as
  // present.
  long cgb = -1, type = -1, rom_size = -1, ram_size = -1;
};

int fail(const char* what, const char* detail) {
  std::fprintf(stderr, "fix_header: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 1;
}

// Base 0 lets the prefix choose the radix: "0x1B" is 27, "27" is also 27 and "033" is octal for
// 27. Text too large for a long saturates and so fails the range test; on failure *value keeps its
// old content.
bool parse_byte(const char* text, long* value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 0);
  if (end == text || *end != '\0' || v < 0 || v > 0xFF) return false;
  *value = v;
  return true;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    long* byte = nullptr;
    if (!std::strcmp(a, "--title")) {
      // The next argument is taken as the title whatever it looks like, so a title may begin with
      // a dash.
      if (!v) return false;
      o->title = v;
      ++i;
      continue;
    }
    if (!std::strcmp(a, "--cgb")) byte = &o->cgb;
    else if (!std::strcmp(a, "--type")) byte = &o->type;
    else if (!std::strcmp(a, "--rom-size")) byte = &o->rom_size;
    else if (!std::strcmp(a, "--ram-size")) byte = &o->ram_size;
    if (byte) {
      if (!v || !parse_byte(v, byte)) return false;
      ++i;
      continue;
    }
    if (a[0] == '-') return false;
    if (!o->in) o->in = a;
    else if (!o->out) o->out = a;
    else return false;
  }
  return o->in && o->out && !o->title.empty() && o->cgb >= 0 && o->type >= 0 && o->rom_size >= 0 &&
         o->ram_size >= 0;
}

bool read_file(const char* path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; ferror tells the two apart.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// Writes beside the target and renames, so a failed run leaves an earlier image untouched.
bool write_file(const char* path, const std::vector<uint8_t>& data) {
  std::string tmp = std::string(path) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  // Closing flushes buffered bytes, so a full disk may show up only here. fclose stands first in
  // the expression so that it runs even after a short write.
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o))
    return fail("usage: fix_header IN OUT --title NAME --cgb HEX --type HEX --rom-size HEX --ram-size HEX",
                nullptr);
  if (o.title.size() > kTitleMax) return fail("title longer than 11 characters", o.title.c_str());
  if (o.rom_size > kMaxRomSizeCode) return fail("unknown ROM size code", nullptr);

  std::vector<uint8_t> rom;
  if (!read_file(o.in, &rom)) return fail("cannot read", o.in);
  size_t size = kRomSizeUnit << o.rom_size;
  if (rom.size() < kHeaderEnd) return fail("image too short to hold a cartridge header", o.in);
  if (rom.size() > size) return fail("image larger than its ROM size code allows", o.in);
  rom.resize(size, 0xFF);

  // Clearing all 11 bytes first keeps a shorter title from leaving old characters behind it.
  std::memset(&rom[kTitle], 0, kTitleMax);
  std::memcpy(&rom[kTitle], o.title.data(), o.title.size());
  rom[kCgbFlag] = static_cast<uint8_t>(o.cgb);
  rom[kCartType] = static_cast<uint8_t>(o.type);
  rom[kRomSize] = static_cast<uint8_t>(o.rom_size);
  rom[kRamSize] = static_cast<uint8_t>(o.ram_size);

  uint8_t header = 0;
  // Covers the 25 bytes 0x134-0x14C; if all were zero, the result would be -25, stored as 0xE7.
  for (size_t i = kTitle; i < kHeaderChecksum; ++i) header = static_cast<uint8_t>(header - rom[i] - 1);
  rom[kHeaderChecksum] = header;

  uint16_t global = 0;
  for (size_t i = 0; i < rom.size(); ++i)
    if (i != kGlobalChecksum && i != kGlobalChecksum + 1) global = static_cast<uint16_t>(global + rom[i]);
  // High byte first: a sum of 0x1234 puts 0x12 at 0x14E and 0x34 at 0x14F.
  rom[kGlobalChecksum] = static_cast<uint8_t>(global >> 8);
  rom[kGlobalChecksum + 1] = static_cast<uint8_t>(global);

  if (!write_file(o.out, rom)) return fail("cannot write", o.out);
  return 0;
}
