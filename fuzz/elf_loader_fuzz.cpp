// The ELF reader on arbitrary bytes: it either reads an image whose segments
// lie inside flash and RAM and whose symbol names are printable and bounded,
// or it refuses with one line. Anything else aborts.
#include <cstdint>
#include <vector>

#include "board/elf_image.h"
#include "image_checks.h"

using namespace orlix::sim;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const auto loaded = read_elf("fuzz.elf", bytes, fuzz::kMemory);
  const Image* img = fuzz::check_loaded(loaded);
  if (!img) return 0;
  require(img->symbols().size() <= kMaxSymbols);
  for (const auto& s : img->symbols()) {
    for (const char c : s.name) require(c >= 0x20 && c < 0x7F);
    require(!s.name.empty());
  }
  if (!img->symbols().empty()) require(img->find(img->symbols().front().name) != nullptr);
  return 0;
}
