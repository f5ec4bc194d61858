#include "cli/pacer.h"

#include <algorithm>
#include <thread>

namespace orlix::sim::cli {

Pacer::Clock::time_point Pacer::due(Cycles now, Clock::time_point wall) {
  const auto due = wall_ + std::chrono::nanoseconds(cycles_to_ns(now - std::min(now, virtual_)));
  if (now >= virtual_ && wall <= due + kSlack) return due;
  wall_ = wall;
  virtual_ = now;
  return wall;
}

void Pacer::pace(Cycles now) { std::this_thread::sleep_until(due(now, Clock::now())); }

}  // namespace orlix::sim::cli
