#include "models/gpio.h"

#include <memory>

#include "model_bench.h"
#include "firmware_map.h"

namespace orlix::sim {
namespace {

using testing::ModelTest;
using testing::read_reg;
using testing::write_reg;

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
  struct PortReset {
    Gpio* port;
    std::uint32_t con, oen, pul, oce, in, out, set, clr, tgl;
  };
  const PortReset ports[] = {
      {&gp0, GP0CON_RVAL, GP0OEN_RVAL, GP0PUL_RVAL, GP0OCE_RVAL, GP0IN_RVAL, GP0OUT_RVAL, GP0SET_RVAL, GP0CLR_RVAL,
       GP0TGL_RVAL},
      {&gp1, GP1CON_RVAL, GP1OEN_RVAL, GP1PUL_RVAL, GP1OCE_RVAL, GP1IN_RVAL, GP1OUT_RVAL, GP1SET_RVAL, GP1CLR_RVAL,
       GP1TGL_RVAL},
      {&gp2, GP2CON_RVAL, GP2OEN_RVAL, GP2PUL_RVAL, GP2OCE_RVAL, GP2IN_RVAL, GP2OUT_RVAL, GP2SET_RVAL, GP2CLR_RVAL,
       GP2TGL_RVAL},
  };
  for (const auto& p : ports) {
    testing::expect_reset_values(*p.port, {{ORLIX_REG(GPIO, GPCON), p.con},
                                           {ORLIX_REG(GPIO, GPOEN), p.oen},
                                           {ORLIX_REG(GPIO, GPPUL), p.pul},
                                           {ORLIX_REG(GPIO, GPOCE), p.oce},
                                           {ORLIX_REG(GPIO, GPIN), p.in},
                                           {ORLIX_REG(GPIO, GPOUT), p.out},
                                           {ORLIX_REG(GPIO, GPSET), p.set},
                                           {ORLIX_REG(GPIO, GPCLR), p.clr},
                                           {ORLIX_REG(GPIO, GPTGL), p.tgl}});
  }
  EXPECT_EQ(gp0.name(), "GP0");
  EXPECT_EQ(gp2.register_name(ORLIX_REG(GPIO, GPTGL).offset), "GP2.GPTGL");
  EXPECT_TRUE(errors.empty());
}

TEST_F(GpioTest, BoardBringUpOfChipSelectAndConvstReachesListeners) {
  p1_edges.clear();
  // Pins 3 and 2 made outputs while GPOUT is still 0: they go low, then
  // GPSET drives them high.
  write_reg(gp1, ORLIX_REG(GPIO, GPOEN), 0x08);
  write_reg(gp1, ORLIX_REG(GPIO, GPOEN), 0x0C);
  write_reg(gp1, ORLIX_REG(GPIO, GPSET), 0x04);
  write_reg(gp1, ORLIX_REG(GPIO, GPSET), 0x08);
  EXPECT_EQ(p1_edges, (std::vector<std::pair<int, bool>>{{3, false}, {2, false}, {2, true}, {3, true}}));
  p1_edges.clear();
  // A CONVST pulse and a chip-select frame.
  write_reg(gp1, ORLIX_REG(GPIO, GPCLR), 0x04);
  write_reg(gp1, ORLIX_REG(GPIO, GPSET), 0x04);
  write_reg(gp1, ORLIX_REG(GPIO, GPCLR), 0x08);
  EXPECT_EQ(read_reg(gp1, ORLIX_REG(GPIO, GPIN)), 0xF7u);
  write_reg(gp1, ORLIX_REG(GPIO, GPTGL), 0x08);
  EXPECT_EQ(p1_edges, (std::vector<std::pair<int, bool>>{{2, false}, {2, true}, {3, false}, {3, true}}));
  EXPECT_EQ(read_reg(gp1, ORLIX_REG(GPIO, GPOUT)), 0x0Cu);
  EXPECT_EQ(read_reg(gp1, ORLIX_REG(GPIO, GPSET)), 0u);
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
      {"a pin given to SPI0 is not driven by GPOUT", GP1CON_CON4_SPI0MISO, 0x30, 0x00, 0x00, 0x30, 0x20},
  };
  for (const auto& c : cases) {
    write_reg(gp1, ORLIX_REG(GPIO, GPCON), c.gpcon);
    write_reg(gp1, ORLIX_REG(GPIO, GPOEN), c.oen);
    write_reg(gp1, ORLIX_REG(GPIO, GPPUL), c.pul);
    write_reg(gp1, ORLIX_REG(GPIO, GPOCE), c.oce);
    write_reg(gp1, ORLIX_REG(GPIO, GPOUT), c.out);
    EXPECT_EQ(gp1.output_levels(), c.levels) << c.what;
    EXPECT_EQ(read_reg(gp1, ORLIX_REG(GPIO, GPIN)), c.levels) << c.what;
    for (int pin = 0; pin < 8; ++pin) EXPECT_EQ(pins.level(1, pin), ((c.levels >> pin) & 1) != 0) << c.what;
  }
}

TEST_F(GpioTest, PortTwoHasFivePinsAndNoPullUps) {
  write_reg(gp2, ORLIX_REG(GPIO, GPOEN), 0xFF);
  write_reg(gp2, ORLIX_REG(GPIO, GPOUT), 0xFF);
  EXPECT_EQ(gp2.output_levels(), 0x07);  // pins 3 and 4 belong to the debug port
  write_reg(gp2, ORLIX_REG(GPIO, GPCON), GP2CON_CON3_SWCLK);  // still not a GPIO
  write_reg(gp2, ORLIX_REG(GPIO, GPOEN), 0x00);
  EXPECT_EQ(read_reg(gp2, ORLIX_REG(GPIO, GPIN)), 0x00u);
}

TEST_F(GpioTest, PortZeroPinSevenIsGpioInSettingOne) {
  write_reg(gp0, ORLIX_REG(GPIO, GPOEN), 0x80);
  EXPECT_EQ(gp0.output_levels(), 0xFF);  // setting 0 is not the GPIO: pull-up
  write_reg(gp0, ORLIX_REG(GPIO, GPCON), GP0CON_CON7_GPIO);
  EXPECT_EQ(gp0.output_levels(), 0x7F);
}

TEST_F(GpioTest, BitBandWritesChangeOneOutput) {
  write_reg(gp1, ORLIX_REG(GPIO, GPOEN), 0xFF);
  testing::write_alias(gp1, KVX_GP1_ADDR, GP1SET_SET3_BBA, true);
  EXPECT_EQ(read_reg(gp1, ORLIX_REG(GPIO, GPOUT)), 0x08u);
  testing::write_alias(gp1, KVX_GP1_ADDR, GP1OUT_OUT0_BBA, true);
  EXPECT_EQ(gp1.output_levels(), 0x09);
  EXPECT_EQ(testing::read_alias(gp1, KVX_GP1_ADDR, GP1IN_IN3_BBA), 1u);
}

TEST_F(GpioTest, UnexpectedAccessesAreGuestErrors) {
  write_reg(gp0, ORLIX_REG(GPIO, GPIN), 0);
  expect_one_error_and_clear("read-only");
  gp0.bus_write(ORLIX_REG(GPIO, GPCON).offset, 1, 0);
  expect_one_error_and_clear("8-bit write of a 16-bit register");
  gp0.bus_read(ORLIX_REG(GPIO, GPOUT).offset, 4);
  expect_one_error_and_clear("32-bit read");
  gp0.bus_read(offsetof(KVX_GPIO_TypeDef, RESERVED3[3]), 1);
  expect_one_error_and_clear("holds no register");
}

}  // namespace
}  // namespace orlix::sim
