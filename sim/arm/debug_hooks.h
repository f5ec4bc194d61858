// What a debugger asks of the core beyond running it: the ranges it watches
// and what a BKPT instruction does.
#pragma once

#include <cstdint>

namespace orlix::sim {

// The accesses a watchpoint stops for, as bits: Read 1, Write 2.
enum class WatchKind : std::uint8_t { Read = 1, Write = 2, Access = 3 };

constexpr bool watches(WatchKind kind, bool write) {
  return static_cast<unsigned>(kind) & (write ? 2u : 1u);
}

// A watchpoint: accesses of `kind` that touch [address, address + length).
struct WatchRange {
  std::uint32_t address, length;
  WatchKind kind;
  bool operator==(const WatchRange&) const = default;
};

// What a BKPT instruction does: go on after it, or stop the run at it (the
// PC stays at the BKPT), as the core does without a debugger.
enum class BkptAction : std::uint8_t { Continue, Stop };

}  // namespace orlix::sim
