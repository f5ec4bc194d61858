// The board bring-up of each image, access by access, from reset to the
// first converter frame.
#include <gtest/gtest.h>

#include "board_map.h"
#include "expected.h"
#include "image_fixture.h"
#include "trace_match.h"

namespace conformance {
namespace {

class BringUpTest : public ::testing::TestWithParam<ShippedImage> {
 protected:
  BringUpTest() : run(image_path(GetParam().name)) {}
  ImageRun run;
};

// Index of the first access of the first converter frame: chip select low.
std::size_t first_frame_access(std::span<const BusAccess> trace) {
  for (std::size_t k = 0; k < trace.size(); ++k) {
    if (trace[k].op == 'W' && trace[k].address == gpio(1, kGPCLR) && trace[k].value == 0x08) return k;
  }
  return trace.size();
}

TEST_P(BringUpTest, AccessesInOrderWithTheirValues) {
  // Compared even when no frame came: the difference shows why.
  EXPECT_TRUE(stopped_by_condition(run.run_until_frames(1, kConfigurationBudget)));
  const auto& trace = run.trace();
  const std::size_t end = first_frame_access(trace);
  EXPECT_LT(end, trace.size()) << "no chip-select low before the first frame";
  const std::span<const BusAccess> before(trace.data(), end);

  const auto expected = bring_up_accesses();
  std::size_t matched = 0;
  ASSERT_TRUE(trace_starts_with(before, expected, &matched));

  // Between the interrupt enable and the first frame only the UART interrupt
  // handler runs (the transmitter is empty, so it is pending at once): it
  // reads the interrupt status and nothing else changes.
  for (std::size_t k = matched; k < before.size(); ++k) {
    EXPECT_EQ(before[k].op, 'R') << "[" << k << "] " << describe(before[k]);
    EXPECT_TRUE(before[k].address == kCOMIIR) << "[" << k << "] " << describe(before[k]);
  }
  EXPECT_TRUE(declared_widths(before));
  EXPECT_EQ(run.guest_errors(), "");
}

TEST_P(BringUpTest, ConverterLinesAreOutputsDrivenHighBeforeTheFirstFrame) {
  ASSERT_TRUE(stopped_by_condition(run.run_until_frames(1, kConfigurationBudget)));
  const Cycles first_frame = run.frames().front().start;
  for (int pin : {2, 3}) {
    bool level = true;  // the pull-up holds an input high
    for (const PinEdge& e : run.pin_edges(1, pin)) {
      if (e.time < first_frame) level = e.level;
    }
    EXPECT_TRUE(level) << "P1." << pin << " must idle high";
  }
  EXPECT_EQ(run.board().gpio(1).output_levels() & 0x0C, 0x0C);
}

INSTANTIATE_TEST_SUITE_P(Images, BringUpTest, ::testing::ValuesIn(kShippedImages), image_param_name);

}  // namespace
}  // namespace conformance
