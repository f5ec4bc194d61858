// The condition flags: ConditionHolds as the manual writes it, for a
// condition known when the code is written (a B<c> has an execute function
// per condition) and as a table over N:Z:C:V for one known only when the
// instruction runs (IT blocks); and N, Z, C, V as the data-processing
// instructions set them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "arm/core_state.h"

namespace orlix::sim::arm {

// ConditionHolds(cond) on the flags given. 1110 and 1111 always hold.
constexpr bool ConditionHolds(unsigned cond, bool n, bool z, bool c, bool v) {
  bool r;
  switch ((cond >> 1) & 7u) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = n == v && !z; break;
    default: r = true; break;
  }
  return (cond & 1) && cond != 15 ? !r : r;
}

// A condition known at compile time: only the flags it reads are loaded.
template <unsigned kCond>
bool ConditionHolds(const CoreState& s) {
  return ConditionHolds(kCond, s.n, s.z, s.c, s.v);
}

// Bit NZCV of entry `cond`: whether the condition holds for those flags.
inline constexpr auto kConditionTable = [] {
  std::array<std::uint16_t, 16> t{};
  for (unsigned cond = 0; cond < 16; ++cond) {
    for (unsigned f = 0; f < 16; ++f) {
      if (ConditionHolds(cond, f & 8, f & 4, f & 2, f & 1)) t[cond] |= static_cast<std::uint16_t>(1u << f);
    }
  }
  return t;
}();

// N:Z:C:V. The four flags are bytes in a row, each 0 or 1: one load and a
// multiplication gather them (each flag's byte times its power of two lands
// in bits 27..24; every other product falls below bit 19 or above bit 31).
inline unsigned nzcv(const CoreState& s) {
  static_assert(offsetof(CoreState, z) == offsetof(CoreState, n) + 1 &&
                offsetof(CoreState, c) == offsetof(CoreState, n) + 2 &&
                offsetof(CoreState, v) == offsetof(CoreState, n) + 3 && sizeof(bool) == 1);
  static_assert(std::endian::native == std::endian::little);
  std::uint32_t flags;
  std::memcpy(&flags, &s.n, 4);
  return (flags * 0x08040201u) >> 24;
}

// A condition known only when the instruction runs.
inline bool ConditionPassed(const CoreState& s, unsigned cond) { return (kConditionTable[cond & 0xF] >> nzcv(s)) & 1u; }

inline void set_nz(CoreState& s, std::uint32_t result) {
  s.n = result >> 31;
  s.z = result == 0;
}
inline void set_nzcv(CoreState& s, std::uint32_t result, bool carry, bool overflow) {
  set_nz(s, result);
  s.c = carry;
  s.v = overflow;
}

}  // namespace orlix::sim::arm
