// The receive-line text parser: accepted text gives at most one event per
// character of text; refused text says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/stimulus.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string why;
  const auto events = orlix::sim::parse_uart_rx(text, &why);
  if (events ? events->size() > text.size() : why.empty()) std::abort();
  return 0;
}
