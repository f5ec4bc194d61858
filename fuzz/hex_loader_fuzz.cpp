// The Intel HEX reader on arbitrary bytes: it either reads an image whose
// segments lie inside flash or RAM, in order of address and none over
// another, or it refuses with one line. Anything else aborts.
#include <cstdint>
#include <vector>

#include "board/hex_image.h"
#include "image_checks.h"

using namespace orlix::sim;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto loaded = read_hex("fuzz.hex", bytes, fuzz::kMemory);
  const Image* img = fuzz::check_loaded(loaded);
  if (!img) return 0;
  require(!img->segments().empty() && img->symbols().empty());
  // Contiguous data is one segment, so segments are apart.
  std::uint64_t next_free = 0;
  for (const auto& s : img->segments()) {
    const auto len = static_cast<std::uint32_t>(s.bytes.size());
    require(len > 0 && s.vaddr == s.paddr && s.memsz == len && s.paddr >= next_free);
    next_free = std::uint64_t{s.paddr} + len + 1;
  }
  return 0;
}
