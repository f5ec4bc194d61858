// The wall-clock pace of a run: --realtime, and a terminal or a script on the
// UART, which expect the board's own pace. After each slice of the run the
// pacer sleeps until the wall clock has caught up with virtual time.
//
// A lag of up to kSlack (the host busy for a moment) is made up by running
// flat out; after a longer one (a debugger held the target halted, the host
// cannot keep up) or when virtual time goes back (the board or the debugger
// reset it), the pace is taken up again from where the run stands, so the
// time lost never turns into a burst.
#pragma once

#include <chrono>

#include "clock/virtual_clock.h"

namespace orlix::sim::cli {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kSlack = std::chrono::milliseconds(100);

  // Virtual time 0 is due at `start`.
  explicit Pacer(Clock::time_point start) : wall_(start) {}

  // When virtual time `now` is due, asked at wall time `wall`.
  Clock::time_point due(Cycles now, Clock::time_point wall);
  // Sleeps until virtual time `now` is due.
  void pace(Cycles now);

 private:
  Clock::time_point wall_;  // when virtual time virtual_ was due
  Cycles virtual_ = 0;
};

}  // namespace orlix::sim::cli
