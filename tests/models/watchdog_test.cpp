#include "models/watchdog.h"

#include "model_bench.h"
#include "firmware_map.h"

namespace orlix::sim {
namespace {

using testing::ModelTest;
using testing::read_reg;
using testing::write_reg;

// One tick of the 32768 Hz clock is 15625/32 core cycles.
constexpr Cycles ticks_to_cycles(std::uint64_t ticks) { return (ticks * 15625 + 31) / 32; }

constexpr std::uint16_t kBoardConfig = T3CON_ENABLE | T3CON_MOD_PERIODIC | T3CON_PRE_DIV1 | T3CON_IRQ;

class WatchdogTest : public ModelTest {
 protected:
  int board_resets = 0;
  Watchdog wdt{ctx, IrqLine(&irqs, WDT_IRQn), [this] { ++board_resets; }};
};

TEST_F(WatchdogTest, ResetValues) {
  testing::expect_reset_values(wdt, {{ORLIX_REG(WDT, T3LD), T3LD_RVAL},
                                     {ORLIX_REG(WDT, T3VAL), T3VAL_RVAL},
                                     {ORLIX_REG(WDT, T3CON), T3CON_RVAL},
                                     {ORLIX_REG(WDT, T3STA), T3STA_RVAL}});
  EXPECT_TRUE(errors.empty());
}

TEST_F(WatchdogTest, FromResetItResetsTheBoardAfter32Seconds) {
  const Cycles timeout = 32ull * kCoreClockHz;  // 4096 counts at 32768 / 256
  ASSERT_EQ(wdt.next_timeout(), timeout);
  clock.run_until(timeout / 2);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3VAL)), 0x800u);
  clock.run_until(timeout - 1);
  EXPECT_EQ(board_resets, 0);
  clock.run_until(timeout);
  EXPECT_EQ(board_resets, 1);
  EXPECT_FALSE(irqs.level[WDT_IRQn]);
  // Periodic: the next reset follows one period later.
  clock.run_until(2 * timeout);
  EXPECT_EQ(board_resets, 2);
}

TEST_F(WatchdogTest, InterruptModeRaisesItsLineEachPeriodUntilCleared) {
  write_reg(wdt, ORLIX_REG(WDT, T3CON), kBoardConfig);
  const Cycles period = ticks_to_cycles(4096);  // 0.125 s
  ASSERT_EQ(period, 2'000'000u);

  clock.run_until(period / 4);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3VAL)), 3072u);
  clock.run_until(period - 1);
  EXPECT_FALSE(irqs.level[WDT_IRQn]);
  clock.run_until(period);
  EXPECT_TRUE(irqs.level[WDT_IRQn]);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3STA)) & T3STA_IRQ, T3STA_IRQ);

  // Left pending for many periods, it never resets the board.
  clock.run_until(40 * period);
  EXPECT_EQ(board_resets, 0);
  EXPECT_TRUE(irqs.level[WDT_IRQn]);

  // A wrong clear value changes nothing; the clear value lowers the line and
  // restarts the count once it has crossed into the watchdog's clock domain,
  // two ticks later, with T3STA.CLRI set meanwhile.
  write_reg(wdt, ORLIX_REG(WDT, T3CLRI), 0x1234);
  expect_one_error_and_clear("0x1234");
  EXPECT_TRUE(irqs.level[WDT_IRQn]);
  const Cycles cleared_at = 40 * period + 1000;
  clock.run_until(cleared_at);
  write_reg(wdt, ORLIX_REG(WDT, T3CLRI), T3CLRI_VALUE_CLR);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3STA)) & (T3STA_IRQ | T3STA_CLRI),
            T3STA_IRQ | T3STA_CLRI);
  EXPECT_EQ(testing::read_alias(wdt, KVX_WDT_ADDR, T3STA_CLRI_BBA), 1u);
  write_reg(wdt, ORLIX_REG(WDT, T3CLRI), T3CLRI_VALUE_CLR);
  expect_one_error_and_clear("still in progress");

  const Cycles sync = ticks_to_cycles(2);
  clock.run_until(cleared_at + sync - 1);
  EXPECT_TRUE(irqs.level[WDT_IRQn]);
  clock.run_until(cleared_at + sync);
  EXPECT_FALSE(irqs.level[WDT_IRQn]);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3STA)) & (T3STA_IRQ | T3STA_CLRI), 0u);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3VAL)), 0x1000u);
  EXPECT_EQ(wdt.next_timeout(), cleared_at + sync + period);
  EXPECT_EQ(board_resets, 0);
}

TEST_F(WatchdogTest, AWrongClearValueInResetModeResetsTheBoard) {
  write_reg(wdt, ORLIX_REG(WDT, T3CLRI), T3CLRI_VALUE_CLR + 1);
  EXPECT_EQ(board_resets, 1);
  expect_one_error_and_clear("clear value");
}

TEST_F(WatchdogTest, ThePrescalerSetsThePeriod) {
  const std::pair<std::uint16_t, std::uint64_t> cases[] = {
      {T3CON_PRE_DIV1, 1}, {T3CON_PRE_DIV16, 16}, {T3CON_PRE_DIV256, 256}, {T3CON_PRE_DIV4096, 4096}};
  for (const auto& [pre, divide] : cases) {
    wdt.reset();
    write_reg(wdt, ORLIX_REG(WDT, T3CON), T3CON_ENABLE | T3CON_MOD_PERIODIC | pre);  // reset mode
    EXPECT_EQ(wdt.next_timeout(), ticks_to_cycles(0x1000 * divide)) << "prescaler " << divide;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(WatchdogTest, ClearingEnableThroughTheBitBandFreezesTheCount) {
  write_reg(wdt, ORLIX_REG(WDT, T3LD), 100);
  testing::write_alias(wdt, KVX_WDT_ADDR, T3CON_ENABLE_BBA, false);  // the first write: stop
  clock.run_until(1'000'000);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3VAL)), 0x1000u);  // frozen
  EXPECT_FALSE(wdt.next_timeout().has_value());
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3CON)), std::uint32_t{T3CON_RVAL & ~T3CON_ENABLE});
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3STA)) & T3STA_LOCK, T3STA_LOCK);
}

TEST_F(WatchdogTest, T3conLocksAfterItsFirstWrite) {
  write_reg(wdt, ORLIX_REG(WDT, T3CON), kBoardConfig);
  write_reg(wdt, ORLIX_REG(WDT, T3CON), 0x00);
  expect_one_error_and_clear("locked");
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3CON)), kBoardConfig);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3STA)), std::uint32_t{T3STA_RVAL | T3STA_LOCK});  // bit 5 stays as at reset
  wdt.reset();
  write_reg(wdt, ORLIX_REG(WDT, T3CON), 0x00);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WatchdogTest, PeriodsDoNotDriftOverManyReloads) {
  // The count in progress finishes at the new prescaler, then every reload
  // is 3 ticks: 1464.84375 cycles, not a whole number.
  write_reg(wdt, ORLIX_REG(WDT, T3LD), 3);
  write_reg(wdt, ORLIX_REG(WDT, T3CON), kBoardConfig);
  clock.run_until(ticks_to_cycles(0x1000 + 3 * 1000));
  EXPECT_EQ(wdt.next_timeout(), ticks_to_cycles(0x1000 + 3 * 1001));
  EXPECT_LE(read_reg(wdt, ORLIX_REG(WDT, T3VAL)), 3u);
}

TEST_F(WatchdogTest, FreeRunningWrapsTo0xFFFFAfterATimeout) {
  write_reg(wdt, ORLIX_REG(WDT, T3CON), T3CON_ENABLE | T3CON_MOD_FREERUN | T3CON_PRE_DIV1 | T3CON_IRQ);
  const Cycles first = ticks_to_cycles(0x1000);
  clock.advance_to(first + 2000);  // four ticks past a timeout whose event has not fired
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3VAL)), 0u);
  clock.run_until(first + 2000);
  EXPECT_TRUE(irqs.level[WDT_IRQn]);
  EXPECT_EQ(read_reg(wdt, ORLIX_REG(WDT, T3VAL)), 0xFFFCu);  // wrapped, four ticks on
  EXPECT_EQ(wdt.next_timeout(), ticks_to_cycles(0x1000 + 0x10000));
}

TEST_F(WatchdogTest, UnexpectedAccessesAreGuestErrors) {
  write_reg(wdt, ORLIX_REG(WDT, T3VAL), 5);
  expect_one_error_and_clear("read-only");
  wdt.bus_read(ORLIX_REG(WDT, T3CON).offset, 1);
  expect_one_error_and_clear("8-bit read");
  wdt.bus_read(offsetof(KVX_WDT_TypeDef, RESERVED3[1]), 2);
  expect_one_error_and_clear("holds no register");
  read_reg(wdt, ORLIX_REG(WDT, T3CLRI));
  expect_one_error_and_clear("write-only");
}

}  // namespace
}  // namespace orlix::sim
