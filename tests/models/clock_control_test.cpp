#include "models/clock_control.h"

#include "model_bench.h"

namespace orlix::sim {
namespace {

using testing::ModelTest;

class ClockControlTest : public ModelTest {
 protected:
  ClockControl clk{ctx};
};

TEST_F(ClockControlTest, ResetValues) {
  testing::expect_reset_values(clk, {{ClockControl::kClkcon0, 2, 0x0000},
                                     {ClockControl::kClkcon1, 2, 0x0000},
                                     {ClockControl::kClkdis, 2, 0xFFFF},
                                     {ClockControl::kXosccon, 1, 0x00},
                                     {ClockControl::kClksysdiv, 2, 0x0000}});
  EXPECT_TRUE(errors.empty());
}

struct ClockCase {
  std::uint16_t clkcon0, clkcon1, clksysdiv;
  std::uint32_t core, uart, spi0, spi1;
};

TEST_F(ClockControlTest, DividersGiveTheClocksOfEachPeripheral) {
  const ClockCase cases[] = {
      // The board's settings: everything at 16 MHz, PWM divided by 128.
      {0x0000, 0x7000, 0, 16'000'000, 16'000'000, 16'000'000, 16'000'000},
      // UART code 1, or the system clock halved: the UART runs at 8 MHz.
      {0x0000, 0x0200, 0, 16'000'000, 8'000'000, 16'000'000, 16'000'000},
      {0x0000, 0x0000, 1, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
      // The core divider slows the SPI clocks but not the UART's.
      {0x0002, 0x0000, 0, 4'000'000, 16'000'000, 4'000'000, 4'000'000},
      // Separate SPI0 and SPI1 dividers (SPI0 code 3, SPI1 code 1, UART code 2).
      {0x0000, 0x040B, 0, 16'000'000, 4'000'000, 2'000'000, 8'000'000},
  };
  for (const auto& c : cases) {
    clk.bus_write(ClockControl::kClkcon0, 2, c.clkcon0);
    clk.bus_write(ClockControl::kClkcon1, 2, c.clkcon1);
    clk.bus_write(ClockControl::kClksysdiv, 2, c.clksysdiv);
    SCOPED_TRACE(::testing::Message() << "CLKCON0 " << c.clkcon0 << " CLKCON1 " << c.clkcon1
                                      << " CLKSYSDIV " << c.clksysdiv);
    EXPECT_EQ(clk.core_clock_hz(), c.core);
    EXPECT_EQ(clk.uart_clock_hz(), c.uart);
    EXPECT_EQ(clk.spi_clock_hz(0), c.spi0);
    EXPECT_EQ(clk.spi_clock_hz(1), c.spi1);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(ClockControlTest, ClockGatesFollowClkdis) {
  EXPECT_TRUE(clk.gated(ClockControl::kGateUart));  // all gated from reset
  clk.bus_write(ClockControl::kClkdis, 2, 0x00F4);  // the board's gates
  EXPECT_FALSE(clk.gated(ClockControl::kGateSpi0));
  EXPECT_FALSE(clk.gated(ClockControl::kGateSpi1));
  EXPECT_FALSE(clk.gated(ClockControl::kGateUart));
  EXPECT_TRUE(clk.gated(ClockControl::kGateI2c));
  EXPECT_TRUE(clk.gated(ClockControl::kGatePwm));
  EXPECT_TRUE(clk.gated(ClockControl::kGateDac));
  EXPECT_FALSE(clk.gated(ClockControl::kGateDma));
}

TEST_F(ClockControlTest, XoscconKeepsOnlyEnableAndDiv2) {
  clk.bus_write(ClockControl::kXosccon, 1, 0xFF);
  EXPECT_EQ(clk.bus_read(ClockControl::kXosccon, 1), 0x05u);
}

TEST_F(ClockControlTest, UnexpectedAccessesAreGuestErrors) {
  clk.bus_write(ClockControl::kClkcon1, 4, 0x1234);
  expect_one_error_and_clear("32-bit write");
  EXPECT_EQ(clk.bus_read(ClockControl::kClkcon1, 2), 0u);

  clk.bus_read(0x400, 4);  // power control, inside the window
  expect_one_error_and_clear("holds no register");

  clk.bus_write(ClockControl::kClkcon0, 2, 0x0008);  // external crystal
  expect_one_error_and_clear("not modelled");
}

}  // namespace
}  // namespace orlix::sim
