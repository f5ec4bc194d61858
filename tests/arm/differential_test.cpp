// Random programs run translated and interpreted (differential.h): a short
// seeded run here; scripts/differential runs new seeds for a given time.
#include <gtest/gtest.h>

#include "differential.h"

namespace orlix::sim::arm::differential {
namespace {

TEST(Differential, RandomProgramsRunTheSameTranslatedAndInterpreted) {
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    const auto d = check(seed);
    ASSERT_FALSE(d) << *d;
  }
}

// The programs run as written: SysTick interrupts them, the device is
// written and polled, the loop skip jumps over waits, no fault is taken.
// (A SysTick period shorter than a wait's pass leaves nothing to skip.)
TEST(Differential, RandomProgramsRunTheirWholeStructure) {
  unsigned skipping = 0;
  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    const Program p = random_program(seed);
    const Result r = run(p, {false, Timing::Cycles, 200'000});
    EXPECT_EQ(r.stop, StopReason::Kind::TimeLimit) << seed;
    EXPECT_GT(r.exceptions, 5u) << seed;
    skipping += r.skipped > 0;
    unsigned device = 0;
    for (const Point& pt : r.points) device += pt.address - kDevice < 8;
    EXPECT_GT(device, 10u) << seed;
  }
  EXPECT_GE(skipping, 5u);
}

// The comparison sees a run that differs: the same program counted one
// cycle an instruction.
TEST(Differential, TheComparisonReportsTheFirstPointThatDiffers) {
  const Program p = random_program(3);
  const Result cycles = run(p, {false, Timing::Cycles, 50'000});
  const Result instructions = run(p, {false, Timing::Instructions, 50'000});
  const auto d = difference(p, cycles, instructions);
  ASSERT_TRUE(d);
  EXPECT_NE(d->find("seed 3: point "), std::string::npos) << *d;
  EXPECT_FALSE(difference(p, cycles, run(p, {false, Timing::Cycles, 50'000})));
}

}  // namespace
}  // namespace orlix::sim::arm::differential
