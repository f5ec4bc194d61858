#include "board/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/elf_image.h"
#include "board/hex_image.h"

namespace orlix::sim {

namespace image_text {

std::string hex32(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
  return buf;
}

std::string range(std::uint32_t base, std::uint32_t len) {
  const std::uint64_t last = std::uint64_t{base} + std::max(len, 1u) - 1;
  if (last > 0xFFFFFFFFu) return hex32(base) + " + " + hex32(len) + " bytes (past the end of the address space)";
  return hex32(base) + ".." + hex32(static_cast<std::uint32_t>(last));
}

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

}  // namespace image_text

namespace {

using image_text::hex32;
using image_text::range;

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

// The format the content shows, if it shows one: the ELF magic, or a ':' and
// two hexadecimal digits (a raw binary starts with the initial SP, whose
// bytes are not that text).
std::optional<ImageFormat> format_by_content(const std::vector<std::uint8_t>& b) {
  if (b.size() >= 4 && std::memcmp(b.data(), "\x7F" "ELF", 4) == 0) return ImageFormat::Elf;
  if (b.size() >= 3 && b[0] == ':' && std::isxdigit(b[1]) && std::isxdigit(b[2])) return ImageFormat::IntelHex;
  return std::nullopt;
}

std::optional<ImageFormat> format_by_extension(const std::string& name) {
  const auto slash = name.find_last_of('/');
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "elf" || ext == "axf") return ImageFormat::Elf;
  if (ext == "hex" || ext == "ihx") return ImageFormat::IntelHex;
  if (ext == "bin") return ImageFormat::Binary;
  return std::nullopt;
}

}  // namespace

const char* format_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::Elf: return "ELF";
    case ImageFormat::IntelHex: return "Intel HEX";
    case ImageFormat::Binary: return "raw binary";
  }
  return "?";
}

std::variant<Image, std::string> Image::load(const std::string& path, const MemoryLayout& memory,
                                             std::optional<std::uint32_t> load_address) {
  const std::string name = image_text::printable(path.data(), path.size());
  auto file = read_image_file(path);
  if (auto* err = std::get_if<std::string>(&file)) return name + ": " + *err;
  auto img = parse(name, std::get<std::vector<std::uint8_t>>(file), memory, load_address);
  if (auto* loaded = std::get_if<Image>(&img)) loaded->path_ = path;
  return img;
}

std::variant<Image, std::string> Image::parse(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                              const MemoryLayout& memory, std::optional<std::uint32_t> load_address) {
  auto format = format_by_content(bytes);
  if (!format) format = format_by_extension(name);
  if (!format) {
    return name + ": not an ELF file or Intel HEX (a raw binary image is read from a file named .bin)";
  }
  if (load_address && *format != ImageFormat::Binary) {
    return name + ": --load-address places a raw binary image; this file is " + format_name(*format) +
           ", which says where its bytes go";
  }
  switch (*format) {
    case ImageFormat::Elf: return read_elf(name, bytes, memory);
    case ImageFormat::IntelHex: return read_hex(name, bytes, memory);
    case ImageFormat::Binary: return read_binary(name, bytes, load_address, memory);
  }
  return name + ": unknown image format";
}

std::optional<std::string> Image::check_placement(std::uint32_t paddr, std::uint32_t filesz, std::uint32_t vaddr,
                                                  std::uint32_t memsz, const MemoryLayout& memory) {
  if (!memory.contains(paddr, filesz)) return "segment loaded at " + range(paddr, filesz) + " lies outside flash and RAM";
  if (!memory.contains(vaddr, memsz)) {
    return "segment loaded at " + range(paddr, filesz) + " runs at " + range(vaddr, memsz) + ", outside flash and RAM";
  }
  return std::nullopt;
}

std::variant<Image, std::string> Image::make(const std::string& name, ImageFormat format,
                                             std::vector<Segment> segments, std::vector<Symbol> symbols,
                                             std::optional<std::uint32_t> start, const MemoryLayout& memory) {
  for (const Segment& s : segments) {
    if (auto why = check_placement(s.paddr, static_cast<std::uint32_t>(s.bytes.size()), s.vaddr, s.memsz, memory)) {
      return name + ": " + *why;
    }
  }
  std::vector<const Segment*> by_address;
  for (const Segment& s : segments) {
    if (!s.bytes.empty()) by_address.push_back(&s);
  }
  std::sort(by_address.begin(), by_address.end(), [](const Segment* a, const Segment* b) { return a->paddr < b->paddr; });
  for (std::size_t n = 1; n < by_address.size(); ++n) {
    const Segment& a = *by_address[n - 1];
    const Segment& b = *by_address[n];
    if (b.paddr - a.paddr < a.bytes.size()) {
      return name + ": segments loaded at " + range(a.paddr, static_cast<std::uint32_t>(a.bytes.size())) + " and " +
             range(b.paddr, static_cast<std::uint32_t>(b.bytes.size())) + " overlap";
    }
  }
  std::sort(symbols.begin(), symbols.end(),
            [](const Symbol& a, const Symbol& b) { return a.address != b.address ? a.address < b.address : a.name < b.name; });
  Image img;
  img.path_ = name;
  img.format_ = format;
  img.memory_ = memory;
  img.start_ = start;
  img.segments_ = std::move(segments);
  img.symbols_ = std::move(symbols);
  return img;
}

std::variant<Image, std::string> read_binary(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                             std::optional<std::uint32_t> load_address, const MemoryLayout& memory) {
  const std::uint32_t at = load_address.value_or(memory.flash.base);
  const std::string flash = "flash (" + range(memory.flash.base, memory.flash.size) + ")";
  if (!memory.flash.contains(at, 1)) {
    return name + ": load address " + hex32(at) + " lies outside " + flash + "; a raw binary image goes into flash";
  }
  if (bytes.empty()) return name + ": empty file";
  if (!memory.flash.contains(at, static_cast<std::uint32_t>(bytes.size()))) {
    return name + ": " + std::to_string(bytes.size()) + " bytes loaded at " + hex32(at) + " (" +
           range(at, static_cast<std::uint32_t>(bytes.size())) + ") run past the end of " + flash;
  }
  std::vector<Segment> segments{Segment{at, at, static_cast<std::uint32_t>(bytes.size()), bytes}};
  return Image::make(name, ImageFormat::Binary, std::move(segments), {}, std::nullopt, memory);
}

const Symbol* Image::find(const std::string& name) const {
  for (const auto& s : symbols_) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Symbol* Image::function_at(std::uint32_t addr) const {
  const Symbol* below = nullptr;
  for (const auto& s : symbols_) {
    if (!s.function || s.address > addr) continue;
    if (addr < s.address + std::max(s.size, 1u)) return &s;
    if (!below || s.address >= below->address) below = &s;
  }
  return below;
}

std::string Image::describe(std::uint32_t addr) const {
  const Symbol* s = function_at(addr & ~1u);
  if (!s) return hex32(addr);
  const std::uint32_t off = (addr & ~1u) - s->address;
  if (off == 0) return s->name;
  char buf[16];
  std::snprintf(buf, sizeof buf, "+0x%X", static_cast<unsigned>(off));
  return s->name + buf;
}

std::optional<std::uint8_t> Image::initial_byte(std::uint32_t vaddr) const {
  for (const auto& s : segments_) {
    if (vaddr >= s.vaddr && vaddr - s.vaddr < s.bytes.size()) return s.bytes[vaddr - s.vaddr];
  }
  return std::nullopt;
}

std::optional<std::uint32_t> Image::loaded_word(std::uint32_t paddr) const {
  for (const auto& s : segments_) {
    if (paddr >= s.paddr && s.bytes.size() >= 4 && paddr - s.paddr <= s.bytes.size() - 4) {
      const std::uint8_t* p = s.bytes.data() + (paddr - s.paddr);
      return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
  }
  return std::nullopt;
}

}  // namespace orlix::sim
