// The core against short sequences assembled from cases.S: registers and
// flags after each, the stops of faults and breakpoints, and the cycle
// counts of the processor's instruction timing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "asm_cases.h"
#include "arm/core.h"
#include "test_memory.h"

namespace orlix::sim::arm {
namespace {

using testing::kCode;
using testing::kData;
using testing::kDevice;
using testing::TestCore;

const AsmCase& find_case(const std::string& name) {
  for (const AsmCase& c : kAsmCases) {
    if (name == c.name) return c;
  }
  throw std::runtime_error("no case " + name + " in cases.S");
}

// Flags as letters: "NZCVQ" order, only those set.
std::string flags(const CoreState& s) {
  std::string f;
  if (s.n) f += 'N';
  if (s.z) f += 'Z';
  if (s.c) f += 'C';
  if (s.v) f += 'V';
  if (s.q) f += 'Q';
  return f;
}
void set_flags(CoreState& s, const std::string& f) {
  s.n = f.find('N') != std::string::npos;
  s.z = f.find('Z') != std::string::npos;
  s.c = f.find('C') != std::string::npos;
  s.v = f.find('V') != std::string::npos;
  s.q = f.find('Q') != std::string::npos;
}

using Regs = std::vector<std::pair<int, std::uint32_t>>;

struct Fixture : TestCore {
  explicit Fixture(const std::string& name) {
    const AsmCase& c = find_case(name);
    std::vector<std::uint16_t> hw(c.code.begin(), c.code.end());
    std::uint32_t a = kCode;
    for (std::uint16_t h : hw) {
      std::memcpy(&flash[a], &h, 2);
      a += 2;
    }
    end = a;
    core.invalidate_all_code();
  }
};

struct Case {
  const char* name;
  Regs in;
  const char* flags_in;
  Regs out;
  const char* flags_out;  // nullptr: not checked
};

constexpr std::uint32_t kBuf = kData + 0x100;

const Case kCases[] = {
    {"subs_borrow", {}, "", {{0, 0xFFFFFFFF}}, "N"},
    {"adds_overflow", {{0, 0x7FFFFFFF}}, "", {{0, 0x80000000}}, "NV"},
    {"cmp_equal", {{0, 5}, {1, 5}}, "N", {}, "ZC"},
    {"lsls_carry", {{0, 0x80000001}}, "", {{0, 2}}, "C"},
    {"lsrs_32", {{0, 0x80000000}}, "", {{1, 0}}, "ZC"},
    {"asrs_reg_40", {{0, 0x80000000}, {1, 40}}, "", {{0, 0xFFFFFFFF}}, "NC"},
    {"rors_reg_32", {{0, 0x80000001}, {1, 32}}, "", {{0, 0x80000001}}, "NC"},
    {"lsls_reg_0_keeps_carry", {{0, 5}, {1, 0x100}}, "C", {{0, 5}}, "C"},
    {"adcs_carry_in", {{0, 0xFFFFFFFF}, {1, 0}}, "C", {{0, 0}}, "ZC"},
    {"sbcs_no_carry", {{0, 5}, {1, 5}}, "", {{0, 0xFFFFFFFF}}, "N"},
    {"negs_zero", {{0, 0}}, "", {{0, 0}}, "ZC"},
    {"muls", {{0, 0x10000}, {1, 0x10000}}, "C", {{0, 0}}, "ZC"},
    {"mvns_ands_orrs_eors_bics",
     {{0, 0xF0F0F0F0}, {3, 0xFF00FF00}, {4, 0x0F}, {5, 0xFF}, {6, 0xFFFFFFFF}},
     "",
     {{2, 0x0F0F0F0F}, {3, 0xF000F000}, {4, 0xF0F0F0FF}, {5, 0xF0F0F00F}, {6, 0x0F0F0F0F}},
     ""},
    {"tst_cmn", {{0, 0x80000000}, {1, 0x80000000}}, "", {}, "ZCV"},
    {"add_high_registers", {{0, 8}, {8, 0x100}}, "", {{8, 0x108}, {9, kData + 0x1000}, {13, kData + 0x1108}}, ""},
    // MOV and ADD (register) to the SP, the 32-bit SP-relative ADD/SUB and MOV.W: bits 1:0 cleared.
    {"sp_writes_clear_low_bits",
     {{0, kData + 0x803}, {2, 7}, {3, 6}, {6, kData + 0xF03}},
     "",
     {{1, kData + 0x800}, {2, kData + 0x804}, {3, kData + 0x808}, {4, kData + 0x80C}, {5, kData + 0x808},
      {6, kData + 0xF00}},
     ""},
    {"extend_reverse",
     {{0, 0x12348680}},
     "",
     {{1, 0xFFFFFF80}, {2, 0xFFFF8680}, {3, 0x80}, {4, 0x8680}, {5, 0x80863412}, {6, 0x34128086}, {7, 0xFFFF8086}},
     ""},
    {"loads_sign_extend",
     {{0, 0}, {1, kBuf}},
     "",
     {{2, 0xFFFFFF81}, {3, 0xFFFF8281}, {4, 0x81}, {5, 0x8281}, {6, 0x84838281}},
     nullptr},
    {"stores_then_loads", {{0, 0xAABBCCDD}, {1, kBuf}}, "", {{2, 0xAABBCCDD}, {3, 0x8C8BCCDD}, {4, 0x908F8EDD}}, nullptr},
    {"sp_relative", {{0, 0x55}}, "", {{1, 0x55}, {2, kData + 0x1000 - 8}, {13, kData + 0x1000}}, nullptr},
    {"literal_and_adr", {}, "", {{0, 0x12345678}, {1, kCode + 8}}, nullptr},
    {"stm_ldm", {{1, kBuf}, {2, 1}, {3, 2}, {4, 3}}, "", {{1, kBuf + 12}, {5, 1}, {6, 2}, {7, 3}}, nullptr},
    {"ldm_base_in_list", {{1, kBuf}}, "", {{0, 0x84838281}, {1, 0x88878685}}, nullptr},
    {"push_pop", {{0, 10}, {1, 11}, {14, 12}}, "", {{2, 10}, {3, 11}, {4, 12}, {13, kData + 0x1000}}, nullptr},
    {"bl_bx_lr", {}, "", {{0, 1}, {1, 2}, {14, kCode + 5}}, nullptr},
    {"blx_reg", {}, "", {{0, 7}, {14, kCode + 7}}, nullptr},
    {"pop_pc", {}, "", {{1, 0}, {2, 2}}, nullptr},
    {"cbz_cbnz", {{0, 0}, {1, 0}}, "", {{2, 0}, {3, 1}}, nullptr},
    {"b_conditional", {{0, 3}, {3, 1}}, "", {{1, 1}, {2, 0}}, nullptr},
    {"wide_branches", {{0, 0}}, "", {{1, 0}, {2, 0}}, nullptr},
    {"it_then_else", {{0, 0}}, "", {{1, 1}}, nullptr},
    {"it_no_flags_inside", {{0, 0}, {1, 0xFFFFFFFF}, {2, 0}}, "", {{1, 0}, {2, 0xFFFFFFFF}}, "ZC"},
    {"it_four", {{0, 2}}, "", {{1, 0}, {2, 0}, {3, 1}, {4, 1}}, nullptr},
    {"it_flags_change_inside", {{0, 0}, {1, 2}}, "", {{2, 0}}, "C"},
    {"msr_mrs_apsr", {{0, 0xF8000123}}, "", {{1, 0xF8000000}}, "NZCVQ"},
    {"mrs_xpsr_ipsr", {}, "NC", {{1, 0xA0000000}, {2, 0}, {3, 0}}, nullptr},
    {"primask_cps", {}, "", {{0, 1}, {1, 0}, {2, 1}}, nullptr},
    {"basepri_max", {{0, 0x40}, {1, 0x80}, {3, 0x20}}, "", {{2, 0x40}, {4, 0x20}}, nullptr},
    {"process_stack", {{0, kData + 0x800}}, "", {{2, kData + 0x800}, {3, kData + 0x1000}, {4, 2}}, nullptr},
    {"unprivileged_masks", {}, "", {{2, 0}, {3, 1}, {4, 1}}, nullptr},
    {"hints_barriers", {}, "", {}, nullptr},
};

class Instructions : public ::testing::TestWithParam<Case> {};

TEST_P(Instructions, LeaveRegistersAndFlagsAsTheArchitectureSays) {
  const Case& c = GetParam();
  Fixture t(c.name);
  for (std::uint32_t i = 0; i < 16; ++i) t.ram[0x100 + i] = static_cast<std::uint8_t>(0x81 + i);
  for (auto [r, v] : c.in) t.state.r[r] = v;
  set_flags(t.state, c.flags_in);
  const StopReason st = t.run();
  ASSERT_EQ(st.kind, StopReason::Kind::Reached) << "stopped at " << std::hex << st.pc << " cfsr " << st.cfsr;
  for (auto [r, v] : c.out) EXPECT_EQ(t.state.r[r], v) << "r" << r;
  if (c.flags_out) {
    EXPECT_EQ(flags(t.state), c.flags_out);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Instructions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  Regs in;
  StopReason::Kind kind;
  int exception;
  std::uint32_t cfsr;
  std::uint32_t pc;       // where the core stops (the return address a handler would get)
  std::uint32_t address;  // the fault address, where one is recorded
};

const StopCase kStops[] = {
    {"bx_even", {{0, kCode + 0x40}}, StopReason::Kind::Fault, exception::kUsageFault, cfsr::kInvState, kCode + 0x40, 0},
    {"svc", {}, StopReason::Kind::Fault, exception::kSvcall, 0, kCode + 4, 0},
    {"udf", {}, StopReason::Kind::Fault, exception::kUsageFault, cfsr::kUndefInstr, kCode, 0},
    {"coprocessor", {}, StopReason::Kind::Fault, exception::kUsageFault, cfsr::kNoCp, kCode, 0},
    {"ldm_unaligned", {{1, kBuf + 2}}, StopReason::Kind::Fault, exception::kUsageFault, cfsr::kUnaligned, kCode, 0},
    {"store_to_flash", {{1, 0x40}}, StopReason::Kind::Fault, exception::kBusFault, cfsr::kPreciseErr | cfsr::kBfarValid,
     kCode, 0x40},
    {"bkpt", {}, StopReason::Kind::Bkpt, 0, 0, kCode, 0},
};

class Stops : public ::testing::TestWithParam<StopCase> {};

TEST_P(Stops, AreReportedAtTheInstructionWithTheFaultStatus) {
  const StopCase& c = GetParam();
  Fixture t(c.name);
  for (auto [r, v] : c.in) t.state.r[r] = v;
  const std::array<std::uint32_t, 16> before = t.state.r;
  const StopReason st = t.run();
  EXPECT_EQ(st.kind, c.kind);
  EXPECT_EQ(st.exception, c.exception);
  EXPECT_EQ(st.cfsr, c.cfsr);
  EXPECT_EQ(st.pc, c.pc);
  EXPECT_EQ(st.address, c.address);
  for (int r = 0; r < 15; ++r) EXPECT_EQ(t.state.r[r], before[r]) << "r" << r;
}

INSTANTIATE_TEST_SUITE_P(Table, Stops, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Core, UnalignedWordLoadsWorkUntilTheTrapIsEnabled) {
  Fixture t("ldr_unaligned");
  t.state.r[1] = kBuf + 1;
  for (std::uint32_t i = 0; i < 8; ++i) t.ram[0x100 + i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(t.run().kind, StopReason::Kind::Reached);
  EXPECT_EQ(t.state.r[2], 0x04030201u);
  t.state.r[15] = kCode;
  t.core.set_unaligned_trap(true);
  const StopReason st = t.run();
  EXPECT_EQ(st.kind, StopReason::Kind::Fault);
  EXPECT_EQ(st.cfsr, cfsr::kUnaligned);
}

TEST(Core, AccessesOutsideHostMemoryGoThroughThePortWithTheirInstructionsPc) {
  Fixture t("port_access");
  t.state.r[0] = 0x77;
  t.state.r[1] = kDevice;
  t.port.device_value = 0x1234;
  ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
  EXPECT_EQ(t.state.r[2], 0x1234u);
  ASSERT_EQ(t.port.accesses.size(), 2u);
  EXPECT_EQ(t.port.accesses[0].address, kDevice + 4);
  EXPECT_EQ(t.port.accesses[0].pc, kCode);
  EXPECT_EQ(t.port.accesses[0].kind, AccessKind::Normal);
  EXPECT_TRUE(t.port.accesses[0].privileged);
  EXPECT_EQ(t.port.accesses[1].address, kDevice + 8);
  EXPECT_EQ(t.port.accesses[1].pc, kCode + 2);
  EXPECT_EQ(t.port.last_written, 0x77u);
}

TEST(Core, CodeInRamIsDecodedAgainAfterAStoreOverwritesIt) {
  Fixture t("self_modifying");
  const std::uint16_t old_code[] = {0x2001, 0x4770};  // movs r0, #1; bx lr
  std::memcpy(&t.ram[0x200], old_code, 4);
  t.state.r[1] = kData + 0x200;
  ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
  EXPECT_EQ(t.state.r[4], 1u);
  EXPECT_EQ(t.state.r[0], 42u);
}

// A block store (STM, STMDB, STRD) over code in RAM invalidates the records
// of every word it writes, not only the first.
TEST(Core, CodeInRamIsDecodedAgainAfterABlockStoreOverwritesIt) {
  for (const char* name : {"self_modifying_stm", "self_modifying_stmdb", "self_modifying_strd"}) {
    SCOPED_TRACE(name);
    Fixture t(name);
    const std::uint16_t old_code[] = {0xBF00, 0xBF00, 0x2001, 0x4770};  // nop; nop; movs r0, #1; bx lr
    std::memcpy(&t.ram[0x200], old_code, sizeof old_code);
    t.state.r[1] = kData + 0x201;
    ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
    EXPECT_EQ(t.state.r[4], 1u);
    EXPECT_EQ(t.state.r[0], 42u);
  }
}

TEST(Core, BkptCallbackMayContinuePastTheBreakpoint) {
  Fixture t("bkpt");
  std::vector<std::pair<int, std::uint32_t>> seen;
  t.core.set_bkpt_handler([&](std::uint8_t imm, std::uint32_t pc) {
    seen.emplace_back(imm, pc);
    return BkptAction::Continue;
  });
  EXPECT_EQ(t.run().kind, StopReason::Kind::Reached);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 0xAB);
  EXPECT_EQ(seen[0].second, kCode);
}

// Cycle counts at zero wait states, P (pipeline refill) = 2.
struct CycleCase {
  const char* name;
  Regs in;
  Cycles cycles;
};

const CycleCase kCycles[] = {
    {"timing_alu", {}, 3},                       // 1 each
    {"timing_branch", {}, 3 + 1},                // B: 1 + P
    {"timing_branch_not_taken", {{0, 1}}, 1 + 1 + 1},  // B<c> not taken: 1
    {"timing_bl_bx", {}, 3 + 3 + 3},             // BL, BX, B: 1 + P each
    {"timing_loads", {{1, kBuf}}, 2 + 1 + 1},    // LDR 2, pipelined behind a load: 1
    {"timing_dependent_load", {{1, kBuf}}, 2 + 2},  // the address needs the loaded register
    {"timing_stores", {{1, kBuf}}, 2 + 2},       // nothing pipelines behind a store
    {"timing_load_store", {{1, kBuf}}, 2 + 1},   // STR behind LDR pipelines
    {"timing_push_pop", {}, 6 + 5 + 2},          // PUSH/POP: 1 + N
    {"timing_pop_pc", {}, 1 + 1 + 2 + 4},        // POP {pc}: 1 + N + P
    {"timing_ldm_stm", {{1, kBuf}}, 4 + 3},      // STM/LDM: 1 + N
    {"timing_it_skipped", {{0, 0}}, 1 + 1 + 1 + 1},  // an IT instruction failing its condition: 1
    {"timing_special", {}, 1 + 2 + 3 + 1},       // MRS 1, MSR 2, ISB 1 + P, CPS 1
    {"timing_mov_pc", {}, 1 + 3},                // MOV PC: 1 + P
};

class Cycles_ : public ::testing::TestWithParam<CycleCase> {};

TEST_P(Cycles_, FollowTheInstructionTiming) {
  const CycleCase& c = GetParam();
  Fixture t(c.name);
  for (auto [r, v] : c.in) t.state.r[r] = v;
  ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
  EXPECT_EQ(t.core.cycles(), c.cycles);
}

TEST_P(Cycles_, AreOneAnInstructionUnderInstructionTiming) {
  const CycleCase& c = GetParam();
  Fixture t(c.name);
  t.core.set_timing(Timing::Instructions);
  for (auto [r, v] : c.in) t.state.r[r] = v;
  ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
  EXPECT_EQ(t.core.cycles(), t.core.instructions());
}

INSTANTIATE_TEST_SUITE_P(Table, Cycles_, ::testing::ValuesIn(kCycles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orlix::sim::arm
