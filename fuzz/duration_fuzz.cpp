// The duration parser: accepted text gives a duration below the longest one,
// refused text a reason of one line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/stimulus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto cycles = orlix::sim::parse_duration(text, &why);
  if (cycles) {
    const double longest = orlix::sim::kLongestDurationSeconds * orlix::sim::kCoreClockHz;
    if (static_cast<double>(*cycles) > longest || !why.empty()) std::abort();
  } else if (why.empty()) {
    std::abort();
  }
  orlix::sim::parse_unsigned(text);
  return 0;
}
