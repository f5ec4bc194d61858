// The exception model on the running core: small programs (assembled from
// exception_programs.S) that pend and unmask interrupts, fault in thread
// mode, and switch threads on the process stack, with the interrupt
// controller behind the core's memory port as on the board.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arm/core.h"
#include "exception_programs.h"
#include "arm/exceptions.h"
#include "scs/nvic.h"
#include "clock/virtual_clock.h"

namespace orlix::sim::arm {
namespace {

constexpr std::uint32_t kProgram = 0x100;
constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 0x1000;
constexpr std::uint32_t ISER0 = 0x100, SHPR3 = 0xD20, CFSR = 0xD28, HFSR = 0xD2C, BFAR = 0xD38;

// The system control space behind the port, as the board has it: refused to
// unprivileged code; every write may let an exception in.
class ScsPort final : public MemoryPort {
 public:
  explicit ScsPort(Nvic& nvic) : nvic_(nvic) {}
  AccessResult read(const Access& a, std::uint32_t& value) override {
    if (!allowed(a, false)) return AccessResult::BusError;
    value = nvic_.read(a.address - map::kScs.base, a.size);
    return AccessResult::Ok;
  }
  AccessResult write(const Access& a, std::uint32_t value) override {
    if (!allowed(a, true)) return AccessResult::BusError;
    nvic_.write(a.address - map::kScs.base, a.size, value);
    return AccessResult::Ok;
  }

 private:
  bool allowed(const Access& a, bool write) const {
    if (a.address - map::kScs.base >= map::kScs.size) return false;
    return a.privileged || unprivileged_access_allowed(a.address, write, nvic_.ccr());
  }
  Nvic& nvic_;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : flash(0x10000), ram(kRamSize), port(nvic), core(state, port), model(core, nvic) {
    core.set_direct_regions({DirectRegion{0, static_cast<std::uint32_t>(flash.size()), flash.data(), false},
                             DirectRegion{kRamBase, kRamSize, ram.data(), true}});
    core.set_exception_model(&model);
    nvic.set_change_listener([this] { core.request_attention(); });
    vector(exception::kHardFault, kProgram + 0x80);
    vector(exception::kFirstIrq, kProgram + 0xC0);
    vector(exception::kPendSv, kProgram + 0x100);
    vector(exception::kSvcall, kProgram + 0x180);
    nvic.write(ISER0, 4, 1);
  }
  void vector(int e, std::uint32_t handler) {
    const std::uint32_t v = handler | 1u;
    std::memcpy(&flash[4 * e], &v, 4);
  }
  void load(const std::string& name) {
    for (const auto& c : kExceptionPrograms) {
      if (name == c.name) {
        std::memcpy(&flash[kProgram], c.code.data(), 2 * c.code.size());
        core.invalidate_all_code();
        state.reset(kRamBase + 0x400, kProgram | 1u);
        return;
      }
    }
    FAIL() << "no program " << name;
  }
  std::uint32_t word(std::uint32_t a) const {
    std::uint32_t v;
    std::memcpy(&v, &ram[a - kRamBase], 4);
    return v;
  }

  std::vector<std::uint8_t> flash, ram;
  VirtualClock clock;
  GuestErrorLog errors{clock};
  Nvic nvic{{clock, errors}};
  CoreState state;
  ScsPort port;
  Core core;
  Exceptions<Nvic> model;
};

TEST_F(ProgramTest, APendingWriteOrAnUnmaskIsTakenAtTheNextInstruction) {
  load("pend_then_unmask");
  const StopReason st = core.run(2000);
  ASSERT_EQ(st.kind, StopReason::Kind::TimeLimit) << static_cast<int>(st.kind);
  ASSERT_EQ(word(kRamBase), 2u) << "two entries";
  EXPECT_EQ(word(kRamBase + 4), kProgram + 6) << "after the store to ISPR";
  EXPECT_EQ(word(kRamBase + 8), 0u) << "before the next instruction ran";
  EXPECT_EQ(word(kRamBase + 12), kProgram + 16) << "after CPSIE";
  EXPECT_EQ(word(kRamBase + 16), 0x22u);
  EXPECT_EQ(state.r[0], 0x33u);
}

TEST_F(ProgramTest, UnprivilegedAccessToTheSystemControlSpaceIsAPreciseBusFault) {
  load("unprivileged_scs");
  const StopReason st = core.run(2000);
  ASSERT_EQ(st.kind, StopReason::Kind::Halted);
  EXPECT_EQ(st.exception, exception::kHardFault);
  EXPECT_EQ(nvic.read(CFSR, 4), cfsr::kPreciseErr | cfsr::kBfarValid);
  EXPECT_EQ(nvic.read(HFSR, 4), hfsr::kForced);
  EXPECT_EQ(nvic.read(BFAR, 4), 0xE000ED04u);
  EXPECT_EQ(word(state.r[13] + 24), kProgram + 12) << "the stacked PC is the load";
  EXPECT_EQ(state.r[2], 0u) << "the load wrote nothing";
}

// An IPSR restored from a frame may name no exception at all: returning it
// is returning an exception that is not active, as the architecture has it.
TEST_F(ProgramTest, AStackedIpsrWithNoExceptionBehindItFaultsOnItsReturn) {
  load("stacked_ipsr_out_of_range");
  const StopReason st = core.run(5000);
  ASSERT_EQ(st.kind, StopReason::Kind::Halted) << static_cast<int>(st.kind);
  EXPECT_EQ(st.exception, exception::kHardFault);
  EXPECT_EQ(nvic.read(CFSR, 4), cfsr::kInvPc);
  EXPECT_EQ(nvic.read(HFSR, 4), hfsr::kForced);
  EXPECT_TRUE(nvic.is_active(exception::kFirstIrq)) << "IRQ 0 never returned";
  EXPECT_FALSE(nvic.is_active(0x1FF));
  EXPECT_FALSE(nvic.is_pending(0x1FF));
}

TEST_F(ProgramTest, PendSvSwitchesThreadsOnTheProcessStack) {
  nvic.write(SHPR3, 4, 0x00E00000);  // PendSV lowest
  load("rtos");
  const StopReason st = core.run(200'000);
  ASSERT_EQ(st.kind, StopReason::Kind::TimeLimit) << static_cast<int>(st.kind);
  const std::uint32_t a = word(kRamBase), b = word(kRamBase + 4);
  EXPECT_EQ(word(kRamBase + 8), 0u) << "a thread found a register changed across a switch";
  EXPECT_GT(a, 500u);
  EXPECT_LE(a - b, 1u) << "the threads alternate: " << a << " " << b;
  EXPECT_EQ(model.entries(), 2 * (a + b) - (a > b ? 1 : 0)) << "an SVCall and a tail-chained PendSV per switch";
  EXPECT_TRUE(errors.empty());
}

// The observer sees each entry with the return address stacked and each
// return with where execution goes, at the cycle each completes: the
// instructions at the core's timing (LDR 2, ALU and SVC 1, STR 2, BX 1 + P
// with P = 2), entry 12, return 10, tail-chain 6.
TEST_F(ProgramTest, TheExceptionObserverSeesEntriesAndReturnsAtTheirCycles) {
  using Kind = ExceptionEvent::Kind;
  std::vector<ExceptionEvent> seen;
  core.set_exception_observer([&](const ExceptionEvent& e) { seen.push_back(e); });
  load("svc_then_tail_chain");
  const std::uint32_t resume = kProgram + 6;
  const Cycles svc = 2 + 1 + 1 + 12;  // LDR, MOVS, SVC, entry
  const Cycles chain = svc + 2 + 3 + 6;   // STR, BX, tail-chain
  const std::vector<ExceptionEvent> expected = {
      {Kind::Entry, exception::kSvcall, resume, svc},
      {Kind::Return, exception::kSvcall, resume, chain},
      {Kind::Entry, exception::kFirstIrq, resume, chain},
      {Kind::Return, exception::kFirstIrq, resume, chain + 3 + 10},  // BX, return
  };
  ASSERT_EQ(core.run(200).kind, StopReason::Kind::TimeLimit);
  EXPECT_EQ(state.r[0], 0x11u);
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(seen[i].kind, expected[i].kind);
    EXPECT_EQ(seen[i].exception, expected[i].exception);
    EXPECT_EQ(seen[i].return_address, expected[i].return_address);
    EXPECT_EQ(seen[i].cycles, expected[i].cycles);
  }
}

}  // namespace
}  // namespace orlix::sim::arm

namespace orlix::sim::arm {
namespace {

TEST_F(ProgramTest, SleepOnExitRunsEveryInterruptOnOneFrame) {
  std::vector<std::uint32_t> entered_from;
  core.set_exception_observer([&](const ExceptionEvent& e) {
    if (e.kind == ExceptionEvent::Kind::Entry) entered_from.push_back(e.return_address);
  });
  load("sleep_on_exit");
  EXPECT_EQ(core.run(5000).kind, StopReason::Kind::TimeLimit);
  EXPECT_EQ(word(kRamBase), 1u);
  EXPECT_NE(state.r[0], 0x55u) << "thread mode never resumed";
  const std::uint32_t sp = word(kRamBase + 4);
  for (int n = 2; n <= 4; ++n) {
    nvic.set_pending(exception::kFirstIrq);
    EXPECT_EQ(core.run(core.cycles() + 5000).kind, StopReason::Kind::TimeLimit);
    EXPECT_EQ(word(kRamBase), static_cast<std::uint32_t>(n));
    EXPECT_EQ(word(kRamBase + 4), sp) << "tail-chained on the same frame";
  }
  state.primask = true;  // a wake-up that PRIMASK masks: the thread goes on
  nvic.set_pending(exception::kFirstIrq);
  EXPECT_EQ(core.run(core.cycles() + 5000).kind, StopReason::Kind::TimeLimit);
  EXPECT_EQ(word(kRamBase), 4u);
  EXPECT_EQ(state.r[0], 0x55u);
  EXPECT_EQ(state.ipsr, 0);
  EXPECT_EQ(entered_from, std::vector<std::uint32_t>(4, kProgram + 12)) << "each entry returns to the MOVS";
}

}  // namespace
}  // namespace orlix::sim::arm
