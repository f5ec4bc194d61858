// A firmware image as the linker wrote it: an ELF32 little-endian ARM
// executable. Loading checks everything the simulator relies on and turns each
// problem into one line of text (missing file, not a regular file, larger than
// kMaxImageBytes, not an ELF, not 32-bit ARM, a truncated file, a segment
// outside flash and RAM); nothing here can crash, hang or exhaust memory on a
// bad file, and loading takes time linear in the file's size.
//
// Symbol names are kept as printable ASCII, at most kMaxSymbolName
// characters: any other byte (and the backslash) appears as \xHH, so that a
// name never carries a control character into a message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orlix::sim {

struct MemoryRegion {
  std::uint32_t base;
  std::uint32_t size;
  bool contains(std::uint32_t addr, std::uint32_t len) const {
    return addr >= base && len <= size && addr - base <= size - len;
  }
};

struct Segment {
  std::uint32_t paddr;  // where the bytes are loaded (flash for initialised data)
  std::uint32_t vaddr;  // where the program uses them
  std::uint32_t memsz;
  std::vector<std::uint8_t> bytes;  // the file image, filesz long
};

struct Symbol {
  std::string name;
  std::uint32_t address;  // for a function, bit 0 (Thumb) cleared
  std::uint32_t size;
  bool function;
};

// The largest image file read: far beyond any image of a 128 KiB flash, with
// its debugging information, and small enough to hold in memory at once.
inline constexpr std::uint64_t kMaxImageBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxSymbolName = 256;
inline constexpr std::size_t kMaxSymbols = 65536;

class ElfImage {
 public:
  // The image, or a one-line description of what is wrong with the file.
  // Every segment must lie inside one of `memories`.
  static std::variant<ElfImage, std::string> load(const std::string& path,
                                                  const std::vector<MemoryRegion>& memories);
  // The same from the file's bytes; `name` starts every message.
  static std::variant<ElfImage, std::string> parse(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                                   const std::vector<MemoryRegion>& memories);

  const std::string& path() const { return path_; }
  std::uint32_t entry() const { return entry_; }
  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }

  const Symbol* find(const std::string& name) const;
  // The function whose range holds `addr`, else the nearest function below it.
  const Symbol* function_at(std::uint32_t addr) const;
  // "UART_Int_Handler+0x6", or the hexadecimal address when no symbol fits.
  std::string describe(std::uint32_t addr) const;

  // Initial content of initialised data at its run-time address, read from the
  // load image (what the start-up code copies to RAM).
  std::optional<std::uint8_t> initial_byte(std::uint32_t vaddr) const;

 private:
  std::string path_;
  std::uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
};

}  // namespace orlix::sim
