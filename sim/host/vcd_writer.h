// A SignalRecorder that writes a Value Change Dump of the board's wires:
// convst, cs, sclk, mosi, miso and uart_tx, in one scope "orlix", and the
// converter's analog inputs ain0.. (one per channel of the variant) as real
// variables holding the 13-bit code: the value set, and the value each
// conversion sampled (a waveform input shows as sample-and-hold at the
// conversion instants, which is what the converter saw).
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
#include <vector>

#include "host/output_file.h"
#include "bus/signals.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

inline constexpr std::uint64_t kVcdUnitsPerCycle = 125;

class VcdWriter final : public SignalRecorder {
 public:
  // Opens `path`; ok() tells whether that worked. `initial` are the levels at
  // time 0, in the order of Signal; `analog_channels` analog inputs start at 0.
  VcdWriter(const std::string& path, const VirtualClock& clock, std::array<bool, kSignalCount> initial,
            int analog_channels = 0);
  ~VcdWriter() override;

  bool ok() const { return out_.is_open() && out_.error().empty(); }
  // The file, for its write errors.
  OutputFile& file() { return out_; }
  void change(Signal s, Cycles when, bool level) override;
  void analog(int channel, Cycles when, double code) override;
  // Writes every change before the current cycle.
  void flush();
  // Writes everything and a final timestamp at `end`.
  void finish(Cycles end);

 private:
  void queue(int variable, Cycles when, double value);
  void write_value(int variable);
  void write_until(Cycles limit, bool inclusive);

  OutputFile out_;
  const VirtualClock& clock_;
  // Digital signals first (0 or 1), then the analog inputs; keyed by time
  // and index, so changes come out in order of time, then of variable.
  std::vector<double> value_;
  int analog_channels_;
  std::multimap<std::pair<Cycles, int>, double> queued_;
  Cycles last_time_ = 0;
  bool finished_ = false;
};

}  // namespace orlix::sim
