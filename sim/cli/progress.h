// The progress line of a bounded run (--time, --lines) on standard error:
// virtual time, the share done, the real-time factor and the result lines,
// redrawn in place a few times a second.
//
// Shown only when standard error is a terminal and standard output is not
// that same terminal: there the UART text is the progress, and a line redrawn
// in place would overwrite the text's unfinished last line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "clock/virtual_clock.h"

namespace orlix::sim::cli {

class ProgressLine {
 public:
  ProgressLine(std::optional<Cycles> time_limit, std::optional<unsigned long> lines);

  bool shown() const { return enabled_; }
  // Redraws the line if enough wall time has passed since the last time.
  void update(Cycles now, std::size_t lines_done);
  // Erases the line, before the summary.
  void finish();

 private:
  bool enabled_;
  std::optional<Cycles> time_limit_;
  std::optional<unsigned long> lines_;
  std::chrono::steady_clock::time_point start_, last_;
  bool drawn_ = false;
};

}  // namespace orlix::sim::cli
