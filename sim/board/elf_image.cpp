#include "board/elf_image.h"

#include <algorithm>
#include <cstring>

namespace orlix::sim {
namespace {

constexpr std::uint16_t kMachineArm = 40;
constexpr std::uint16_t kTypeExec = 2;
constexpr std::uint32_t kPtLoad = 1;
constexpr std::uint32_t kShtSymtab = 2;
constexpr std::uint8_t kSttNotype = 0;
constexpr std::uint8_t kSttObject = 1;
constexpr std::uint8_t kSttFunc = 2;
constexpr std::uint8_t kStbLocal = 0;

// Bounds-checked little-endian reads from the file's bytes.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& b) : b_(b) {}
  bool has(std::uint64_t off, std::uint64_t len) const { return off <= b_.size() && len <= b_.size() - off; }
  std::uint32_t u8(std::uint64_t off) const { return b_[off]; }
  std::uint32_t u16(std::uint64_t off) const { return b_[off] | (b_[off + 1] << 8); }
  std::uint32_t u32(std::uint64_t off) const {
    return b_[off] | (b_[off + 1] << 8) | (b_[off + 2] << 16) | (static_cast<std::uint32_t>(b_[off + 3]) << 24);
  }

 private:
  const std::vector<std::uint8_t>& b_;
};

}  // namespace

std::variant<Image, std::string> read_elf(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                          const MemoryLayout& memory) {
  const Reader r(bytes);
  auto fail = [&](const std::string& what) { return path + ": " + what; };

  if (!r.has(0, 4) || std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0) return fail("not an ELF file");
  if (!r.has(0, 52)) return fail("truncated ELF file (header incomplete)");
  if (r.u8(4) != 1) return fail(r.u8(4) == 2 ? "64-bit ELF file; a 32-bit ARM image is needed" : "unknown ELF class");
  if (r.u8(5) != 1) return fail("big-endian ELF file; a little-endian ARM image is needed");
  if (r.u16(18) != kMachineArm) return fail("not an ARM image (ELF machine " + std::to_string(r.u16(18)) + ")");
  if (r.u16(16) != kTypeExec) return fail("not an executable ELF file (relocatable object or shared library?)");

  const std::uint32_t entry = r.u32(24);
  const std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const std::uint32_t phentsize = r.u16(42), phnum = r.u16(44);
  const std::uint32_t shentsize = r.u16(46), shnum = r.u16(48);
  if (phnum == 0) return fail("no program segments to load");
  if (phentsize < 32 || !r.has(phoff, std::uint64_t{phentsize} * phnum)) return fail("truncated ELF file (program headers)");

  std::vector<Segment> segments;
  std::uint64_t loaded = 0;
  for (std::uint32_t n = 0; n < phnum; ++n) {
    const std::uint64_t ph = phoff + std::uint64_t{n} * phentsize;
    if (r.u32(ph) != kPtLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), paddr = r.u32(ph + 12);
    const std::uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
    if (filesz == 0 && memsz == 0) continue;
    if (!r.has(offset, filesz)) return fail("truncated ELF file (segment at " + image_text::hex32(paddr) + " runs past the end)");
    // Checked before the bytes are copied, and the copies bounded by what
    // the memories hold, so that many segments over one range of the file
    // cannot make loading copy it over and over.
    if (auto why = Image::check_placement(paddr, filesz, vaddr, memsz, memory)) return fail(*why);
    loaded += filesz;
    if (loaded > std::uint64_t{memory.flash.size} + memory.ram.size) {
      return fail("the segments hold more bytes than flash and RAM together");
    }
    Segment s{paddr, vaddr, memsz, {}};
    s.bytes.assign(bytes.begin() + offset, bytes.begin() + offset + filesz);
    segments.push_back(std::move(s));
  }
  if (segments.empty()) return fail("no loadable segment");

  std::vector<Symbol> symbols;
  if (shoff != 0 && shnum != 0) {
    if (shentsize < 40 || !r.has(shoff, std::uint64_t{shentsize} * shnum)) return fail("truncated ELF file (section headers)");
    // An executable has one symbol table; further sections of that type
    // (which a linker never writes) are not read, so that a file cannot make
    // loading read one table over and over.
    std::uint32_t n = 0;
    while (n < shnum && r.u32(shoff + std::uint64_t{n} * shentsize + 4) != kShtSymtab) ++n;
    if (n < shnum) {
      const std::uint64_t sh = shoff + std::uint64_t{n} * shentsize;
      const std::uint32_t off = r.u32(sh + 16), size = r.u32(sh + 20), link = r.u32(sh + 24);
      const std::uint32_t entsize = r.u32(sh + 36);
      if (link >= shnum || entsize < 16) return fail("malformed symbol table");
      const std::uint64_t strsh = shoff + std::uint64_t{link} * shentsize;
      const std::uint32_t stroff = r.u32(strsh + 16), strsize = r.u32(strsh + 20);
      if (!r.has(off, size) || !r.has(stroff, strsize)) return fail("truncated ELF file (symbol table)");
      for (std::uint64_t e = off; e + entsize <= std::uint64_t{off} + size; e += entsize) {
        const std::uint32_t name = r.u32(e), value = r.u32(e + 4), sz = r.u32(e + 8);
        const std::uint8_t type = r.u8(e + 12) & 0xF, binding = r.u8(e + 12) >> 4;
        const bool defined = r.u16(e + 14) != 0;
        // Functions, objects, and global untyped labels the linker script
        // defines (__initial_sp); local untyped ones are mapping symbols.
        const bool label = type == kSttNotype && binding != kStbLocal && defined;
        if ((type != kSttFunc && type != kSttObject && !label) || name >= strsize) continue;
        const char* begin = reinterpret_cast<const char*>(bytes.data()) + stroff + name;
        const std::size_t len = strnlen(begin, std::min<std::size_t>(strsize - name, kMaxSymbolName));
        if (len == 0) continue;
        if (symbols.size() == kMaxSymbols) {
          return fail("more than " + std::to_string(kMaxSymbols) + " symbols; a firmware image has far fewer");
        }
        const bool fn = type == kSttFunc;
        symbols.push_back(Symbol{image_text::printable(begin, len), fn ? (value & ~1u) : value, sz, fn});
      }
    }
  }
  return Image::make(path, ImageFormat::Elf, std::move(segments), std::move(symbols), entry, memory);
}

}  // namespace orlix::sim
