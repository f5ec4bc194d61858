// The wall-clock pace of a run, on a wall clock the test sets.
#include "cli/pacer.h"

#include <gtest/gtest.h>

namespace orlix::sim::cli {
namespace {

using std::chrono::milliseconds;
constexpr Cycles kMs = kCoreClockHz / 1000;
const Pacer::Clock::time_point t0{std::chrono::seconds(1000)};

TEST(Pacer, VirtualTimeIsDueAtTheSameWallTimeAndASmallLagIsMadeUp) {
  Pacer p(t0);
  EXPECT_EQ(p.due(10 * kMs, t0 + milliseconds(2)), t0 + milliseconds(10));
  // Behind by less than the slack: due in the past, so the run goes flat out.
  EXPECT_EQ(p.due(20 * kMs, t0 + milliseconds(20) + Pacer::kSlack), t0 + milliseconds(20));
  EXPECT_EQ(p.due(30 * kMs, t0 + milliseconds(25)), t0 + milliseconds(30));
}

TEST(Pacer, TakesUpThePaceAfterALongLagOrWhenTimeGoesBack) {
  Pacer p(t0);
  // A debugger held the target halted for a second: due at once, then paced from there.
  const auto resumed = t0 + milliseconds(1010);
  EXPECT_EQ(p.due(10 * kMs, resumed), resumed);
  EXPECT_EQ(p.due(15 * kMs, resumed), resumed + milliseconds(5));
  // The board was reset: virtual time restarts at 0, and the pace with it.
  const auto reset = resumed + milliseconds(6);
  EXPECT_EQ(p.due(kMs, reset), reset);
  EXPECT_EQ(p.due(3 * kMs, reset), reset + milliseconds(2));
}

}  // namespace
}  // namespace orlix::sim::cli
