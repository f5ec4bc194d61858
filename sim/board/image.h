// A firmware image, whatever file it came from: the segments to load into
// flash and RAM, the vector table they hold, and the symbols when the file has
// them. Three readers make one (elf_image.h, hex_image.h, and the raw binary
// here); Image::load picks the reader by the file's content where that is
// unambiguous (the ELF magic, a ':' record of hexadecimal text) and by its
// extension otherwise (.elf/.axf, .hex/.ihx, .bin).
//
// Loading checks everything the simulator relies on and turns each problem
// into one line of text; nothing here can crash, hang or exhaust memory on a
// bad file, and loading takes time linear in the file's size. Every segment of
// an Image lies inside flash or RAM, checked in one place (Image::make).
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

// The memories an image may fill.
struct MemoryLayout {
  MemoryRegion flash;
  MemoryRegion ram;
  bool contains(std::uint32_t addr, std::uint32_t len) const {
    return flash.contains(addr, len) || ram.contains(addr, len);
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

enum class ImageFormat { Elf, IntelHex, Binary };
// "ELF", "Intel HEX", "raw binary"
const char* format_name(ImageFormat f);

// The largest image file read: far beyond any image of a 128 KiB flash, with
// its debugging information, and small enough to hold in memory at once.
inline constexpr std::uint64_t kMaxImageBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxSymbolName = 256;
inline constexpr std::size_t kMaxSymbols = 65536;

class Image {
 public:
  // The image, or a one-line description of what is wrong with the file.
  // `load_address` places a raw binary (default: the start of flash); it is
  // refused for the other formats, whose files say where their bytes go.
  static std::variant<Image, std::string> load(const std::string& path, const MemoryLayout& memory,
                                               std::optional<std::uint32_t> load_address = std::nullopt);
  // The same from the file's bytes; `name` starts every message and its
  // extension decides what the content leaves open.
  static std::variant<Image, std::string> parse(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                                const MemoryLayout& memory,
                                                std::optional<std::uint32_t> load_address = std::nullopt);
  // Where a segment may go: its load range and its run-time range each
  // inside flash or RAM; else why not, in a few words.
  static std::optional<std::string> check_placement(std::uint32_t paddr, std::uint32_t filesz, std::uint32_t vaddr,
                                                    std::uint32_t memsz, const MemoryLayout& memory);
  // What a reader found, checked: every segment placed as check_placement
  // allows, no two loaded over one another. Symbols are sorted by address.
  static std::variant<Image, std::string> make(const std::string& name, ImageFormat format,
                                               std::vector<Segment> segments, std::vector<Symbol> symbols,
                                               std::optional<std::uint32_t> start, const MemoryLayout& memory);

  const std::string& path() const { return path_; }
  ImageFormat format() const { return format_; }
  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  // The start address the file names (the ELF entry point, a HEX start
  // record); the core itself starts from the vector table.
  std::optional<std::uint32_t> start_address() const { return start_; }
  // The first two words of the vector table at the start of flash, when the
  // image holds them: the initial SP and the reset handler (Thumb bit kept).
  std::optional<std::uint32_t> initial_sp() const { return loaded_word(memory_.flash.base); }
  std::optional<std::uint32_t> reset_vector() const { return loaded_word(memory_.flash.base + 4); }

  const Symbol* find(const std::string& name) const;
  // The function whose range holds `addr`, else the nearest function below it.
  const Symbol* function_at(std::uint32_t addr) const;
  // "UART_Int_Handler+0x6", or the hexadecimal address when no symbol fits.
  std::string describe(std::uint32_t addr) const;

  // Initial content of initialised data at its run-time address, read from the
  // load image (what the start-up code copies to RAM).
  std::optional<std::uint8_t> initial_byte(std::uint32_t vaddr) const;

 private:
  std::optional<std::uint32_t> loaded_word(std::uint32_t paddr) const;

  std::string path_;
  ImageFormat format_ = ImageFormat::Elf;
  MemoryLayout memory_{};
  std::optional<std::uint32_t> start_;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;
};

// A raw binary: the file's bytes at `load_address` (default: the start of
// flash), which must lie inside flash, as must the whole file from there.
std::variant<Image, std::string> read_binary(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                             std::optional<std::uint32_t> load_address, const MemoryLayout& memory);

// Text for the readers' messages: "0x0000ABCD"; a range "0x00000000..0x0000000F",
// or one that runs past 4 GiB said so rather than printed wrapped round; text
// from a file as printable ASCII, other bytes as \xHH.
namespace image_text {
std::string hex32(std::uint32_t v);
std::string range(std::uint32_t base, std::uint32_t len);
std::string printable(const char* text, std::size_t len);
}  // namespace image_text

}  // namespace orlix::sim
