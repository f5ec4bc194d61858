// What a debugger asks of a CPU back end beyond running it: the ranges it
// watches and what a BKPT instruction does.
#pragma once

#include <cstdint>

namespace orlix::sim {

// A watchpoint: accesses that touch [address, address + length).
struct WatchRange {
  std::uint32_t address, length;
  bool read, write;
  bool operator==(const WatchRange&) const = default;
};

// What a BKPT instruction does: go on after it, stop the run at it (the PC
// stays at the BKPT), or what a core without a debugger does (HardFault).
enum class BkptAction { Continue, Stop, Fault };

}  // namespace orlix::sim
