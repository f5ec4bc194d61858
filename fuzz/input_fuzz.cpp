// The converter-input parser: an accepted form names channel 0..7 and gives
// 13-bit codes at any time; a refused one says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/stimulus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto input = orlix::sim::parse_input(text, &why);
  if (!input) {
    if (why.empty()) std::abort();
    return 0;
  }
  if (input->channel < 0 || input->channel > 7) std::abort();
  for (const orlix::sim::Cycles t : {orlix::sim::Cycles{0}, orlix::sim::Cycles{1}, orlix::sim::Cycles{123456789},
                                     orlix::sim::Cycles{1} << 60, ~orlix::sim::Cycles{0}}) {
    if (input->code(t) > 0x1FFF) std::abort();
  }
  return 0;
}
