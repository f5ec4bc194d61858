// The ELF loader on arbitrary bytes: it either loads an image whose segments
// lie inside the memories given and whose symbol names are printable and
// bounded, or it refuses with one line. Anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "board/elf_image.h"

using orlix::sim::ElfImage;
using orlix::sim::MemoryRegion;

namespace {
constexpr MemoryRegion kFlash{0x00000000, 128 * 1024};
constexpr MemoryRegion kRam{0x20000000, 8 * 1024};

void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto loaded = ElfImage::parse("fuzz.elf", bytes, {kFlash, kRam});
  if (const auto* why = std::get_if<std::string>(&loaded)) {
    require(!why->empty() && why->find('\n') == std::string::npos);
    return 0;
  }
  const ElfImage& img = std::get<ElfImage>(loaded);
  for (const auto& s : img.segments()) {
    require(kFlash.contains(s.paddr, static_cast<std::uint32_t>(s.bytes.size())) ||
            kRam.contains(s.paddr, static_cast<std::uint32_t>(s.bytes.size())));
    require(kFlash.contains(s.vaddr, s.memsz) || kRam.contains(s.vaddr, s.memsz));
  }
  require(img.symbols().size() <= orlix::sim::kMaxSymbols);
  for (const auto& s : img.symbols()) {
    for (const char c : s.name) require(c >= 0x20 && c < 0x7F);
    require(!s.name.empty());
  }
  // The look-ups a run makes with what the image says.
  for (const std::uint32_t a : {img.entry(), 0u, 0x20000000u, 0xFFFFFFFFu}) {
    const std::string d = img.describe(a);
    require(!d.empty());
    img.initial_byte(a);
  }
  if (!img.symbols().empty()) require(img.find(img.symbols().front().name) != nullptr);
  return 0;
}
