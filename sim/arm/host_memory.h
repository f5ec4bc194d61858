// The host memory behind the core's direct regions (flash and RAM), as the
// core's fast paths, the block transfers and the exception frames reach it:
// loads and stores of 1, 2 or 4 bytes in the guest's byte order (the host's:
// both little-endian), and the window of a region the fast paths test.
#pragma once

#include <cstdint>

namespace orlix::sim::arm {

inline std::uint32_t load_host(const std::uint8_t* p, unsigned size) {
  if (size == 4) {
    std::uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
  }
  if (size == 2) {
    std::uint16_t v;
    __builtin_memcpy(&v, p, 2);
    return v;
  }
  return *p;
}

inline void store_host(std::uint8_t* p, unsigned size, std::uint32_t v) {
  if (size == 4) {
    __builtin_memcpy(p, &v, 4);
  } else if (size == 2) {
    const std::uint16_t h = static_cast<std::uint16_t>(v);
    __builtin_memcpy(p, &h, 2);
  } else {
    *p = static_cast<std::uint8_t>(v);
  }
}

// A direct region as the fast paths see it: `span` is its size in whole
// words (its base is word-aligned, or it has none), 0 while watchpoints are
// set (every access then takes the checking slow path). An address lies in
// it when `address - base < span`: one subtraction and one compare.
struct HostWindow {
  std::uint32_t base = 0, span = 0;
  std::uint8_t* host = nullptr;
};

}  // namespace orlix::sim::arm
