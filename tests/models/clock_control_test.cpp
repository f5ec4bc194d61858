#include "models/clock_control.h"

#include "model_bench.h"
#include "firmware_map.h"

namespace orlix::sim {
namespace {

using testing::ModelTest;
using testing::read_reg;
using testing::write_reg;

class ClockControlTest : public ModelTest {
 protected:
  ClockControl clk{ctx};
};

TEST_F(ClockControlTest, ResetValues) {
  testing::expect_reset_values(clk, {{ORLIX_REG(CLKCTL, CLKCON0), CLKCON0_RVAL},
                                     {ORLIX_REG(CLKCTL, CLKCON1), CLKCON1_RVAL},
                                     {ORLIX_REG(CLKCTL, CLKDIS), CLKDIS_RVAL},
                                     {ORLIX_REG(CLKCTL, XOSCCON), XOSCCON_RVAL},
                                     {ORLIX_REG(CLKCTL, CLKSYSDIV), CLKSYSDIV_RVAL}});
  EXPECT_TRUE(errors.empty());
}

struct ClockCase {
  std::uint16_t clkcon0, clkcon1, clksysdiv;
  std::uint32_t core, uart, spi0, spi1;
};

TEST_F(ClockControlTest, DividersGiveTheClocksOfEachPeripheral) {
  const ClockCase cases[] = {
      // The board's settings: everything at 16 MHz, PWM divided by 128.
      {CLKCON0_CD_DIV1, CLKCON1_PWMCD_DIV128, 0, 16'000'000, 16'000'000, 16'000'000, 16'000'000},
      // The UART's divider, or the system clock halved: the UART runs at 8 MHz.
      {CLKCON0_CD_DIV1, CLKCON1_UARTCD_DIV2, 0, 16'000'000, 8'000'000, 16'000'000, 16'000'000},
      {CLKCON0_CD_DIV1, 0x0000, CLKSYSDIV_DIV2EN, 8'000'000, 8'000'000, 8'000'000, 8'000'000},
      // The core divider slows the SPI clocks but not the UART's.
      {CLKCON0_CD_DIV4, 0x0000, 0, 4'000'000, 16'000'000, 4'000'000, 4'000'000},
      // Separate SPI0 and SPI1 dividers.
      {CLKCON0_CD_DIV1, CLKCON1_SPI0CD_DIV8 | CLKCON1_SPI1CD_DIV2 | CLKCON1_UARTCD_DIV4, 0, 16'000'000,
       4'000'000, 2'000'000, 8'000'000},
  };
  for (const auto& c : cases) {
    write_reg(clk, ORLIX_REG(CLKCTL, CLKCON0), c.clkcon0);
    write_reg(clk, ORLIX_REG(CLKCTL, CLKCON1), c.clkcon1);
    write_reg(clk, ORLIX_REG(CLKCTL, CLKSYSDIV), c.clksysdiv);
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
  EXPECT_TRUE(clk.gated(CLKDIS_DISUARTCLK));  // all gated from reset
  write_reg(clk, ORLIX_REG(CLKCTL, CLKDIS), testing::kBoardClkdis);
  EXPECT_FALSE(clk.gated(CLKDIS_DISSPI0CLK));
  EXPECT_FALSE(clk.gated(CLKDIS_DISSPI1CLK));
  EXPECT_FALSE(clk.gated(CLKDIS_DISUARTCLK));
  EXPECT_TRUE(clk.gated(CLKDIS_DISI2CCLK));
  EXPECT_TRUE(clk.gated(CLKDIS_DISPWMCLK));
  EXPECT_TRUE(clk.gated(CLKDIS_DISDACCLK));
  EXPECT_FALSE(clk.gated(CLKDIS_DISDMACLK));
}

TEST_F(ClockControlTest, XoscconKeepsOnlyEnableAndDiv2) {
  write_reg(clk, ORLIX_REG(CLKCTL, XOSCCON), 0xFF);
  EXPECT_EQ(read_reg(clk, ORLIX_REG(CLKCTL, XOSCCON)), std::uint32_t{XOSCCON_ENABLE | XOSCCON_DIV2});
}

TEST_F(ClockControlTest, UnexpectedAccessesAreGuestErrors) {
  clk.bus_write(ORLIX_REG(CLKCTL, CLKCON1).offset, 4, 0x1234);
  expect_one_error_and_clear("32-bit write");
  EXPECT_EQ(read_reg(clk, ORLIX_REG(CLKCTL, CLKCON1)), 0u);

  clk.bus_read(KVX_PWRCTL_ADDR - KVX_CLKCTL_ADDR, 4);  // power control, inside the window
  expect_one_error_and_clear("holds no register");

  write_reg(clk, ORLIX_REG(CLKCTL, CLKCON0), CLKCON0_CLKMUX_LFXTAL);
  expect_one_error_and_clear("not modelled");
}

}  // namespace
}  // namespace orlix::sim
