// The bus's dispatch: a device model alone in its page of the peripheral
// space, models that share a page, a block that is not modelled, and the
// addresses between windows; the same with the bus observed (tracing), which
// takes the general path.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "bus/bus.h"

namespace orlix::sim {
namespace {

// Two plain word registers.
class TwoRegisters final : public MmioDevice {
 public:
  TwoRegisters(DeviceContext ctx, std::string name) : MmioDevice(ctx, std::move(name)) {}
  static constexpr RegisterInfo kRegs[] = {{0x0, 4, "R0"}, {0x4, 4, "R1"}};
  std::uint32_t window_size() const override { return 0x10; }
  std::span<const RegisterInfo> registers() const override { return kRegs; }
  void reset() override { value[0] = value[1] = 0; }
  std::uint32_t value[2] = {0, 0};

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override { return value[r.offset / 4]; }
  void write_register(const RegisterInfo& r, std::uint32_t v) override { value[r.offset / 4] = v; }
};

constexpr std::uint32_t kAlone = 0x40001000;     // ALONE: the only window in its page
constexpr std::uint32_t kShared = 0x40002000;    // LOW and HIGH share this page
constexpr std::uint32_t kUnmodelled = 0x40003000;

class BusDispatch : public testing::TestWithParam<bool> {
 protected:
  BusDispatch() {
    bus.add(kAlone, 0x10, alone_window);
    bus.add(kShared, 0x10, low_window);
    bus.add(kShared + 0x10, 0x10, high_window);
    bus.add(kUnmodelled, 0x100, unmodelled);
    if (GetParam()) bus.set_trace(true, nullptr);
  }
  VirtualClock clock;
  GuestErrorLog errors{clock};
  Bus bus{clock, errors};
  TwoRegisters alone{{clock, errors}, "ALONE"}, low{{clock, errors}, "LOW"}, high{{clock, errors}, "HIGH"};
  DeviceWindow alone_window{alone}, low_window{low}, high_window{high};
  UnmodelledWindow unmodelled{"BLOCK", errors};
};

TEST_P(BusDispatch, EachAddressReachesTheWindowThatHoldsIt) {
  struct Case {
    std::uint32_t address;
    TwoRegisters* model;  // null: no model answers
    int reg;
    const char* error_source;  // the guest error an access makes, or null
  };
  const Case cases[] = {
      {kAlone, &alone, 0, nullptr},
      {kAlone + 4, &alone, 1, nullptr},
      {kAlone + 0x10, nullptr, 0, "bus"},  // the same page, past the window
      {kAlone + 0x3FC, nullptr, 0, "bus"},
      {kShared + 4, &low, 1, nullptr},
      {kShared + 0x10, &high, 0, nullptr},
      {kShared + 0x14, &high, 1, nullptr},
      {kShared + 0x20, nullptr, 0, "bus"},
      {kUnmodelled + 8, nullptr, 0, "BLOCK"},
  };
  std::uint32_t written = 0x1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    errors.clear();
    bus.write(c.address, 4, ++written);
    EXPECT_EQ(bus.read(c.address, 4), c.model ? written : 0u);
    if (c.model) {
      EXPECT_EQ(c.model->value[c.reg], written);
    }
    if (c.error_source) {
      ASSERT_EQ(errors.entries().size(), 2u);
      EXPECT_EQ(errors.entries()[0].source, c.error_source);
    } else {
      EXPECT_TRUE(errors.entries().empty());
    }
  }
  EXPECT_EQ(low.value[0], 0u);  // never addressed: no access went to a neighbour
  if (GetParam()) {
    EXPECT_EQ(bus.trace().size(), 2 * std::size(cases));
  }
}

TEST_P(BusDispatch, AWrongWidthIsTheModelsGuestError) {
  bus.write(kAlone, 2, 0xBEEF);
  EXPECT_EQ(alone.value[0], 0u);
  ASSERT_EQ(errors.entries().size(), 1u);
  EXPECT_EQ(errors.entries()[0].source, "ALONE");
}

INSTANTIATE_TEST_SUITE_P(Observed, BusDispatch, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& p) { return p.param ? "Traced" : "Unobserved"; });

}  // namespace
}  // namespace orlix::sim
