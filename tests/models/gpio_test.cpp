#include "models/gpio.h"

#include <memory>

#include "model_bench.h"

namespace orlix::sim {
namespace {

using testing::ModelTest;

class GpioTest : public ModelTest {
 protected:
  PinNetwork pins;
  std::vector<std::pair<int, bool>> p1_edges;  // (pin, level) heard on port 1
  GpioTest() {
    for (int pin = 0; pin < PinNetwork::kPinsPerPort; ++pin) {
      pins.subscribe(1, pin, [this, pin](bool level) { p1_edges.emplace_back(pin, level); });
    }
  }
  Gpio gp0{ctx, 0, pins};
  Gpio gp1{ctx, 1, pins};
  Gpio gp2{ctx, 2, pins};
};

TEST_F(GpioTest, ResetValues) {
  const std::pair<Gpio*, std::uint32_t> ports[] = {{&gp0, 0xFF}, {&gp1, 0xFF}, {&gp2, 0x00}};
  for (const auto& [port, gpin] : ports) {
    testing::expect_reset_values(*port, {{Gpio::kGpcon, 2, 0},
                                         {Gpio::kGpoen, 1, 0},
                                         {Gpio::kGppul, 1, 0xFF},
                                         {Gpio::kGpoce, 1, 0},
                                         {Gpio::kGpin, 1, gpin},
                                         {Gpio::kGpout, 1, 0},
                                         {Gpio::kGpset, 1, 0},
                                         {Gpio::kGpclr, 1, 0},
                                         {Gpio::kGptgl, 1, 0}});
  }
  EXPECT_EQ(gp0.name(), "GP0");
  EXPECT_EQ(gp2.register_name(Gpio::kGptgl), "GP2.GPTGL");
  EXPECT_TRUE(errors.empty());
}

TEST_F(GpioTest, BoardBringUpOfChipSelectAndConvstReachesListeners) {
  p1_edges.clear();
  // Pins 3 and 2 made outputs while GPOUT is still 0: they go low, then
  // GPSET drives them high.
  gp1.bus_write(Gpio::kGpoen, 1, 0x08);
  gp1.bus_write(Gpio::kGpoen, 1, 0x0C);
  gp1.bus_write(Gpio::kGpset, 1, 0x04);
  gp1.bus_write(Gpio::kGpset, 1, 0x08);
  EXPECT_EQ(p1_edges, (std::vector<std::pair<int, bool>>{{3, false}, {2, false}, {2, true}, {3, true}}));
  p1_edges.clear();
  // A CONVST pulse and a chip-select frame.
  gp1.bus_write(Gpio::kGpclr, 1, 0x04);
  gp1.bus_write(Gpio::kGpset, 1, 0x04);
  gp1.bus_write(Gpio::kGpclr, 1, 0x08);
  EXPECT_EQ(gp1.bus_read(Gpio::kGpin, 1), 0xF7u);
  gp1.bus_write(Gpio::kGptgl, 1, 0x08);
  EXPECT_EQ(p1_edges, (std::vector<std::pair<int, bool>>{{2, false}, {2, true}, {3, false}, {3, true}}));
  EXPECT_EQ(gp1.bus_read(Gpio::kGpout, 1), 0x0Cu);
  EXPECT_EQ(gp1.bus_read(Gpio::kGpset, 1), 0u);
  EXPECT_TRUE(errors.empty());
}

struct PinCase {
  const char* what;
  std::uint16_t gpcon;
  std::uint8_t oen, pul, oce, out;
  std::uint8_t levels;
};

TEST_F(GpioTest, PinLevelsFollowDirectionPullUpAndOpenCircuit) {
  const PinCase cases[] = {
      {"inputs float to their pull-ups", 0x0000, 0x00, 0xF0, 0x00, 0xFF, 0xF0},
      {"outputs drive GPOUT", 0x0000, 0x0F, 0x00, 0x00, 0x05, 0x05},
      {"open circuit only pulls low", 0x0000, 0x0F, 0x0A, 0x0F, 0x03, 0x02},
      {"a pin given to SPI0 is not driven by GPOUT", 0x0200, 0x30, 0x00, 0x00, 0x30, 0x20},
  };
  for (const auto& c : cases) {
    gp1.bus_write(Gpio::kGpcon, 2, c.gpcon);
    gp1.bus_write(Gpio::kGpoen, 1, c.oen);
    gp1.bus_write(Gpio::kGppul, 1, c.pul);
    gp1.bus_write(Gpio::kGpoce, 1, c.oce);
    gp1.bus_write(Gpio::kGpout, 1, c.out);
    EXPECT_EQ(gp1.output_levels(), c.levels) << c.what;
    EXPECT_EQ(gp1.bus_read(Gpio::kGpin, 1), c.levels) << c.what;
    for (int pin = 0; pin < 8; ++pin) EXPECT_EQ(pins.level(1, pin), ((c.levels >> pin) & 1) != 0) << c.what;
  }
}

TEST_F(GpioTest, PortTwoHasFivePinsAndNoPullUps) {
  gp2.bus_write(Gpio::kGpoen, 1, 0xFF);
  gp2.bus_write(Gpio::kGpout, 1, 0xFF);
  EXPECT_EQ(gp2.output_levels(), 0x07);  // pins 3 and 4 belong to the debug port
  gp2.bus_write(Gpio::kGpcon, 2, 0x0040);  // pin 3 to its debug function: still not a GPIO
  gp2.bus_write(Gpio::kGpoen, 1, 0x00);
  EXPECT_EQ(gp2.bus_read(Gpio::kGpin, 1), 0x00u);
}

TEST_F(GpioTest, PortZeroPinSevenIsGpioInSettingOne) {
  gp0.bus_write(Gpio::kGpoen, 1, 0x80);
  EXPECT_EQ(gp0.output_levels(), 0xFF);  // setting 0 is not the GPIO: pull-up
  gp0.bus_write(Gpio::kGpcon, 2, 0x4000);
  EXPECT_EQ(gp0.output_levels(), 0x7F);
}

TEST_F(GpioTest, BitBandWritesChangeOneOutput) {
  gp1.bus_write(Gpio::kGpoen, 1, 0xFF);
  gp1.bitband_write(Gpio::kGpset, 3, true);
  EXPECT_EQ(gp1.bus_read(Gpio::kGpout, 1), 0x08u);
  gp1.bitband_write(Gpio::kGpout, 0, true);
  EXPECT_EQ(gp1.output_levels(), 0x09);
  EXPECT_EQ(gp1.bitband_read(Gpio::kGpin, 3), 1u);
}

TEST_F(GpioTest, UnexpectedAccessesAreGuestErrors) {
  gp0.bus_write(Gpio::kGpin, 1, 0);
  expect_one_error_and_clear("read-only");
  gp0.bus_write(Gpio::kGpcon, 1, 0);
  expect_one_error_and_clear("8-bit write of a 16-bit register");
  gp0.bus_read(Gpio::kGpout, 4);
  expect_one_error_and_clear("32-bit read");
  gp0.bus_read(0x10, 1);
  expect_one_error_and_clear("holds no register");
}

}  // namespace
}  // namespace orlix::sim
