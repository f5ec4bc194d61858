// Numbers as the command line, the debugger's monitor commands and the
// listen addresses take them: decimal (leading zeros allowed, still decimal)
// or hexadecimal after 0x, with nothing around them. Every layer that reads a
// number a user typed reads it here.
#pragma once

#include <charconv>
#include <optional>
#include <string>

namespace orlix::sim {

// The number, or nullopt if `text` is not one or does not fit an unsigned long.
inline std::optional<unsigned long> parse_unsigned(const std::string& text) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  unsigned long n = 0;
  const auto [end, error] = std::from_chars(first, last, n, hex ? 16 : 10);
  if (first == last || error != std::errc{} || end != last) return std::nullopt;
  return n;
}

}  // namespace orlix::sim
