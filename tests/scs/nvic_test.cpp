#include "scs/nvic.h"

#include <gtest/gtest.h>

#include <optional>

#include "Orlix.h"  // the firmware's register map; C macros, so after the simulator's headers

namespace orlix::sim {
namespace {

// Offsets in the system control space. The interrupt controller's come from
// the firmware's register map; the map gives the SCB's registers bit fields
// but no addresses, so theirs are written here.
constexpr std::uint32_t kNvic = NVIC_BASE - SCS_BASE;
constexpr std::uint32_t ISER0 = kNvic + offsetof(NVIC_Type, ISER), ICER0 = kNvic + offsetof(NVIC_Type, ICER),
                        ISPR0 = kNvic + offsetof(NVIC_Type, ISPR), ICPR0 = kNvic + offsetof(NVIC_Type, ICPR),
                        IABR0 = kNvic + offsetof(NVIC_Type, IABR), IPR0 = kNvic + offsetof(NVIC_Type, IP);
constexpr std::uint32_t ICSR = 0xD04, AIRCR = 0xD0C, SHCSR = 0xD24, CFSR = 0xD28, HFSR = 0xD2C;
constexpr int kThread = 256;

class NvicTest : public testing::Test {
 protected:
  VirtualClock clock;
  GuestErrorLog errors{clock};
  Nvic nvic{{clock, errors}};
};

TEST_F(NvicTest, EnableAndPendingThroughTheirRegisters) {
  nvic.write(ISER0, 4, 1u << 17);
  nvic.write(ISER0, 4, 1u << 3);  // set-enable leaves the others alone
  EXPECT_EQ(nvic.read(ISER0, 4), (1u << 17) | (1u << 3));
  EXPECT_EQ(nvic.read(ICER0, 4), (1u << 17) | (1u << 3));
  nvic.write(ICER0, 4, 1u << 3);
  EXPECT_EQ(nvic.read(ISER0, 4), 1u << 17);

  EXPECT_FALSE(nvic.any_pending());
  nvic.write(ISPR0, 4, 1u << 17);
  EXPECT_EQ(nvic.read(ISPR0, 4), 1u << 17);
  EXPECT_TRUE(nvic.any_pending());
  EXPECT_EQ(nvic.next_to_take(kThread), exception::kFirstIrq + 17);
  nvic.write(ICPR0, 4, 1u << 17);
  EXPECT_FALSE(nvic.any_pending());
  EXPECT_TRUE(errors.empty());
}

TEST_F(NvicTest, DisabledInterruptStaysPendingButIsNotTaken) {
  nvic.set_irq_level(9, true);
  EXPECT_TRUE(nvic.is_pending(exception::kFirstIrq + 9));
  EXPECT_FALSE(nvic.any_pending());
  EXPECT_EQ(nvic.next_to_take(kThread), 0);
  nvic.write(ISER0, 4, 1u << 9);
  EXPECT_EQ(nvic.next_to_take(kThread), exception::kFirstIrq + 9);
}

TEST_F(NvicTest, LevelLineStillHighPendsAgainAfterReturnAndAfterClear) {
  nvic.write(ISER0, 4, 1u << 17);
  nvic.set_irq_level(17, true);
  nvic.activate(exception::kFirstIrq + 17);
  EXPECT_FALSE(nvic.is_pending(exception::kFirstIrq + 17));
  EXPECT_EQ(nvic.read(IABR0, 4), 1u << 17);
  nvic.deactivate(exception::kFirstIrq + 17);
  EXPECT_TRUE(nvic.is_pending(exception::kFirstIrq + 17));
  nvic.write(ICPR0, 4, 1u << 17);
  EXPECT_TRUE(nvic.is_pending(exception::kFirstIrq + 17));
  nvic.set_irq_level(17, false);
  nvic.write(ICPR0, 4, 1u << 17);
  EXPECT_FALSE(nvic.is_pending(exception::kFirstIrq + 17));
}

TEST_F(NvicTest, PriorityDecidesOrderAndPreemption) {
  nvic.write(ISER0, 4, (1u << 17) | (1u << 18) | (1u << 19));
  nvic.write(IPR0 + 17, 1, 0x40);  // byte access to the priority registers
  nvic.write(IPR0 + 18, 1, 0x20);
  nvic.write(IPR0 + 19, 1, 0x3F);  // only the top three bits are implemented
  EXPECT_EQ(nvic.read(IPR0 + 16, 4), 0x20204000u);
  EXPECT_EQ(nvic.read(IPR0 + 19, 1), 0x20u);

  for (int irq : {17, 18, 19}) nvic.set_irq_level(irq, true);
  // Equal priority: the lower number wins; higher priority (lower value) first.
  EXPECT_EQ(nvic.next_to_take(kThread), exception::kFirstIrq + 18);
  nvic.activate(exception::kFirstIrq + 18);
  const int ep = nvic.execution_priority(false, false, 0);
  EXPECT_EQ(ep, 0x20);
  EXPECT_EQ(nvic.next_to_take(ep), 0) << "equal or lower priority never preempts";
  nvic.deactivate(exception::kFirstIrq + 18);
  nvic.set_irq_level(18, false);
  nvic.write(ICPR0, 4, 1u << 18);
  EXPECT_EQ(nvic.next_to_take(kThread), exception::kFirstIrq + 19);
  nvic.activate(exception::kFirstIrq + 17);
  EXPECT_EQ(nvic.next_to_take(nvic.execution_priority(false, false, 0)), exception::kFirstIrq + 19)
      << "a higher priority preempts an active handler";
  EXPECT_EQ(nvic.execution_priority(true, false, 0), 0) << "PRIMASK";
}

// The escalation itself is the exception model's (tests/arm/exceptions_test.cpp).
TEST_F(NvicTest, FaultStatusBitsAreWriteOneToClear) {
  nvic.record_fault(cfsr::kUndefInstr | cfsr::kPreciseErr);
  nvic.record_hard_fault(hfsr::kForced);
  EXPECT_EQ(nvic.read(HFSR, 4), hfsr::kForced);
  EXPECT_EQ(nvic.read(CFSR, 4), cfsr::kUndefInstr | cfsr::kPreciseErr);
  nvic.write(CFSR, 4, cfsr::kUndefInstr);
  EXPECT_EQ(nvic.read(CFSR, 4), cfsr::kPreciseErr);
  nvic.write(HFSR, 4, hfsr::kForced);
  EXPECT_EQ(nvic.read(HFSR, 4), 0u);
}

TEST_F(NvicTest, SystemControlRegisters) {
  EXPECT_EQ(nvic.read(0xD00, 4), 0x412FC230u);  // CPUID
  EXPECT_EQ(nvic.read(AIRCR, 4), 0xFA050000u);
  nvic.write(AIRCR, 4, 0x05FA0300);
  EXPECT_EQ(nvic.read(AIRCR, 4), 0xFA050300u);
  bool reset = false;
  nvic.set_reset_request([&] { reset = true; });
  nvic.write(AIRCR, 4, 0x12340004);  // no key: ignored, and a guest error
  EXPECT_FALSE(reset);
  EXPECT_EQ(errors.entries().size(), 1u);
  nvic.write(AIRCR, 4, 0x05FA0004);
  EXPECT_TRUE(reset);

  nvic.write(ISER0, 4, 1u << 17);
  nvic.set_irq_level(17, true);
  EXPECT_EQ((nvic.read(ICSR, 4) >> 12) & 0x1FF, 33u) << "VECTPENDING";
  nvic.activate(exception::kFirstIrq + 17);
  EXPECT_EQ(nvic.read(ICSR, 4) & 0x1FF, 33u) << "VECTACTIVE";
}

TEST_F(NvicTest, IcsrShowsTheCurrentExceptionAndSetsAndClearsPendingBits) {
  int current = 0;
  nvic.set_current_exception([&] { return current; });
  nvic.write(IPR0 + 17, 1, 0x80);
  nvic.write(0xD20, 4, 0x00400000);  // SHPR3: PendSV at 0x40
  nvic.activate(exception::kFirstIrq + 17);
  nvic.activate(exception::kPendSv);  // PendSV preempted IRQ 17, which stays active
  current = exception::kPendSv;
  const std::uint32_t icsr = nvic.read(ICSR, 4);
  EXPECT_EQ(icsr & 0x1FF, static_cast<std::uint32_t>(exception::kPendSv)) << "VECTACTIVE: the one executing";
  EXPECT_EQ(icsr & ICSR_RETTOBASE, 0u) << "another is active";
  nvic.deactivate(exception::kPendSv);
  current = exception::kFirstIrq + 17;
  EXPECT_EQ(nvic.read(ICSR, 4) & (ICSR_RETTOBASE | ICSR_VECTACTIVE_MSK), ICSR_RETTOBASE | 33u);

  const struct {
    std::uint32_t write;
    int exception;
    bool pending;
  } rows[] = {{ICSR_PENDSVSET, exception::kPendSv, true},
              {ICSR_PENDSVCLR, exception::kPendSv, false},
              {ICSR_PENDSTSET, exception::kSysTick, true},
              {ICSR_PENDSTCLR, exception::kSysTick, false},
              {ICSR_NMIPENDSET, exception::kNmi, true}};
  for (const auto& r : rows) {
    nvic.write(ICSR, 4, r.write);
    EXPECT_EQ(nvic.is_pending(r.exception), r.pending) << std::hex << r.write;
  }
  const std::uint32_t after = nvic.read(ICSR, 4);
  EXPECT_EQ(after & ICSR_NMIPENDSET, ICSR_NMIPENDSET) << "reads back";
  EXPECT_EQ((after >> 12) & 0x1FF, static_cast<std::uint32_t>(exception::kNmi)) << "VECTPENDING";
  EXPECT_EQ(after & ICSR_ISRPENDING, 0u) << "no device interrupt pending";
  nvic.set_irq_level(3, true);
  EXPECT_EQ(nvic.read(ICSR, 4) & ICSR_ISRPENDING, std::uint32_t{ICSR_ISRPENDING});
}

TEST_F(NvicTest, ShcsrActiveAndPendingBitsReadAndWrite) {
  const struct {
    int exception;
    unsigned bit;
    bool active;
  } rows[] = {{exception::kMemManage, 0, true},  {exception::kBusFault, 1, true},  {exception::kUsageFault, 3, true},
              {exception::kSvcall, 7, true},     {exception::kDebugMonitor, 8, true}, {exception::kPendSv, 10, true},
              {exception::kSysTick, 11, true},   {exception::kUsageFault, 12, false}, {exception::kMemManage, 13, false},
              {exception::kBusFault, 14, false}, {exception::kSvcall, 15, false}};
  for (const auto& r : rows) {
    nvic.write(SHCSR, 4, (1u << r.bit) | (1u << 17));
    EXPECT_EQ(nvic.read(SHCSR, 4), (1u << r.bit) | (1u << 17)) << r.bit;
    EXPECT_EQ(r.active ? nvic.is_active(r.exception) : nvic.is_pending(r.exception), true) << r.bit;
    EXPECT_TRUE(nvic.fault_enabled(exception::kBusFault));
    EXPECT_FALSE(nvic.fault_enabled(exception::kUsageFault));
    nvic.write(SHCSR, 4, 0);
    EXPECT_FALSE(nvic.is_active(r.exception) || nvic.is_pending(r.exception)) << r.bit;
  }
  nvic.activate(exception::kSvcall);
  EXPECT_EQ(nvic.read(SHCSR, 4), 1u << 7) << "entry shows in SHCSR";
}

TEST_F(NvicTest, WritesTellTheCoreAndOnlySetPendStirIsOpenToUnprivilegedCode) {
  int changes = 0;
  nvic.set_change_listener([&] { ++changes; });
  nvic.write(ISER0, 4, 1);
  nvic.set_irq_level(0, true);
  nvic.write(0xD14, 4, CCR_STKALIGN | CCR_DIV_0_TRP | CCR_UNALIGN_TRP);  // CCR
  EXPECT_EQ(changes, 3);
  constexpr std::uint32_t kStir = NVIC_BASE + offsetof(NVIC_Type, STIR);
  EXPECT_EQ(nvic.ccr(), ccr::kStkAlign | ccr::kDiv0Trp | ccr::kUnalignTrp);

  EXPECT_FALSE(unprivileged_access_allowed(kStir, true, nvic.ccr()));
  nvic.write(0xD14, 4, CCR_STKALIGN | CCR_USERSETMPEND);
  EXPECT_TRUE(unprivileged_access_allowed(kStir, true, nvic.ccr()));
  EXPECT_FALSE(unprivileged_access_allowed(kStir, false, nvic.ccr()));
  EXPECT_FALSE(unprivileged_access_allowed(NVIC_BASE + offsetof(NVIC_Type, ISER), true, nvic.ccr()));
}

TEST_F(NvicTest, FaultStatusBytesClearOnlyTheBitsWrittenInThem) {
  nvic.record_fault(cfsr::kPreciseErr | cfsr::kBfarValid | cfsr::kUndefInstr);
  EXPECT_EQ(nvic.read(CFSR + 1, 1), (cfsr::kPreciseErr | cfsr::kBfarValid) >> 8) << "BFSR";
  nvic.write(CFSR + 2, 2, cfsr::kUndefInstr >> 16);  // UFSR
  EXPECT_EQ(nvic.read(CFSR, 4), cfsr::kPreciseErr | cfsr::kBfarValid);
  nvic.write(CFSR + 1, 1, cfsr::kPreciseErr >> 8);
  EXPECT_EQ(nvic.read(CFSR, 4), cfsr::kBfarValid);
  EXPECT_TRUE(errors.empty());
}

TEST_F(NvicTest, UnexpectedAccessesAreGuestErrorsOfTheBlockThatHoldsThem) {
  nvic.activate(exception::kFirstIrq + 17);
  const struct {
    std::uint32_t offset;
    unsigned width;
    std::optional<std::uint32_t> write;  // none: a read
    const char* error;                   // source and message, or null
  } cases[] = {
      {ISER0, 1, 0xFF, "NVIC: NVIC.ISER0: 8-bit write of a 32-bit register"},
      {ISER0 + 1, 1, 0xFF, "NVIC: 8-bit access to offset 0x001, which holds no register"},
      {ISER0 + 8, 4, 0xFFFFFFFF, nullptr},  // ISER2: no lines there, nothing to complain of
      {IABR0, 4, 1, "NVIC: NVIC.IABR0: write to a read-only register"},
      {kNvic + offsetof(NVIC_Type, STIR), 4, std::nullopt, "NVIC: NVIC.STIR: read of a write-only register"},
      {0xD14, 4, 0x204, "SCB: SCB.CCR: write to reserved bit 2"},
      {AIRCR, 4, 0x05FA8000, "SCB: SCB.AIRCR: write to read-only ENDIANNESS"},
      {ICSR, 4, 0x7, nullptr},  // VECTACTIVE is the core's state: a write leaves it, silently
      {0xD90, 4, std::nullopt, "SCB: 32-bit access to offset 0x090, which holds no register"},  // MPU_TYPE
      {0xDF0, 4, std::nullopt, "SCB: 32-bit access to offset 0x0F0, which holds no register"},  // DHCSR
      {0x010, 4, std::nullopt, "SCS: 32-bit read at offset 0x010, which holds no modelled register"},  // no SysTick
      {0xE00, 4, 0, "SCS: 32-bit write at offset 0xE00, which holds no modelled register"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.offset);
    errors.clear();
    if (c.write) {
      nvic.write(c.offset, c.width, *c.write);
    } else {
      nvic.read(c.offset, c.width);
    }
    if (c.error) {
      ASSERT_EQ(errors.entries().size(), 1u);
      EXPECT_EQ(errors.entries()[0].source + ": " + errors.entries()[0].message, c.error);
    } else {
      EXPECT_TRUE(errors.empty()) << errors.entries()[0].message;
    }
  }
  EXPECT_EQ(nvic.read(ISER0, 4), 0u) << "a byte write to ISER changes nothing";
  EXPECT_EQ(nvic.register_name(ISER0 + 4), "NVIC.ISER1");
  EXPECT_EQ(nvic.register_name(IPR0 + 17), "NVIC.IPR4");
  EXPECT_EQ(nvic.register_name(AIRCR), "SCB.AIRCR");
  EXPECT_EQ(nvic.register_name(0x0F0), "");
}

}  // namespace
}  // namespace orlix::sim
