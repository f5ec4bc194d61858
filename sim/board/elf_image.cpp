#include "board/elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
  return buf;
}

// A range of the address space for a message; one that runs past 4 GiB is
// said so rather than printed wrapped round.
std::string range(std::uint32_t base, std::uint32_t len) {
  const std::uint64_t last = std::uint64_t{base} + std::max(len, 1u) - 1;
  if (last > 0xFFFFFFFFu) return hex(base) + " + " + hex(len) + " bytes (past the end of the address space)";
  return hex(base) + ".." + hex(static_cast<std::uint32_t>(last));
}

// Text from the file as printable ASCII: other bytes as \xHH.
std::string printable(const char* text, std::size_t len) {
  std::string out;
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// The whole of a regular file of at most kMaxImageBytes, or why not. Opened
// without blocking, so that a FIFO or a device is refused instead of waited on.
std::variant<std::vector<std::uint8_t>, std::string> read_image_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("cannot open file: ") + std::strerror(errno);
  const FileCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::string("cannot read file: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::string("is a directory, not an image file");
  if (!S_ISREG(st.st_mode)) return std::string("is not a regular file (a device, FIFO or socket?)");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) {
    return "is " + std::to_string(st.st_size) + " bytes, larger than an image may be (" +
           std::to_string(kMaxImageBytes / (1024 * 1024)) + " MiB)";
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string("cannot read file: ") + std::strerror(errno);
    if (n == 0) break;  // shrank while being read
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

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

std::variant<ElfImage, std::string> ElfImage::load(const std::string& path,
                                                   const std::vector<MemoryRegion>& memories) {
  const std::string name = printable(path.data(), path.size());
  auto file = read_image_file(path);
  if (auto* err = std::get_if<std::string>(&file)) return name + ": " + *err;
  auto img = parse(name, std::get<std::vector<std::uint8_t>>(file), memories);
  if (auto* loaded = std::get_if<ElfImage>(&img)) loaded->path_ = path;
  return img;
}

std::variant<ElfImage, std::string> ElfImage::parse(const std::string& path, const std::vector<std::uint8_t>& bytes,
                                                    const std::vector<MemoryRegion>& memories) {
  const Reader r(bytes);
  auto fail = [&](const std::string& what) { return path + ": " + what; };

  if (!r.has(0, 4) || std::memcmp(bytes.data(), "\x7F" "ELF", 4) != 0) return fail("not an ELF file");
  if (!r.has(0, 52)) return fail("truncated ELF file (header incomplete)");
  if (r.u8(4) != 1) return fail(r.u8(4) == 2 ? "64-bit ELF file; a 32-bit ARM image is needed" : "unknown ELF class");
  if (r.u8(5) != 1) return fail("big-endian ELF file; a little-endian ARM image is needed");
  if (r.u16(18) != kMachineArm) return fail("not an ARM image (ELF machine " + std::to_string(r.u16(18)) + ")");
  if (r.u16(16) != kTypeExec) return fail("not an executable ELF file (relocatable object or shared library?)");

  ElfImage img;
  img.path_ = path;
  img.entry_ = r.u32(24);
  const std::uint32_t phoff = r.u32(28), shoff = r.u32(32);
  const std::uint32_t phentsize = r.u16(42), phnum = r.u16(44);
  const std::uint32_t shentsize = r.u16(46), shnum = r.u16(48);
  if (phnum == 0) return fail("no program segments to load");
  if (phentsize < 32 || !r.has(phoff, std::uint64_t{phentsize} * phnum)) return fail("truncated ELF file (program headers)");

  for (std::uint32_t n = 0; n < phnum; ++n) {
    const std::uint64_t ph = phoff + std::uint64_t{n} * phentsize;
    if (r.u32(ph) != kPtLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4), vaddr = r.u32(ph + 8), paddr = r.u32(ph + 12);
    const std::uint32_t filesz = r.u32(ph + 16), memsz = r.u32(ph + 20);
    if (filesz == 0 && memsz == 0) continue;
    if (!r.has(offset, filesz)) return fail("truncated ELF file (segment at " + hex(paddr) + " runs past the end)");
    const auto inside = [&](std::uint32_t a, std::uint32_t len) {
      return std::any_of(memories.begin(), memories.end(), [&](const MemoryRegion& m) { return m.contains(a, len); });
    };
    if (!inside(paddr, filesz)) return fail("segment loaded at " + range(paddr, filesz) + " lies outside flash and RAM");
    if (!inside(vaddr, memsz)) {
      return fail("segment loaded at " + range(paddr, filesz) + " runs at " + range(vaddr, memsz) +
                  ", outside flash and RAM");
    }
    Segment s{paddr, vaddr, memsz, {}};
    s.bytes.assign(bytes.begin() + offset, bytes.begin() + offset + filesz);
    img.segments_.push_back(std::move(s));
  }
  if (img.segments_.empty()) return fail("no loadable segment");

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
        if (img.symbols_.size() == kMaxSymbols) {
          return fail("more than " + std::to_string(kMaxSymbols) + " symbols; a firmware image has far fewer");
        }
        const bool fn = type == kSttFunc;
        img.symbols_.push_back(Symbol{printable(begin, len), fn ? (value & ~1u) : value, sz, fn});
      }
    }
  }
  std::sort(img.symbols_.begin(), img.symbols_.end(),
            [](const Symbol& a, const Symbol& b) { return a.address != b.address ? a.address < b.address : a.name < b.name; });
  return img;
}

const Symbol* ElfImage::find(const std::string& name) const {
  for (const auto& s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Symbol* ElfImage::function_at(std::uint32_t addr) const {
  const Symbol* below = nullptr;
  for (const auto& s : symbols_) {
    if (!s.function || s.address > addr) continue;
    if (addr < s.address + std::max(s.size, 1u)) return &s;
    if (!below || s.address >= below->address) below = &s;
  }
  return below;
}

std::string ElfImage::describe(std::uint32_t addr) const {
  const Symbol* s = function_at(addr & ~1u);
  if (!s) return hex(addr);
  const std::uint32_t off = (addr & ~1u) - s->address;
  if (off == 0) return s->name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "+0x%X", static_cast<unsigned>(off));
  return s->name + buf;
}

std::optional<std::uint8_t> ElfImage::initial_byte(std::uint32_t vaddr) const {
  for (const auto& s : segments_) {
    if (vaddr >= s.vaddr && vaddr - s.vaddr < s.bytes.size()) return s.bytes[vaddr - s.vaddr];
  }
  return std::nullopt;
}

}  // namespace orlix::sim
