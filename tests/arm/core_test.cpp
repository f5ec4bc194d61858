#include "arm/core.h"

#include <gtest/gtest.h>

#include "test_memory.h"

namespace orlix::sim::arm {
namespace {

using testing::kCode;
using testing::TestCore;

TEST(Core, StepExecutesOneInstructionAndCountsIt) {
  TestCore t;
  t.code({0xBF00, 0xBF00});
  const StopReason st = t.core.step();
  EXPECT_EQ(st.kind, StopReason::Kind::Step);
  EXPECT_EQ(t.state.r[15], kCode + 2);
  EXPECT_EQ(t.core.instructions(), 1u);
  EXPECT_EQ(t.core.cycles(), 1u);
}

TEST(Core, WithoutAnExceptionModelAFaultStopsAtTheFaultingInstruction) {
  TestCore t;
  t.code({0xBF00, 0xDE00});  // NOP; UDF #0
  const StopReason st = t.run();
  EXPECT_EQ(st.kind, StopReason::Kind::Fault);
  EXPECT_EQ(st.exception, exception::kUsageFault);
  EXPECT_EQ(st.cfsr, cfsr::kUndefInstr);
  EXPECT_EQ(st.pc, kCode + 2);
  EXPECT_EQ(t.state.r[15], kCode + 2);
}

}  // namespace
}  // namespace orlix::sim::arm

namespace orlix::sim::arm {
namespace {

// movs r0, #1; str r0, [r1]; ldr r2, [r1]; movs r3, #3; nop
void debug_program(TestCore& t) {
  t.code({0x2001, 0x6008, 0x680A, 0x2303, 0xBF00});
  t.state.r[1] = testing::kData + 0x40;
}

TEST(Debug, ABreakpointStopsBeforeItsInstructionAndTheRunResumesThere) {
  TestCore t;
  debug_program(t);
  t.core.add_breakpoint(kCode + 4);
  StopReason st = t.run();
  EXPECT_EQ(st.kind, StopReason::Kind::Breakpoint);
  EXPECT_EQ(st.pc, kCode + 4);
  EXPECT_EQ(t.state.r[2], 0u) << "the instruction at the breakpoint has not run";
  EXPECT_EQ(t.flash[kCode + 4], 0x0A) << "the code is unchanged";
  st = t.run();
  EXPECT_EQ(st.kind, StopReason::Kind::Reached);
  EXPECT_EQ(t.state.r[3], 3u);
}

TEST(Debug, WatchpointsStopAfterTheAccessWithItsAddressAndKind) {
  struct Case {
    WatchKind kind;
    std::uint32_t pc_after;  // the stop comes after the accessing instruction
    WatchKind seen;
  };
  for (const Case c : {Case{WatchKind::Write, kCode + 4, WatchKind::Write}, Case{WatchKind::Read, kCode + 6, WatchKind::Read},
                       Case{WatchKind::Access, kCode + 4, WatchKind::Write}}) {
    TestCore t;
    debug_program(t);
    t.core.add_watchpoint(testing::kData + 0x42, 1, c.kind);
    const StopReason st = t.run();
    EXPECT_EQ(st.kind, StopReason::Kind::Watchpoint);
    EXPECT_EQ(st.pc, c.pc_after);
    EXPECT_EQ(st.address, testing::kData + 0x40);
    EXPECT_EQ(st.access, c.seen);
    EXPECT_EQ(t.ram_word(testing::kData + 0x40), 1u) << "the access completed";
  }
}

TEST(Debug, StepAndTheInstructionObserverSeeEveryInstructionWithItsCycles) {
  TestCore t;
  debug_program(t);
  std::vector<InstructionEvent> seen;
  t.core.set_instruction_observer([&](const InstructionEvent& e) { seen.push_back(e); });
  for (int n = 0; n < 3; ++n) EXPECT_EQ(t.core.step().kind, StopReason::Kind::Step);
  EXPECT_EQ(t.state.r[15], kCode + 6);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].pc, kCode + 2);
  EXPECT_EQ(seen[1].encoding, 0x6008u);
  EXPECT_EQ(seen[1].cycles_after - seen[1].cycles_before, 2u);  // STR: 2
  EXPECT_EQ(seen[2].cycles_before, seen[1].cycles_after);
}

}  // namespace
}  // namespace orlix::sim::arm

namespace orlix::sim::arm {
namespace {

// One event at `at`; its firing is recorded with the core's count then.
struct OneEvent final : TimePort {
  explicit OneEvent(Cycles at) : at(at) {}
  Cycles advance(Cycles now) override {
    if (now >= at && !fired_at) fired_at = now;
    return fired_at ? kNever : at;
  }
  Cycles at;
  Cycles fired_at = 0;
};

// An interrupt that becomes pending when the event fires; "entering" it
// just moves the PC to `handler`.
struct OneInterrupt final : ExceptionModel {
  OneInterrupt(Core& core, OneEvent& time, std::uint32_t handler) : core(core), time(time), handler(handler) {}
  void raise(int, std::uint32_t, std::optional<std::uint32_t>, std::uint32_t) override {}
  void ExceptionReturn(std::uint32_t) override {}
  bool take_pending() override {
    if (!time.fired_at || taken) return false;
    taken = true;
    core.state().r[15] = handler;
    return true;
  }
  bool wake_pending() override { return time.fired_at && !taken; }
  Core& core;
  OneEvent& time;
  std::uint32_t handler;
  bool taken = false;
};

TEST(Core, WfiSleepsUntilTheEventThatPendsAnInterrupt) {
  TestCore t;
  t.code({0xBF30, 0xBF00, 0xBF00, 0xBF00});  // WFI; NOP...
  OneEvent time(1000);
  OneInterrupt irq(t.core, time, kCode + 4);
  t.core.set_time(&time);
  t.core.set_exception_model(&irq);
  const StopReason st = t.core.run(5000, kCode + 6);
  EXPECT_EQ(st.kind, StopReason::Kind::Reached);
  EXPECT_TRUE(irq.taken);
  EXPECT_EQ(time.fired_at, 1000u);
  EXPECT_EQ(t.core.instructions(), 2u) << "WFI, then the handler's NOP";
}

// A polling loop on a RAM flag (ldrb r3, [r5]; cmp r3, #0; beq) skipped or
// run: the event fires at the same cycle, after the same instructions.
TEST(Core, LoopSkipJumpsOverPassesWithoutMovingTheEvent) {
  struct Result {
    Cycles fired_at, cycles, skipped;
    std::uint64_t instructions;
  };
  const auto run = [](bool skip) {
    TestCore t;
    t.code({0x782B, 0x2B00, 0xD0FC, 0xBF00});
    t.state.r[5] = testing::kData;
    OneEvent time(100'003);
    OneInterrupt irq(t.core, time, kCode + 6);
    t.core.set_time(&time);
    t.core.set_exception_model(&irq);
    t.core.set_loop_skip(skip);
    EXPECT_EQ(t.core.run(1'000'000, kCode + 8).kind, StopReason::Kind::Reached);
    return Result{time.fired_at, t.core.cycles(), t.core.skipped_cycles(), t.core.instructions()};
  };
  const Result on = run(true), off = run(false);
  EXPECT_GT(on.skipped, 90'000u);
  EXPECT_EQ(off.skipped, 0u);
  EXPECT_EQ(on.fired_at, off.fired_at);
  EXPECT_EQ(on.cycles, off.cycles);
  EXPECT_EQ(on.instructions, off.instructions);
}

// A run whose stop address is a branch to itself stops there when it gets
// there, also when the boundary before it is a slow one (the run's first
// here): the idle wait of the loop skip is not taken at the stop address.
TEST(Core, ARunStopsAtABranchToItselfThatIsItsStopAddress) {
  for (const std::uint32_t start : {kCode, kCode + 2}) {
    TestCore t;
    t.code({0xBF00, 0xE7FE});  // NOP; B .
    t.state.r[15] = start;
    OneEvent time(100'000);
    t.core.set_time(&time);
    const StopReason st = t.core.run(1'000'000, kCode + 2);
    EXPECT_EQ(st.kind, StopReason::Kind::Reached) << "from 0x" << std::hex << start;
    EXPECT_EQ(st.pc, kCode + 2);
    EXPECT_EQ(t.core.cycles(), start == kCode ? 1u : 0u);
    EXPECT_EQ(time.fired_at, 0u) << "no time waited out";
  }
}

}  // namespace
}  // namespace orlix::sim::arm

namespace orlix::sim::arm {
namespace {

using testing::kData;
using testing::kDataSize;

void ram_code(TestCore& t, std::uint32_t at, std::initializer_list<std::uint16_t> halfwords) {
  for (std::uint16_t h : halfwords) {
    std::memcpy(&t.ram[at - kData], &h, 2);
    at += 2;
  }
}

// The record of the instruction after a store is already decoded (the first
// pass) when the store overwrites it (the second): the second pass runs the
// new instruction.
TEST(Core, AStoreIntoTheNextInstructionIsSeenByThatInstruction) {
  TestCore t;
  const std::uint32_t at = kData + 0x100;
  ram_code(t, at, {0x800A, 0x2001, 0xBF00});  // strh r2, [r1]; movs r0, #1; nop
  t.state.r[1] = at + 2;
  for (const auto& [written, r0] : {std::pair{0x2001u, 1u}, std::pair{0x2002u, 2u}}) {
    t.state.r[2] = written;
    t.state.r[15] = at;
    ASSERT_EQ(t.core.run(kNever, at + 4).kind, StopReason::Kind::Reached);
    EXPECT_EQ(t.state.r[0], r0);
  }
}

// Straight-line code that runs off the end of a region fetches the next
// address through the port; there the fetch fails.
TEST(Core, CodeRunningOffTheEndOfARegionFaultsOnTheFetchBeyond) {
  for (const bool wide : {false, true}) {
    TestCore t;
    const std::uint32_t end = kData + kDataSize;
    if (wide) {
      ram_code(t, end - 4, {0xF04F, 0x0005});  // mov.w r0, #5
      t.state.r[15] = end - 4;
    } else {
      ram_code(t, end - 2, {0x2005});  // movs r0, #5
      t.state.r[15] = end - 2;
    }
    const StopReason st = t.core.run(kNever);
    EXPECT_EQ(st.kind, StopReason::Kind::Fault) << wide;
    EXPECT_EQ(st.exception, exception::kBusFault) << wide;
    EXPECT_EQ(st.cfsr, cfsr::kIbusErr) << wide;
    EXPECT_EQ(st.pc, end) << wide;
    EXPECT_EQ(t.state.r[0], 5u) << wide;
    ASSERT_FALSE(t.port.accesses.empty());
    EXPECT_EQ(t.port.accesses.front().kind, AccessKind::Fetch);
    EXPECT_EQ(t.port.accesses.front().address, end);
  }
}

}  // namespace
}  // namespace orlix::sim::arm

namespace orlix::sim::arm {
namespace {

// A loop of several blocks (a branch inside one, a loop back), with code
// memory for one or two of them (about 1 KiB each): a translation that does
// not fit drops every block, and those still running are translated again.
// The results are the interpreter's.
TEST(Translation, FullCodeMemoryDropsEveryBlockAndTheRunGoesOnUnchanged) {
  struct Result {
    std::uint32_t r0, r1, r2;
    Cycles cycles;
    std::uint64_t instructions;
  };
  auto run = [](bool translate, std::size_t code_bytes) {
    TestCore t;
    t.core.set_translation(false);
    t.core.set_translation(translate, code_bytes);
    // movs r0, #0; movs r1, #50; loop: adds r0, #1; cmp r0, #25; bne skip;
    // adds r2, #1; skip: subs r1, #1; bne loop
    t.code({0x2000, 0x2132, 0x3001, 0x2819, 0xD100, 0x3201, 0x3901, 0xD1F9});
    EXPECT_EQ(t.core.run(100'000, t.end).kind, StopReason::Kind::Reached);  // (a few hundred cycles)
    return Result{t.state.r[0], t.state.r[1], t.state.r[2], t.core.cycles(), t.core.instructions()};
  };
  const Result interpreted = run(false, 0);
  EXPECT_EQ(interpreted.r0, 50u);
  EXPECT_EQ(interpreted.r2, 1u);
  for (std::size_t bytes : {std::size_t{1200}, std::size_t{1600}, std::size_t{2400}, std::size_t{1} << 20}) {
    const Result translated = run(true, bytes);
    EXPECT_EQ(translated.r0, interpreted.r0) << bytes;
    EXPECT_EQ(translated.r1, interpreted.r1) << bytes;
    EXPECT_EQ(translated.r2, interpreted.r2) << bytes;
    EXPECT_EQ(translated.cycles, interpreted.cycles) << bytes;
    EXPECT_EQ(translated.instructions, interpreted.instructions) << bytes;
  }
}

}  // namespace
}  // namespace orlix::sim::arm
