// The exception model on its own: the core's state and memory (flash and
// RAM direct, everything else a bus error), the interrupt controller, and
// the model's entry points called as the run loop calls them. One row per
// rule where the rules share a shape.
#include "arm/exceptions.h"

#include <gtest/gtest.h>

#include "scs/nvic.h"
#include "test_memory.h"
#include "clock/virtual_clock.h"

namespace orlix::sim::arm {
namespace {

using testing::kData;
using testing::TestCore;

constexpr std::uint32_t kTop = kData + 0x800;       // a stack top, 8-byte aligned
constexpr std::uint32_t kProcessTop = kData + 0xC00;
constexpr std::uint32_t kNowhere = 0x30000000;      // no memory: bus errors
constexpr std::uint32_t SHCSR = 0xD24, CFSR = 0xD28, HFSR = 0xD2C, BFAR = 0xD38, CCR = 0xD14, SHPR2 = 0xD1C,
                        SHPR3 = 0xD20, IPR0 = 0x400, ISER0 = 0x100;
constexpr std::uint32_t kUsgFaultEna = 1u << 18, kBusFaultEna = 1u << 17;
constexpr int kIrq0 = exception::kFirstIrq, kIrq1 = exception::kFirstIrq + 1;

std::uint32_t handler(int exception) { return 0x1000 + 0x10 * static_cast<std::uint32_t>(exception); }

// Fires the clock's events as the core's time reaches them.
class ClockTime final : public TimePort {
 public:
  explicit ClockTime(VirtualClock& c) : clock_(c) {}
  Cycles advance(Cycles now) override {
    clock_.run_until(now);
    return clock_.next_event_time().value_or(kNever);
  }

 private:
  VirtualClock& clock_;
};

class ExceptionsTest : public ::testing::Test {
 protected:
  ExceptionsTest() {
    for (int e = 1; e < 48; ++e) vector(e, handler(e) | 1u);
    t.core.set_exception_model(&model);
    s.r[13] = kTop;
    s.r[15] = 0x200;
    for (int r = 0; r <= 12; ++r) s.r[r] = 0x100 + static_cast<std::uint32_t>(r);
    s.r[14] = 0x0301;
    nvic.write(ISER0, 4, 0x3);
  }
  void vector(int e, std::uint32_t v) { std::memcpy(&t.flash[4 * e], &v, 4); }
  std::uint32_t word(std::uint32_t a) const { return t.ram_word(a); }
  std::uint32_t reg(std::uint32_t offset) { return nvic.read(offset, 4); }
  // Enters `e` from where the core is, as at an instruction boundary.
  void enter(int e) {
    nvic.set_pending(e);
    ASSERT_TRUE(model.take_pending());
  }

  TestCore t;
  CoreState& s = t.state;
  VirtualClock clock;
  GuestErrorLog errors{clock};
  Nvic nvic{{clock, errors}};
  ClockTime time{clock};
  Exceptions<Nvic> model{t.core, nvic, &time};
};

struct EntryCase {
  const char* name;
  std::uint32_t sp;
  bool stkalign;
  bool process;          // thread mode on the PSP
  bool from_handler;     // nested in IRQ 1
  std::uint32_t frame;   // where the frame lands
  bool padded;           // stacked xPSR bit 9
  std::uint32_t lr;
};

class EntryTest : public ExceptionsTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(EntryTest, PushesTheFrameAndReturnRestoresEverything) {
  const EntryCase& c = GetParam();
  if (!c.stkalign) nvic.write(CCR, 4, 0);
  nvic.write(IPR0, 4, 0x00004020);  // IRQ 0 above IRQ 1
  if (c.from_handler) {
    enter(kIrq1);
    s.r[15] = 0x1010;
  }
  if (c.process) {
    s.set_sp_process(c.sp);
    s.set_control(2);
  } else {
    s.r[13] = c.sp;
  }
  const CoreState before = s;
  s.itstate = 0x2C;  // inside an IT block
  s.set_apsr(0xA8000000);
  s.exclusive = true;
  const std::uint32_t xpsr = s.xpsr();
  const Cycles start = t.core.cycles();

  enter(kIrq0);
  EXPECT_EQ(t.core.cycles() - start, 12u);
  const std::uint32_t f = c.frame;
  const std::uint32_t expected[8] = {0x100, 0x101, 0x102, 0x103, 0x10C, before.r[14], before.r[15],
                                     xpsr | (c.padded ? 1u << 9 : 0)};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(word(f + 4 * i), expected[i]) << "frame word " << i;
  EXPECT_EQ(s.r[14], c.lr);
  EXPECT_EQ(s.ipsr, kIrq0);
  EXPECT_EQ(s.r[15], handler(kIrq0));
  EXPECT_TRUE(s.t);
  EXPECT_EQ(s.itstate, 0);
  EXPECT_FALSE(s.exclusive) << "entry clears the exclusive monitor";
  EXPECT_EQ(s.control() & 2u, 0u) << "handlers run on the MSP";
  EXPECT_EQ(s.r[13], c.process ? before.sp_main() : f);
  if (c.process) {
    EXPECT_EQ(s.sp_process(), f);
  }
  EXPECT_TRUE(nvic.is_active(kIrq0));
  EXPECT_EQ(model.entries(), c.from_handler ? 2u : 1u);

  s.exclusive = true;
  for (int r = 0; r <= 3; ++r) s.r[r] = 0xDEAD;
  model.ExceptionReturn(s.r[14]);
  EXPECT_EQ(t.core.cycles() - start, 22u) << "return: 10 cycles";
  EXPECT_FALSE(nvic.is_active(kIrq0));
  for (int r = 0; r <= 12; ++r) EXPECT_EQ(s.r[r], before.r[r]) << "r" << r;
  EXPECT_EQ(s.r[14], before.r[14]);
  EXPECT_EQ(s.r[15], before.r[15]);
  EXPECT_EQ(s.xpsr(), xpsr);
  EXPECT_EQ(s.itstate, 0x2C) << "the IT state comes back";
  EXPECT_EQ(s.sp_main(), before.sp_main());
  EXPECT_EQ(s.sp_process(), before.sp_process());
  EXPECT_EQ(s.control(), before.control());
  EXPECT_FALSE(s.exclusive) << "return clears the exclusive monitor";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EntryTest,
    ::testing::Values(EntryCase{"ThreadAligned", kTop, true, false, false, kTop - 32, false, 0xFFFFFFF9},
                      EntryCase{"ThreadRealigned", kTop - 4, true, false, false, kTop - 40, true, 0xFFFFFFF9},
                      EntryCase{"NoStkAlign", kTop - 4, false, false, false, kTop - 36, false, 0xFFFFFFF9},
                      EntryCase{"ProcessStack", kProcessTop - 4, true, true, false, kProcessTop - 40, true,
                                0xFFFFFFFD},
                      EntryCase{"Nested", kTop - 32, true, false, true, kTop - 64, false, 0xFFFFFFF1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExceptionsTest, TheHandlerRunsOnTheMainStackAndReturnsToTheProcessStack) {
  s.set_sp_process(kProcessTop);
  s.set_control(3);  // SPSEL, unprivileged
  enter(exception::kPendSv);
  EXPECT_EQ(s.r[13], kTop) << "MSP in handler mode";
  EXPECT_TRUE(s.privileged());
  s.r[13] -= 8;  // the handler's own pushes on the MSP
  s.set_sp_process(kProcessTop - 0x100);  // a context switch: another thread's frame
  for (int i = 0; i < 8; ++i) t.core.write(kProcessTop - 0x100 + 4 * i, 4, 0x500 + i, AccessKind::Normal);
  t.core.write(kProcessTop - 0x100 + 28, 4, 1u << 24, AccessKind::Normal);
  t.core.write(kProcessTop - 0x100 + 24, 4, 0x400, AccessKind::Normal);
  s.r[13] += 8;
  model.ExceptionReturn(0xFFFFFFFD);
  EXPECT_EQ(s.ipsr, 0);
  EXPECT_EQ(s.r[15], 0x400u);
  EXPECT_EQ(s.r[0], 0x500u);
  EXPECT_EQ(s.r[13], kProcessTop - 0x100 + 32) << "r13 is the PSP again";
  EXPECT_EQ(s.sp_main(), kTop);
  EXPECT_EQ(s.control(), 3u);
  EXPECT_FALSE(s.privileged());
}

struct FaultCase {
  const char* name;
  int raised;
  std::uint32_t cfsr;
  std::uint32_t shcsr;      // enables
  int active = 0;           // already being handled (0: thread)
  bool primask = false, faultmask = false;
  std::uint8_t basepri = 0;
  int taken;                // 0: lockup
  bool forced = false;
};

class FaultTest : public ExceptionsTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, EscalatesWhereTheFaultCannotBeTaken) {
  const FaultCase& c = GetParam();
  nvic.write(SHPR2, 4, 0x80000000);  // SVCall at 0x80
  nvic.write(SHPR3, 4, 0x00800000);  // PendSV at 0x80
  nvic.write(SHCSR, 4, c.shcsr);
  if (c.active) enter(c.active);
  s.primask = c.primask;
  s.faultmask = c.faultmask;
  s.basepri = c.basepri;
  s.itstate = 0x18;
  const std::uint32_t xpsr = s.xpsr();
  const std::uint32_t sp = s.r[13];
  model.raise(c.raised, c.cfsr, std::nullopt, 0x0222);
  EXPECT_EQ(reg(CFSR), c.cfsr);
  EXPECT_EQ(reg(HFSR), c.forced ? 1u << 30 : 0u);
  if (c.taken == 0) {
    EXPECT_TRUE(s.lockup);
    EXPECT_FALSE(model.lockup_reason().empty());
    EXPECT_EQ(s.r[15], 0x222u);
    return;
  }
  EXPECT_FALSE(s.lockup) << model.lockup_reason();
  EXPECT_EQ(s.ipsr, c.taken);
  EXPECT_EQ(s.r[15], handler(c.taken));
  EXPECT_EQ(word(sp - 32 + 24), 0x222u) << "the stacked PC is the faulting instruction";
  EXPECT_EQ(word(sp - 32 + 28), xpsr) << "with its IT state";
}

constexpr std::uint32_t kUndef = 1u << 16, kDivByZero = 1u << 25;
INSTANTIATE_TEST_SUITE_P(
    Rules, FaultTest,
    ::testing::Values(
        FaultCase{"EnabledUsageFault", exception::kUsageFault, kUndef, kUsgFaultEna, 0, false, false, 0,
                  exception::kUsageFault},
        FaultCase{"DisabledUsageFault", exception::kUsageFault, kDivByZero, 0, 0, false, false, 0,
                  exception::kHardFault, true},
        FaultCase{"UsageFaultInAHandlerOfItsPriority", exception::kUsageFault, kUndef, kUsgFaultEna, kIrq0, false,
                  false, 0, exception::kHardFault, true},
        FaultCase{"UsageFaultUnderPrimask", exception::kUsageFault, kUndef, kUsgFaultEna, 0, true,
                  false, 0, exception::kHardFault, true},
        FaultCase{"Svc", exception::kSvcall, 0, 0, 0, false, false, 0, exception::kSvcall},
        FaultCase{"SvcUnderPrimask", exception::kSvcall, 0, 0, 0, true, false, 0, exception::kHardFault, true},
        FaultCase{"SvcUnderBasepri", exception::kSvcall, 0, 0, 0, false, false, 0x80, exception::kHardFault,
                  true},
        FaultCase{"SvcAboveBasepri", exception::kSvcall, 0, 0, 0, false, false, 0xA0, exception::kSvcall},
        FaultCase{"SvcInAHandlerOfItsPriority", exception::kSvcall, 0, 0, exception::kPendSv, false, false, 0,
                  exception::kHardFault, true},
        FaultCase{"FaultInHardFault", exception::kUsageFault, kUndef, kUsgFaultEna, exception::kHardFault, false,
                  false, 0, 0, false},
        FaultCase{"FaultInNmi", exception::kHardFault, 0, 0, exception::kNmi, false, false, 0, 0},
        FaultCase{"FaultUnderFaultmask", exception::kBusFault, 1u << 9, kBusFaultEna, 0, false, true, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExceptionsTest, PreciseBusFaultRecordsItsAddress) {
  nvic.write(SHCSR, 4, kBusFaultEna);
  model.raise(exception::kBusFault, (1u << 9) | (1u << 15), 0x40001234u, 0x0210);
  EXPECT_EQ(s.ipsr, exception::kBusFault);
  EXPECT_EQ(reg(BFAR), 0x40001234u);
  EXPECT_EQ(reg(CFSR), (1u << 9) | (1u << 15));
}

struct ReturnCase {
  const char* name;
  std::uint32_t exc_return;
  std::uint32_t stacked_ipsr;
  bool nested;               // IRQ 1 is active below IRQ 0
  bool nonbasethrdena;
  bool invpc;
};

class ReturnTest : public ExceptionsTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(ReturnTest, EveryIntegrityCheckFailsWithInvpcOnTheFrameInPlace) {
  const ReturnCase& c = GetParam();
  nvic.write(SHCSR, 4, kUsgFaultEna);
  nvic.write(IPR0, 4, 0x00008020);
  if (c.nonbasethrdena) nvic.write(CCR, 4, 0x201);
  if (c.nested) enter(kIrq1);
  enter(kIrq0);
  const std::uint32_t sp = s.r[13];
  t.core.write(sp + 28, 4, (1u << 24) | c.stacked_ipsr, AccessKind::Normal);
  model.ExceptionReturn(c.exc_return);
  EXPECT_FALSE(nvic.is_active(kIrq0)) << "the returning exception is deactivated either way";
  if (!c.invpc) {
    EXPECT_EQ(reg(CFSR), 0u);
    EXPECT_EQ(s.ipsr, c.stacked_ipsr);
    EXPECT_EQ(s.r[13], sp + 32);
    return;
  }
  EXPECT_EQ(reg(CFSR), 1u << 18) << "INVPC";
  EXPECT_EQ(s.ipsr, exception::kUsageFault);
  EXPECT_EQ(s.r[14], c.exc_return);
  EXPECT_EQ(s.r[13], sp) << "no frame popped or pushed";
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReturnTest,
    ::testing::Values(ReturnCase{"ToThread", 0xFFFFFFF9, 0, false, false, false},
                      ReturnCase{"ReservedBits", 0xFFFFFEF9, 0, false, false, true},
                      ReturnCase{"ReservedTarget", 0xFFFFFFF5, 0, false, false, true},
                      ReturnCase{"ToThreadWithAnotherActive", 0xFFFFFFF9, 0, true, false, true},
                      ReturnCase{"ToThreadWithAnotherActiveAllowed", 0xFFFFFFF9, 0, true, true, false},
                      ReturnCase{"ToHandlerWithStackedIpsrZero", 0xFFFFFFF1, 0, true, false, true},
                      ReturnCase{"ToHandler", 0xFFFFFFF1, 17, true, false, false},
                      ReturnCase{"ToThreadWithStackedIpsrSet", 0xFFFFFFF9, 17, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExceptionsTest, ReturnFromAnInactiveExceptionIsInvpc) {
  nvic.write(SHCSR, 4, kUsgFaultEna);
  enter(exception::kPendSv);
  nvic.write(SHCSR, 4, kUsgFaultEna);  // clears PENDSVACT behind the handler's back
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_EQ(reg(CFSR), 1u << 18);
  EXPECT_EQ(s.ipsr, exception::kUsageFault);
}

TEST_F(ExceptionsTest, FaultmaskIsClearedOnEveryReturnButNmis) {
  for (const int e : {exception::kNmi, exception::kPendSv}) {
    enter(e);
    s.faultmask = true;
    model.ExceptionReturn(0xFFFFFFF9);
    EXPECT_EQ(s.faultmask, e == exception::kNmi) << e;
    s.faultmask = false;
  }
}

TEST_F(ExceptionsTest, TailChainsIntoWhatIsPendingWithoutUnstacking) {
  enter(kIrq0);
  const std::uint32_t sp = s.r[13];
  nvic.set_pending(kIrq1);  // same priority: waits for the return
  EXPECT_FALSE(model.take_pending());
  const Cycles before = t.core.cycles();
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_EQ(t.core.cycles() - before, 6u);
  EXPECT_EQ(s.ipsr, kIrq1);
  EXPECT_EQ(s.r[13], sp) << "the frame stays";
  EXPECT_EQ(s.r[14], 0xFFFFFFF9u);
  EXPECT_FALSE(nvic.is_active(kIrq0));
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_EQ(s.ipsr, 0);
  EXPECT_EQ(s.r[15], 0x200u);
  EXPECT_EQ(s.r[13], kTop);
}

TEST_F(ExceptionsTest, LateArrivalTakesTheHigherPriorityOnTheSameFrame) {
  nvic.write(IPR0, 4, 0x00000040);  // IRQ 0 below IRQ 1
  clock.schedule_at(5, [&] { nvic.set_pending(kIrq1); });  // during IRQ 0's stacking
  enter(kIrq0);
  EXPECT_EQ(s.ipsr, kIrq1);
  EXPECT_TRUE(nvic.is_pending(kIrq0));
  EXPECT_EQ(s.r[13], kTop - 32) << "one frame";
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_EQ(s.ipsr, kIrq0) << "then tail-chained";
  EXPECT_EQ(s.r[13], kTop - 32);
}

TEST_F(ExceptionsTest, StackingErrorIsABusFaultTakenBeforeTheInterrupt) {
  s.r[13] = kNowhere;
  enter(kIrq0);
  EXPECT_EQ(reg(CFSR), 1u << 12) << "STKERR";
  EXPECT_EQ(reg(HFSR), 1u << 30) << "BusFault disabled: forced";
  EXPECT_EQ(s.ipsr, exception::kHardFault);
  EXPECT_TRUE(nvic.is_pending(kIrq0));
}

TEST_F(ExceptionsTest, UnstackingErrorAbandonsTheReturnForABusFault) {
  nvic.write(SHCSR, 4, kBusFaultEna);
  enter(exception::kPendSv);
  s.r[13] = kNowhere;
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_EQ(reg(CFSR), 1u << 11) << "UNSTKERR";
  EXPECT_EQ(s.ipsr, exception::kBusFault);
  EXPECT_EQ(s.r[14], 0xFFFFFFF9u);
  EXPECT_FALSE(nvic.is_active(exception::kPendSv));
}

TEST_F(ExceptionsTest, VectorReadErrorIsAHardFaultAndABadHardFaultVectorLocksUp) {
  nvic.write(0xD08, 4, 0xFF80);  // VTOR: IRQ 16's entry falls off the end of flash
  std::memcpy(&t.flash[0xFF80 + 4 * exception::kHardFault], "\x41\x10\x00\x00", 4);
  nvic.write(ISER0, 4, 1u << 16);
  enter(exception::kFirstIrq + 16);
  EXPECT_EQ(reg(HFSR), 1u << 1) << "VECTTBL";
  EXPECT_EQ(s.ipsr, exception::kHardFault);
  EXPECT_EQ(s.r[15], 0x1040u);

  nvic.write(0xD08, 4, 0x3FFFFF80);  // nothing there at all
  nvic.set_pending(exception::kNmi);
  EXPECT_TRUE(model.take_pending());
  EXPECT_TRUE(s.lockup);
}

TEST_F(ExceptionsTest, VectorWithBitZeroClearFaultsInvstateAtTheHandler) {
  vector(kIrq0, handler(kIrq0));
  enter(kIrq0);
  EXPECT_FALSE(s.t);
  t.core.step();
  EXPECT_EQ(reg(CFSR), 1u << 17) << "INVSTATE";
  EXPECT_EQ(s.ipsr, exception::kHardFault);
  EXPECT_EQ(word(s.r[13] + 24), handler(kIrq0)) << "the stacked PC is the handler's first instruction";
}

TEST_F(ExceptionsTest, ReturnWithStackedThumbBitClearFaultsInvstate) {
  enter(kIrq0);
  t.core.write(s.r[13] + 28, 4, 0, AccessKind::Normal);
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_FALSE(s.t);
  t.core.step();
  EXPECT_EQ(reg(CFSR), 1u << 17);
  EXPECT_EQ(s.ipsr, exception::kHardFault);
}

TEST_F(ExceptionsTest, ImpreciseBusFaultWaitsForItsPriority) {
  nvic.write(SHCSR, 4, kBusFaultEna);
  nvic.write(SHPR2 - 4, 4, 0x00004000);  // SHPR1: BusFault at 0x40
  enter(kIrq0);                          // priority 0
  model.imprecise_bus_fault();
  EXPECT_EQ(reg(CFSR), 1u << 10);
  EXPECT_FALSE(model.take_pending()) << "not above the handler running";
  EXPECT_EQ(reg(HFSR), 0u) << "and no escalation for that";
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_EQ(s.ipsr, exception::kBusFault) << "taken as soon as it may be";

  nvic.write(SHCSR, 4, 0);
  model.imprecise_bus_fault();
  EXPECT_EQ(reg(HFSR), 1u << 30);
  EXPECT_TRUE(nvic.is_pending(exception::kHardFault));
}

TEST_F(ExceptionsTest, SleepOnExitKeepsTheFrameUntilTheNextExceptionOrAWakeUp) {
  nvic.write(0xD10, 4, 1u << 1);  // SCR.SLEEPONEXIT
  enter(kIrq0);
  const std::uint32_t sp = s.r[13];
  model.ExceptionReturn(0xFFFFFFF9);
  EXPECT_EQ(model.sleeping_return(), 0xFFFFFFF9u) << "asleep instead of returning";
  EXPECT_FALSE(nvic.is_active(kIrq0));
  EXPECT_EQ(s.r[13], sp) << "the frame stays";

  nvic.set_pending(kIrq1);
  const Cycles before = t.core.cycles();
  ASSERT_TRUE(model.take_pending());
  EXPECT_EQ(t.core.cycles() - before, 6u) << "tail-chained";
  EXPECT_EQ(s.ipsr, kIrq1);
  EXPECT_EQ(s.r[14], 0xFFFFFFF9u);
  EXPECT_EQ(s.r[13], sp);

  model.ExceptionReturn(0xFFFFFFF9);
  ASSERT_TRUE(model.sleeping_return());
  s.primask = true;
  nvic.set_pending(kIrq0);
  EXPECT_FALSE(model.take_pending());
  EXPECT_TRUE(model.wake_pending()) << "PRIMASK alone masks it: the core wakes";
  EXPECT_FALSE(model.sleeping_return());
  EXPECT_EQ(s.ipsr, 0) << "and the return completes";
  EXPECT_EQ(s.r[15], 0x200u);
  EXPECT_EQ(s.r[13], kTop);
}

TEST_F(ExceptionsTest, WakesOnWhatPrimaskAloneMasks) {
  nvic.write(IPR0, 4, 0x80);
  s.primask = true;
  nvic.set_pending(kIrq0);
  EXPECT_FALSE(model.take_pending());
  EXPECT_TRUE(model.wake_pending());
  s.basepri = 0x80;
  EXPECT_FALSE(model.wake_pending()) << "BASEPRI masks it for good";
}

}  // namespace
}  // namespace orlix::sim::arm
