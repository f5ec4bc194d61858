#include "models/watchdog.h"

#include "model_bench.h"

namespace orlix::sim {
namespace {

using testing::ModelTest;

// One tick of the 32768 Hz clock is 15625/32 core cycles.
constexpr Cycles ticks_to_cycles(std::uint64_t ticks) { return (ticks * 15625 + 31) / 32; }

constexpr std::uint16_t kBoardConfig = 0x62;  // enabled, periodic, DIV1, interrupt mode

class WatchdogTest : public ModelTest {
 protected:
  int board_resets = 0;
  Watchdog wdt{ctx, IrqLine(&irqs, Watchdog::kIrq), [this] { ++board_resets; }};
};

TEST_F(WatchdogTest, ResetValues) {
  testing::expect_reset_values(wdt, {{Watchdog::kT3ld, 2, 0x1000},
                                     {Watchdog::kT3val, 2, 0x1000},
                                     {Watchdog::kT3con, 2, 0xE9},
                                     {Watchdog::kT3sta, 2, 0x20}});
  EXPECT_TRUE(errors.empty());
}

TEST_F(WatchdogTest, FromResetItResetsTheBoardAfter32Seconds) {
  const Cycles timeout = 32ull * kCoreClockHz;  // 4096 counts at 32768 / 256
  ASSERT_EQ(wdt.next_timeout(), timeout);
  clock.run_until(timeout / 2);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3val, 2), 0x800u);
  clock.run_until(timeout - 1);
  EXPECT_EQ(board_resets, 0);
  clock.run_until(timeout);
  EXPECT_EQ(board_resets, 1);
  EXPECT_FALSE(irqs.level[Watchdog::kIrq]);
  // Periodic: the next reset follows one period later.
  clock.run_until(2 * timeout);
  EXPECT_EQ(board_resets, 2);
}

TEST_F(WatchdogTest, InterruptModeRaisesItsLineEachPeriodUntilCleared) {
  wdt.bus_write(Watchdog::kT3con, 2, kBoardConfig);
  const Cycles period = ticks_to_cycles(4096);  // 0.125 s
  ASSERT_EQ(period, 2'000'000u);

  clock.run_until(period / 4);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3val, 2), 3072u);
  clock.run_until(period - 1);
  EXPECT_FALSE(irqs.level[Watchdog::kIrq]);
  clock.run_until(period);
  EXPECT_TRUE(irqs.level[Watchdog::kIrq]);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3sta, 2) & Watchdog::kStaIrq, Watchdog::kStaIrq);

  // Left pending for many periods, it never resets the board.
  clock.run_until(40 * period);
  EXPECT_EQ(board_resets, 0);
  EXPECT_TRUE(irqs.level[Watchdog::kIrq]);

  // A wrong clear value changes nothing; the clear value lowers the line and
  // restarts the count once it has crossed into the watchdog's clock domain,
  // two ticks later, with T3STA.CLRI set meanwhile.
  wdt.bus_write(Watchdog::kT3clri, 2, 0x1234);
  expect_one_error_and_clear("0x1234");
  EXPECT_TRUE(irqs.level[Watchdog::kIrq]);
  const Cycles cleared_at = 40 * period + 1000;
  clock.run_until(cleared_at);
  wdt.bus_write(Watchdog::kT3clri, 2, Watchdog::kClearValue);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3sta, 2) & (Watchdog::kStaIrq | Watchdog::kStaClri),
            Watchdog::kStaIrq | Watchdog::kStaClri);
  EXPECT_EQ(wdt.bitband_read(Watchdog::kT3sta, 1), 1u);
  wdt.bus_write(Watchdog::kT3clri, 2, Watchdog::kClearValue);
  expect_one_error_and_clear("still in progress");

  const Cycles sync = ticks_to_cycles(2);
  clock.run_until(cleared_at + sync - 1);
  EXPECT_TRUE(irqs.level[Watchdog::kIrq]);
  clock.run_until(cleared_at + sync);
  EXPECT_FALSE(irqs.level[Watchdog::kIrq]);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3sta, 2) & (Watchdog::kStaIrq | Watchdog::kStaClri), 0u);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3val, 2), 0x1000u);
  EXPECT_EQ(wdt.next_timeout(), cleared_at + sync + period);
  EXPECT_EQ(board_resets, 0);
}

TEST_F(WatchdogTest, AWrongClearValueInResetModeResetsTheBoard) {
  wdt.bus_write(Watchdog::kT3clri, 2, 0xCCCD);
  EXPECT_EQ(board_resets, 1);
  expect_one_error_and_clear("clear value");
}

TEST_F(WatchdogTest, ThePrescalerSetsThePeriod) {
  const std::pair<std::uint16_t, std::uint64_t> cases[] = {
      {0x00, 1}, {0x04, 16}, {0x08, 256}, {0x0C, 4096}};
  for (const auto& [pre, divide] : cases) {
    wdt.reset();
    wdt.bus_write(Watchdog::kT3con, 2, 0x60 | pre);  // enabled, periodic, reset mode
    EXPECT_EQ(wdt.next_timeout(), ticks_to_cycles(0x1000 * divide)) << "prescaler " << divide;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(WatchdogTest, ClearingEnableThroughTheBitBandFreezesTheCount) {
  wdt.bus_write(Watchdog::kT3ld, 2, 100);
  wdt.bitband_write(Watchdog::kT3con, 5, false);  // the first write: stop
  clock.run_until(1'000'000);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3val, 2), 0x1000u);  // frozen
  EXPECT_FALSE(wdt.next_timeout().has_value());
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3con, 2), 0xC9u);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3sta, 2) & Watchdog::kStaLock, Watchdog::kStaLock);
}

TEST_F(WatchdogTest, T3conLocksAfterItsFirstWrite) {
  wdt.bus_write(Watchdog::kT3con, 2, kBoardConfig);
  wdt.bus_write(Watchdog::kT3con, 2, 0x00);
  expect_one_error_and_clear("locked");
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3con, 2), kBoardConfig);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3sta, 2), 0x30u);  // LOCK and the reset bit 5
  wdt.reset();
  wdt.bus_write(Watchdog::kT3con, 2, 0x00);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WatchdogTest, PeriodsDoNotDriftOverManyReloads) {
  // The count in progress finishes at the new prescaler, then every reload
  // is 3 ticks: 1464.84375 cycles, not a whole number.
  wdt.bus_write(Watchdog::kT3ld, 2, 3);
  wdt.bus_write(Watchdog::kT3con, 2, kBoardConfig);
  clock.run_until(ticks_to_cycles(0x1000 + 3 * 1000));
  EXPECT_EQ(wdt.next_timeout(), ticks_to_cycles(0x1000 + 3 * 1001));
  EXPECT_LE(wdt.bus_read(Watchdog::kT3val, 2), 3u);
}

TEST_F(WatchdogTest, FreeRunningWrapsTo0xFFFFAfterATimeout) {
  wdt.bus_write(Watchdog::kT3con, 2, 0x22);  // enabled, free-running, DIV1, interrupt mode
  const Cycles first = ticks_to_cycles(0x1000);
  clock.advance_to(first + 2000);  // four ticks past a timeout whose event has not fired
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3val, 2), 0u);
  clock.run_until(first + 2000);
  EXPECT_TRUE(irqs.level[Watchdog::kIrq]);
  EXPECT_EQ(wdt.bus_read(Watchdog::kT3val, 2), 0xFFFCu);  // wrapped, four ticks on
  EXPECT_EQ(wdt.next_timeout(), ticks_to_cycles(0x1000 + 0x10000));
}

TEST_F(WatchdogTest, UnexpectedAccessesAreGuestErrors) {
  wdt.bus_write(Watchdog::kT3val, 2, 5);
  expect_one_error_and_clear("read-only");
  wdt.bus_read(Watchdog::kT3con, 1);
  expect_one_error_and_clear("8-bit read");
  wdt.bus_read(0x10, 2);
  expect_one_error_and_clear("holds no register");
  wdt.bus_read(Watchdog::kT3clri, 2);
  expect_one_error_and_clear("write-only");
}

}  // namespace
}  // namespace orlix::sim
