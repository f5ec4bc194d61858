// What the image readers' fuzz targets check of every input: a refusal is one
// non-empty line; an accepted image has every segment's load and run-time
// range inside flash or RAM, and survives the look-ups a run makes. Anything
// else aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>

#include "board/image.h"

namespace orlix::sim::fuzz {

inline constexpr MemoryRegion kFlash{0x00000000, 128 * 1024};
inline constexpr MemoryRegion kRam{0x20000000, 8 * 1024};
inline constexpr MemoryLayout kMemory{kFlash, kRam};

inline void require(bool ok) {
  if (!ok) std::abort();
}

// The image, or null after a refusal.
inline const Image* check_loaded(const std::variant<Image, std::string>& loaded) {
  if (const auto* why = std::get_if<std::string>(&loaded)) {
    require(!why->empty() && why->find('\n') == std::string::npos);
    return nullptr;
  }
  const Image& img = std::get<Image>(loaded);
  for (const auto& s : img.segments()) {
    const auto len = static_cast<std::uint32_t>(s.bytes.size());
    require(kFlash.contains(s.paddr, len) || kRam.contains(s.paddr, len));
    require(kFlash.contains(s.vaddr, s.memsz) || kRam.contains(s.vaddr, s.memsz));
  }
  for (const std::uint32_t a : {img.start_address().value_or(0), 0u, 4u, 0x20000000u, 0xFFFFFFFFu}) {
    require(!img.describe(a).empty());
    img.initial_byte(a);
  }
  img.initial_sp();
  img.reset_vector();
  return &img;
}

}  // namespace orlix::sim::fuzz
