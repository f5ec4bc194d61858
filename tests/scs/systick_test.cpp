// SysTick and the DWT cycle counter in virtual time, reached through the
// system control space as the core reaches them.
#include <gtest/gtest.h>

#include "scs/dwt.h"
#include "scs/nvic.h"
#include "scs/systick.h"

namespace orlix::sim {
namespace {

constexpr std::uint32_t CSR = 0x010, RVR = 0x014, CVR = 0x018, CALIB = 0x01C, DEMCR = 0xDFC;
constexpr std::uint32_t DWT_CTRL = 0x000, DWT_CYCCNT = 0x004;  // from 0xE0001000
constexpr std::uint32_t kEnable = 1, kTickInt = 2, kCountFlag = 1u << 16;

class SysTickTest : public testing::Test {
 protected:
  SysTickTest() {
    nvic.attach_systick(&systick);
    nvic.attach_dwt(&dwt);
  }
  void at(Cycles t) { clock.run_until(t); }

  VirtualClock clock;
  GuestErrorLog errors{clock};
  Nvic nvic{{clock, errors}};
  int pended = 0;
  SysTick systick{{clock, errors}, [this] {
                    ++pended;
                    nvic.set_pending(exception::kSysTick);
                  }};
  Dwt dwt{{clock, errors}};
};

TEST_F(SysTickTest, CountsDownFromReloadWithAPeriodOfReloadPlusOne) {
  EXPECT_EQ(nvic.read(CSR, 4), 1u << 2) << "CLKSOURCE reads 1: the core clock";
  EXPECT_EQ(nvic.read(CALIB, 4), 0xC0000000u) << "no reference clock, no calibration value";
  nvic.write(RVR, 4, 0xFF000063);  // RELOAD has 24 bits; the others are reserved
  EXPECT_EQ(nvic.read(RVR, 4), 99u);
  ASSERT_EQ(errors.entries().size(), 1u);
  EXPECT_EQ(errors.entries()[0].message, "SYST.RVR: write to reserved bits 31:24");
  errors.clear();
  at(10);
  nvic.write(CVR, 4, 1234);  // any write clears the counter
  nvic.write(CSR, 4, kEnable | kTickInt);
  // From 0 it loads RELOAD at the next cycle, then reaches 0 after 99 more.
  const struct {
    Cycles t;
    std::uint32_t cvr;
  } samples[] = {{10, 0}, {11, 99}, {12, 98}, {109, 1}, {111, 99}, {210, 0}, {211, 99}};
  for (const auto& s : samples) {
    at(s.t);
    EXPECT_EQ(nvic.read(CVR, 4), s.cvr) << "at " << s.t;
  }
  EXPECT_EQ(pended, 2) << "one exception at each arrival at 0 (110, 210)";
  EXPECT_TRUE(nvic.is_pending(exception::kSysTick));
  EXPECT_EQ(clock.next_event_time(), Cycles{310}) << "the next arrival at 0 is a clock event";
  EXPECT_TRUE(errors.empty());
}

TEST_F(SysTickTest, CountFlagClearsOnReadAndOnAWriteOfCvr) {
  nvic.write(RVR, 4, 9);
  nvic.write(CSR, 4, kEnable);  // no TICKINT: the flag only
  at(11);
  EXPECT_EQ(pended, 0);
  EXPECT_EQ(nvic.read(CSR, 4) & kCountFlag, kCountFlag);
  EXPECT_EQ(nvic.read(CSR, 4) & kCountFlag, 0u) << "cleared by the read";
  EXPECT_EQ(nvic.peek(CSR, 4) & kCountFlag, 0u);
  at(21);
  EXPECT_EQ(nvic.peek(CSR, 4) & kCountFlag, kCountFlag) << "peek has no side effect";
  nvic.write(CSR, 4, nvic.peek(CSR, 4) | kTickInt);  // a read-modify-write writes COUNTFLAG and CLKSOURCE back
  EXPECT_EQ(nvic.read(CSR, 4), kCountFlag | 1u << 2 | kTickInt | kEnable);
  EXPECT_TRUE(errors.empty()) << errors.entries()[0].message;
  nvic.write(CSR, 4, kEnable);
  nvic.write(CVR, 4, 0);
  EXPECT_EQ(nvic.read(CSR, 4) & kCountFlag, 0u) << "cleared by the write of CVR";
  EXPECT_EQ(nvic.read(CVR, 4), 0u);
  at(22);
  EXPECT_EQ(nvic.read(CVR, 4), 9u) << "and the count starts again from RELOAD";
}

TEST_F(SysTickTest, DisablingFreezesTheCountAndReloadZeroStopsIt) {
  nvic.write(RVR, 4, 50);
  nvic.write(CSR, 4, kEnable);
  at(21);
  nvic.write(CSR, 4, 0);
  const std::uint32_t frozen = nvic.read(CVR, 4);
  EXPECT_EQ(frozen, 30u);
  at(500);
  EXPECT_EQ(nvic.read(CVR, 4), frozen);
  EXPECT_FALSE(clock.next_event_time().has_value()) << "no event while stopped";
  nvic.write(CSR, 4, kEnable);
  nvic.write(RVR, 4, 0);  // takes effect at the next reload
  at(530);
  EXPECT_EQ(nvic.read(CVR, 4), 0u);
  at(5000);
  EXPECT_EQ(nvic.read(CVR, 4), 0u);
  EXPECT_FALSE(clock.next_event_time().has_value());
}

TEST_F(SysTickTest, CycleCounterRunsOnlyWithTrcenaAndCyccntena) {
  const auto cyccnt = [&] { return dwt.bus_read(DWT_CYCCNT, 4); };
  EXPECT_EQ(dwt.bus_read(DWT_CTRL, 4) >> 28, 4u) << "four comparators";
  dwt.bus_write(DWT_CTRL, 4, 1);  // CYCCNTENA without TRCENA
  at(100);
  EXPECT_EQ(cyccnt(), 0u);
  nvic.write(DEMCR, 4, 1u << 24);
  EXPECT_EQ(nvic.read(DEMCR, 4), 1u << 24);
  at(150);
  EXPECT_EQ(cyccnt(), 50u);
  dwt.bus_write(DWT_CTRL, 4, 4u << 28);  // NUMCOMP written as it reads
  at(200);
  EXPECT_EQ(cyccnt(), 50u) << "stopped with CYCCNTENA clear";
  dwt.bus_write(DWT_CYCCNT, 4, 0xFFFFFFF0u);
  dwt.bus_write(DWT_CTRL, 4, 1);
  at(232);
  EXPECT_EQ(cyccnt(), 0x10u) << "wraps at 2^32";
  EXPECT_TRUE(errors.empty());
  dwt.bus_read(0x008, 4);              // CPICNT: not modelled
  dwt.bus_write(DWT_CTRL, 4, 1u << 28);  // NUMCOMP is read-only
  ASSERT_EQ(errors.entries().size(), 2u);
  EXPECT_EQ(errors.entries()[0].message, "32-bit access to offset 0x008, which holds no register");
  EXPECT_EQ(errors.entries()[1].message, "DWT.CTRL: write to read-only NUMCOMP");
  EXPECT_EQ(dwt.register_name(DWT_CYCCNT), "DWT.CYCCNT");
}

}  // namespace
}  // namespace orlix::sim
