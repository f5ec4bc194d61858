// A SignalRecorder that writes a Value Change Dump of the board's wires:
// convst, cs, sclk, mosi, miso and uart_tx, in one scope "orlix".
//
// Timescale 500 ps, one core cycle (62.5 ns) being 125 units, so that a change
// at any cycle is exact and an SPI clock of half the core clock shows both
// edges. Models may report changes ahead of the clock; the writer keeps them
// until the clock has passed their time and writes them in order of time (then
// of signal), so the file is the same for the same run.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "signals.h"
#include "virtual_clock.h"

namespace orlix::sim {

inline constexpr std::uint64_t kVcdUnitsPerCycle = 125;

class VcdWriter final : public SignalRecorder {
 public:
  // Opens `path`; ok() tells whether that worked. `initial` are the levels at
  // time 0, in the order of Signal.
  VcdWriter(const std::string& path, const VirtualClock& clock, std::array<bool, kSignalCount> initial);
  ~VcdWriter() override;

  bool ok() const { return out_.good(); }
  void change(Signal s, Cycles when, bool level) override;
  // Writes every change before the current cycle.
  void flush();
  // Writes everything and a final timestamp at `end`.
  void finish(Cycles end);

 private:
  void write_until(Cycles limit, bool inclusive);

  std::ofstream out_;
  const VirtualClock& clock_;
  std::array<bool, kSignalCount> level_;
  std::multimap<std::pair<Cycles, int>, bool> queued_;
  Cycles last_time_ = 0;
  bool finished_ = false;
};

}  // namespace orlix::sim
