// The 32-bit loads and stores: short sequences with the registers and
// memory before, what must change (every other register and RAM byte must
// not), and the cycles the Cortex-M3 takes; then the faults, with the
// stacked PC and what the faulting instruction must leave alone. Expected
// values are worked from the manual's pseudocode; encodings are the
// assembler's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "arm/decoder.h"
#include "arm/execute_t32_memory.h"
#include "test_memory.h"

namespace orlix::sim::arm {
namespace {

using testing::kCode;
using testing::kData;
using testing::kDataSize;
using testing::TestCore;

constexpr std::uint32_t kSp = kData + kDataSize;
constexpr std::uint32_t B = kData + 0x100;  // the base most cases address from

using Regs = std::vector<std::pair<unsigned, std::uint32_t>>;
struct Word {
  std::uint32_t address, value;
};
using Words = std::vector<Word>;

// A word into flash or RAM, behind the core's back.
void poke(TestCore& t, std::uint32_t address, std::uint32_t value) {
  std::uint8_t* p = address >= kData ? &t.ram[address - kData] : &t.flash[address];
  std::memcpy(p, &value, 4);
}

void place(TestCore& t, const std::vector<std::uint16_t>& code) {
  std::uint32_t a = kCode;
  for (std::uint16_t h : code) {
    std::memcpy(&t.flash[a], &h, 2);
    a += 2;
  }
  t.end = a;
}

// r0..r12 distinct, then the case's registers and memory.
void set_up(TestCore& t, const std::vector<std::uint16_t>& code, const Regs& in, const Words& mem) {
  place(t, code);
  for (unsigned r = 0; r < 13; ++r) t.state.r[r] = 0xC0DE0000u | r;
  for (const auto& [r, v] : in) t.state.r[r] = v;
  for (const Word& w : mem) poke(t, w.address, w.value);
  t.core.invalidate_all_code();
}

struct Case {
  const char* text;
  std::vector<std::uint16_t> code;
  Regs in;
  Words mem_in;
  Regs out;        // registers that change (R15: where the run ends)
  Words mem_out;   // RAM words that change
  unsigned cycles;
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.text);
  TestCore t;
  set_up(t, c.code, c.in, c.mem_in);
  auto regs = t.state.r;
  regs[15] = t.end;
  for (const auto& [r, v] : c.out) regs[r] = v;
  if (regs[15] != t.end) t.end = regs[15];
  std::vector<std::uint8_t> ram = t.ram;
  for (const Word& w : c.mem_out) std::memcpy(&ram[w.address - kData], &w.value, 4);

  const StopReason st = t.run();
  ASSERT_EQ(st.kind, StopReason::Kind::Reached) << "stopped at 0x" << std::hex << st.pc;
  for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(t.state.r[r], regs[r]) << "R" << r;
  for (std::uint32_t a = 0; a < kDataSize; a += 4) {
    std::uint32_t got, want;
    std::memcpy(&got, &t.ram[a], 4);
    std::memcpy(&want, &ram[a], 4);
    EXPECT_EQ(got, want) << "RAM word at 0x" << std::hex << kData + a;
  }
  EXPECT_EQ(t.core.cycles(), c.cycles);
}

TEST(T32Memory, SingleLoadsAndStores) {
  const Case cases[] = {
      {"ldr.w r0, [r1, #4]", {0xF8D1, 0x0004}, {{1, B}}, {{B + 4, 0x11223344}}, {{0, 0x11223344}}, {}, 2},
      {"ldr r0, [r1, #-4]!", {0xF851, 0x0D04}, {{1, B}}, {{B - 4, 0xAABBCCDD}}, {{0, 0xAABBCCDD}, {1, B - 4}}, {}, 2},
      {"ldr r0, [r1], #8", {0xF851, 0x0B08}, {{1, B}}, {{B, 0x55}}, {{0, 0x55}, {1, B + 8}}, {}, 2},
      {"ldrh.w r0, [r1, #2]", {0xF8B1, 0x0002}, {{1, B}}, {{B, 0x87654321}}, {{0, 0x8765}}, {}, 2},
      {"ldrsh.w r0, [r1, #2]", {0xF9B1, 0x0002}, {{1, B}}, {{B, 0x87654321}}, {{0, 0xFFFF8765}}, {}, 2},
      {"ldrb.w r0, [r1, #3]", {0xF891, 0x0003}, {{1, B}}, {{B, 0x87654321}}, {{0, 0x87}}, {}, 2},
      {"ldrsb.w r0, [r1, #3]", {0xF991, 0x0003}, {{1, B}}, {{B, 0x87654321}}, {{0, 0xFFFFFF87}}, {}, 2},
      {"ldr.w r0, [r1, r2, lsl #2]", {0xF851, 0x0022}, {{1, B}, {2, 3}}, {{B + 12, 0xCAFEF00D}}, {{0, 0xCAFEF00D}}, {}, 2},
      {"ldrsb.w r0, [r1, r2]", {0xF911, 0x0002}, {{1, B}, {2, 1}}, {{B, 0x8000}}, {{0, 0xFFFFFF80}}, {}, 2},
      {"ldr.w r0, [pc, #8]", {0xF8DF, 0x0008}, {}, {{kCode + 12, 0x600DF00D}}, {{0, 0x600DF00D}}, {}, 2},
      // The literal's base is Align(PC, 4) and U = 0 subtracts: the
      // instruction's own second halfword.
      {"ldrsh.w r0, [pc, #-2]", {0xF93F, 0x0002}, {}, {}, {{0, 2}}, {}, 2},
      // Rn = 1111 in the register-offset form is the literal form, [PC, #-0x10].
      {"ldrb.w r0, [pc, #-16] (register-form encoding)", {0xF81F, 0x0010}, {}, {{kCode - 12, 0xA5}}, {{0, 0xA5}}, {}, 2},
      {"str.w r0, [r1, #0xFFF]", {0xF8C1, 0x0FFF}, {{0, 0x12345678}, {1, B - 0xFFF}}, {}, {}, {{B, 0x12345678}}, 2},
      {"strh.w r0, [r1, r2, lsl #1]", {0xF821, 0x0012}, {{0, 0xFFFFABCD}, {1, B}, {2, 1}}, {}, {}, {{B, 0xABCD0000}}, 2},
      {"strb r0, [r1, #-1]!", {0xF801, 0x0D01}, {{0, 0x1FF}, {1, B + 4}}, {}, {{1, B + 3}}, {{B, 0xFF000000}}, 2},
      // Outside host memory the same forms go through the port, and still write back.
      {"ldrb r0, [r1], #1 (through the port)", {0xF811, 0x0B01}, {{0, 5}, {1, testing::kDevice}}, {},
       {{0, 0}, {1, testing::kDevice + 1}}, {}, 2},
      {"push.w {r0}", {0xF84D, 0x0D04}, {{0, 0x77}}, {}, {{13, kSp - 4}}, {{kSp - 4, 0x77}}, 2},
      {"pop.w {r0}", {0xF85D, 0x0B04}, {{13, kSp - 4}}, {{kSp - 4, 0x99}}, {{0, 0x99}, {13, kSp}}, {}, 2},
      {"ldr.w pc, [r1]", {0xF8D1, 0xF000}, {{1, B}}, {{B, 0x201}}, {{15, 0x200}}, {}, 4},
      {"pld [r1, #4]", {0xF891, 0xF004}, {{1, 0x50000000}}, {}, {}, {}, 1},
      {"pli [r1, #4]", {0xF991, 0xF004}, {{1, 0x50000000}}, {}, {}, {}, 1},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Memory, LoadsPipelineAfterALoadTheyDoNotDependOn) {
  const Case cases[] = {
      {"ldr.w r0, [r1]; ldr.w r2, [r1, #4]", {0xF8D1, 0x0000, 0xF8D1, 0x2004}, {{1, B}}, {{B, 5}, {B + 4, 6}},
       {{0, 5}, {2, 6}}, {}, 3},
      {"ldr.w r0, [r1]; ldr.w r2, [r0] (address from the load)", {0xF8D1, 0x0000, 0xF8D0, 0x2000}, {{1, B}},
       {{B, B + 8}, {B + 8, 9}}, {{0, B + 8}, {2, 9}}, {}, 4},
      {"ldr.w r0, [r1]; str.w r0, [r1, #4]", {0xF8D1, 0x0000, 0xF8C1, 0x0004}, {{1, B}}, {{B, 0x44}},
       {{0, 0x44}}, {{B + 4, 0x44}}, 3},
      {"str.w r0, [r1]; ldr.w r2, [r1] (nothing after a store)", {0xF8C1, 0x0000, 0xF8D1, 0x2000},
       {{0, 0x33}, {1, B}}, {}, {{2, 0x33}}, {{B, 0x33}}, 4},
      {"ldrd r0, r1, [r2]; ldr.w r3, [r2, #8] (nothing after LDRD)", {0xE9D2, 0x0100, 0xF8D2, 0x3008},
       {{2, B}}, {{B, 1}, {B + 4, 2}, {B + 8, 3}}, {{0, 1}, {1, 2}, {3, 3}}, {}, 5},
      // Unaligned: a word at an odd address costs 2 more, a halfword 1.
      {"ldr.w r0, [r1, #1]", {0xF8D1, 0x0001}, {{1, B}}, {{B, 0x44332211}, {B + 4, 0x88776655}},
       {{0, 0x55443322}}, {}, 4},
      {"ldrh.w r0, [r1, #1]", {0xF8B1, 0x0001}, {{1, B}}, {{B, 0x44332211}}, {{0, 0x3322}}, {}, 3},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Memory, DualAndMultiple) {
  const Case cases[] = {
      {"ldrd r0, r1, [r2, #8]", {0xE9D2, 0x0102}, {{2, B}}, {{B + 8, 1}, {B + 12, 2}}, {{0, 1}, {1, 2}}, {}, 3},
      {"ldrd r0, r1, [r2], #-8", {0xE872, 0x0102}, {{2, B}}, {{B, 3}, {B + 4, 4}}, {{0, 3}, {1, 4}, {2, B - 8}}, {}, 3},
      {"ldrd r0, r1, [pc, #8]", {0xE9DF, 0x0102}, {}, {{kCode + 12, 5}, {kCode + 16, 6}}, {{0, 5}, {1, 6}}, {}, 3},
      {"strd r0, r1, [r2, #-8]!", {0xE962, 0x0102}, {{0, 7}, {1, 8}, {2, B}}, {}, {{2, B - 8}},
       {{B - 8, 7}, {B - 4, 8}}, 3},
      {"ldmia.w r0!, {r1, r2}", {0xE8B0, 0x0006}, {{0, B}}, {{B, 10}, {B + 4, 20}}, {{0, B + 8}, {1, 10}, {2, 20}}, {}, 3},
      {"ldmdb r0!, {r1, r2}", {0xE930, 0x0006}, {{0, B + 8}}, {{B, 10}, {B + 4, 20}}, {{0, B}, {1, 10}, {2, 20}}, {}, 3},
      {"stm.w r0, {r1, r2}", {0xE880, 0x0006}, {{0, B}, {1, 1}, {2, 2}}, {}, {}, {{B, 1}, {B + 4, 2}}, 3},
      // The base in the list without write-back: loaded, or stored as it was.
      {"ldm.w r0, {r0, r1}", {0xE890, 0x0003}, {{0, B}}, {{B, 10}, {B + 4, 20}}, {{0, 10}, {1, 20}}, {}, 3},
      {"stm.w r0, {r0, r1}", {0xE880, 0x0003}, {{0, B}, {1, 1}}, {}, {}, {{B, B}, {B + 4, 1}}, 3},
      {"push.w {r1, r2, lr}", {0xE92D, 0x4006}, {{1, 1}, {2, 2}, {14, 0x0E}}, {}, {{13, kSp - 12}},
       {{kSp - 12, 1}, {kSp - 8, 2}, {kSp - 4, 0x0E}}, 4},
      // The PC last, an interworking branch: 1 + N + the refill.
      {"pop.w {r1, r2, pc}", {0xE8BD, 0x8006}, {{13, kSp - 12}}, {{kSp - 12, 1}, {kSp - 8, 2}, {kSp - 4, 0x201}},
       {{1, 1}, {2, 2}, {13, kSp}, {15, 0x200}}, {}, 6},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Memory, TableBranches) {
  const Case cases[] = {
      // The byte table follows the instruction: entry 1 is 3 halfwords on.
      {"tbb [pc, r0]", {0xE8DF, 0xF000, 0x0300}, {{0, 1}}, {}, {{15, kCode + 4 + 6}}, {}, 4},
      {"tbh [r1, r0, lsl #1]", {0xE8D1, 0xF010}, {{0, 1}, {1, B}}, {{B, 0x00100000}}, {{15, kCode + 4 + 0x20}}, {}, 4},
  };
  for (const Case& c : cases) run_case(c);
}

// The Cortex-M3's local monitor holds no address: any store exclusive after
// a load exclusive passes, and one without a load exclusive (or after
// CLREX) fails and stores nothing.
TEST(T32Memory, ExclusivesAndTheLocalMonitor) {
  const Case cases[] = {
      {"ldrex r0, [r1]; strex r2, r3, [r1]", {0xE851, 0x0F00, 0xE841, 0x3200}, {{1, B}, {3, 0x20}}, {{B, 0x10}},
       {{0, 0x10}, {2, 0}}, {{B, 0x20}}, 3},
      {"strex r2, r3, [r1] (monitor open)", {0xE841, 0x3200}, {{1, B}, {3, 0x20}}, {{B, 0x10}}, {{2, 1}}, {}, 2},
      {"ldrex r0, [r1]; clrex; strex r2, r3, [r1]", {0xE851, 0x0F00, 0xF3BF, 0x8F2F, 0xE841, 0x3200},
       {{1, B}, {3, 0x20}}, {{B, 0x10}}, {{0, 0x10}, {2, 1}}, {}, 5},
      {"ldrex r0, [r1]; strex r2, r3, [r4] (another address)", {0xE851, 0x0F00, 0xE844, 0x3200},
       {{1, B}, {3, 0x20}, {4, B + 8}}, {{B, 0x10}}, {{0, 0x10}, {2, 0}}, {{B + 8, 0x20}}, 3},
      {"ldrexb r0, [r1]; strexb r2, r3, [r1]", {0xE8D1, 0x0F4F, 0xE8C1, 0x3F42}, {{1, B}, {3, 0xABCD}}, {{B, 0x1234}},
       {{0, 0x34}, {2, 0}}, {{B, 0x12CD}}, 3},
      {"ldrexh r0, [r1]; strexh r2, r3, [r1]", {0xE8D1, 0x0F5F, 0xE8C1, 0x3F52}, {{1, B}, {3, 0xABCD}},
       {{B, 0x12345678}}, {{0, 0x5678}, {2, 0}}, {{B, 0x1234ABCD}}, 3},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Memory, UnprivilegedFormsAccessUnprivilegedWhateverTheMode) {
  TestCore t;
  set_up(t, {0xF851, 0x0E04, 0xF841, 0x0E00, 0xF8D1, 0x2004}, {{0, 0x1234}, {1, testing::kDevice}}, {});
  t.port.device_value = 0x5A5A;
  ASSERT_TRUE(t.state.privileged());
  ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
  ASSERT_EQ(t.port.accesses.size(), 3u);
  const Access& ldrt = t.port.accesses[0];
  EXPECT_EQ(ldrt.address, testing::kDevice + 4);
  EXPECT_EQ(ldrt.kind, AccessKind::Unprivileged);
  EXPECT_FALSE(ldrt.privileged);
  const Access& strt = t.port.accesses[1];
  EXPECT_EQ(strt.kind, AccessKind::Unprivileged);
  EXPECT_FALSE(strt.privileged);
  EXPECT_EQ(t.port.last_written, 0x5A5Au);  // strt r0: what ldrt loaded
  EXPECT_TRUE(t.port.accesses[2].privileged);  // ldr.w
  EXPECT_EQ(t.port.accesses[2].pc, kCode + 8);
}

// The narrow unprivileged forms: size, offset, extension, and the access
// made unprivileged, against a device that answers with more bits set than
// the access is wide.
TEST(T32Memory, NarrowUnprivilegedForms) {
  const struct {
    const char* text;
    std::uint16_t hw1, hw2;
    std::uint32_t offset;
    std::uint8_t size;
    bool store;
    std::uint32_t r0;  // loaded, or stored
  } cases[] = {
      {"ldrbt r0, [r1, #1]", 0xF811, 0x0E01, 1, 1, false, 0x80},
      {"ldrsbt r0, [r1, #1]", 0xF911, 0x0E01, 1, 1, false, 0xFFFFFF80},
      {"ldrht r0, [r1, #2]", 0xF831, 0x0E02, 2, 2, false, 0x8080},
      {"ldrsht r0, [r1, #2]", 0xF931, 0x0E02, 2, 2, false, 0xFFFF8080},
      {"strbt r0, [r1, #3]", 0xF801, 0x0E03, 3, 1, true, 0x000000CD},
      {"strht r0, [r1, #2]", 0xF821, 0x0E02, 2, 2, true, 0x0000ABCD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TestCore t;
    set_up(t, {c.hw1, c.hw2}, {{0, 0x1234ABCD}, {1, testing::kDevice}}, {});
    t.port.device_value = 0x12348080;
    ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
    ASSERT_EQ(t.port.accesses.size(), 1u);
    const Access& a = t.port.accesses[0];
    EXPECT_EQ(a.address, testing::kDevice + c.offset);
    EXPECT_EQ(a.size, c.size);
    EXPECT_EQ(a.kind, AccessKind::Unprivileged);
    EXPECT_FALSE(a.privileged);
    EXPECT_EQ(c.store ? t.port.last_written : t.state.r[0], c.r0);
  }
}

// `--timing instructions`: one cycle an instruction, whatever its TRM count
// (multiply, divide, LDM, a load to the PC).
TEST(T32Memory, UnderInstructionTimingEachInstructionCostsOne) {
  TestCore t;
  // umull r0, r1, r2, r3; udiv r0, r1, r2; ldm.w r4, {r5, r6}; ldr.w pc, [r7]
  set_up(t, {0xFBA2, 0x0103, 0xFBB1, 0xF0F2, 0xE894, 0x0060, 0xF8D7, 0xF000},
         {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}, {4, B}, {7, B}}, {{B, 0x201}});
  t.core.set_timing(Timing::Instructions);
  t.core.invalidate_all_code();
  t.end = 0x200;
  ASSERT_EQ(t.run().kind, StopReason::Kind::Reached);
  EXPECT_EQ(t.core.cycles(), 4u);
}

struct FaultCase {
  const char* text;
  std::vector<std::uint16_t> code;
  Regs in;
  Words mem_in;
  bool unaligned_trap;
  int exception;
  std::uint32_t cfsr;
  std::uint32_t address;  // BFAR for a bus fault
  std::uint32_t pc;       // the stacked PC
  Words mem_out;          // RAM words a partly done store changed
};

TEST(T32Memory, FaultsArePreciseAndLeaveTheRegisters) {
  constexpr std::uint32_t kBus = cfsr::kPreciseErr | cfsr::kBfarValid;
  constexpr std::uint32_t kEnd = kData + kDataSize;  // the first address past RAM: a bus error
  const FaultCase cases[] = {
      {"ldrd r0, r1, [r2] unaligned", {0xE9D2, 0x0100}, {{2, B + 2}}, {}, false, exception::kUsageFault,
       cfsr::kUnaligned, 0, kCode, {}},
      {"ldm.w r0, {r1, r2} unaligned", {0xE890, 0x0006}, {{0, B + 2}}, {}, false, exception::kUsageFault,
       cfsr::kUnaligned, 0, kCode, {}},
      {"ldrex r0, [r1] unaligned", {0xE851, 0x0F00}, {{1, B + 1}}, {}, false, exception::kUsageFault,
       cfsr::kUnaligned, 0, kCode, {}},
      {"strex r2, r3, [r1] unaligned, the monitor open to it", {0xE841, 0x3200}, {{1, B + 2}}, {}, false,
       exception::kUsageFault, cfsr::kUnaligned, 0, kCode, {}},
      {"ldr.w r0, [r1, #1] under UNALIGN_TRP", {0xF8D1, 0x0001}, {{1, B}}, {}, true, exception::kUsageFault,
       cfsr::kUnaligned, 0, kCode, {}},
      {"ldrh.w r0, [r1, #1] under UNALIGN_TRP", {0xF8B1, 0x0001}, {{1, B}}, {}, true, exception::kUsageFault,
       cfsr::kUnaligned, 0, kCode, {}},
      {"ldr.w r0, [r1] from nothing", {0xF8D1, 0x0000}, {{1, 0x50000000}}, {}, false, exception::kBusFault, kBus,
       0x50000000, kCode, {}},
      {"str.w r0, [r1] to flash", {0xF8C1, 0x0000}, {{1, 0x200}}, {}, false, exception::kBusFault, kBus, 0x200,
       kCode, {}},
      {"ldm.w r0, {r1, r2}: the second word faults", {0xE890, 0x0006}, {{0, kEnd - 4}}, {{kEnd - 4, 1}}, false,
       exception::kBusFault, kBus, kEnd, kCode, {}},
      {"pop.w {r1, r2, pc}: the last word faults", {0xE8BD, 0x8006}, {{13, kEnd - 8}}, {}, false,
       exception::kBusFault, kBus, kEnd, kCode, {}},
      {"ldrd r0, r1, [r2]: the second word faults", {0xE9D2, 0x0100}, {{2, kEnd - 4}}, {}, false,
       exception::kBusFault, kBus, kEnd, kCode, {}},
      {"ldrb r0, [r1], #1 from nothing", {0xF811, 0x0B01}, {{1, 0x50000000}}, {}, false, exception::kBusFault,
       kBus, 0x50000000, kCode, {}},
      {"strb r0, [r1, #-1]! to flash", {0xF801, 0x0D01}, {{1, 0x201}}, {}, false, exception::kBusFault, kBus,
       0x200, kCode, {}},
      {"strd r0, r1, [r2]: the second word faults", {0xE9C2, 0x0100}, {{0, 0x11}, {2, kEnd - 4}}, {}, false,
       exception::kBusFault, kBus, kEnd, kCode, {{kEnd - 4, 0x11}}},
      // A store multiple has stored the words before the one that faults,
      // and writes no base back.
      {"stmia.w r0!, {r1, r2}: the second word faults", {0xE8A0, 0x0006}, {{0, kEnd - 4}, {1, 0x11}}, {}, false,
       exception::kBusFault, kBus, kEnd, kCode, {{kEnd - 4, 0x11}}},
      // A branch inside an IT block but not its last instruction.
      {"itt al; pop.w {r1, pc}", {0xBFE4, 0xE8BD, 0x8002, 0xBF00}, {{13, kEnd - 8}}, {}, false,
       exception::kUsageFault, cfsr::kUndefInstr, 0, kCode + 2, {}},
      // A load to the PC with bit 0 clear branches, and the next instruction
      // faults INVSTATE.
      {"ldr.w pc, [r1] with bit 0 clear", {0xF8D1, 0xF000}, {{1, B}}, {{B, 0x200}}, false, exception::kUsageFault,
       cfsr::kInvState, 0, 0x200, {}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.text);
    TestCore t;
    set_up(t, c.code, c.in, c.mem_in);
    t.core.set_unaligned_trap(c.unaligned_trap);
    t.state.exclusive = true;
    const auto regs = t.state.r;
    const std::vector<std::uint8_t> ram_before = t.ram;
    const StopReason st = t.run();
    ASSERT_EQ(st.kind, StopReason::Kind::Fault);
    EXPECT_EQ(st.exception, c.exception);
    EXPECT_EQ(st.cfsr, c.cfsr);
    if (c.exception == exception::kBusFault) {
      EXPECT_EQ(st.address, c.address);
    }
    EXPECT_EQ(st.pc, c.pc);
    for (unsigned r = 0; r < 15; ++r) EXPECT_EQ(t.state.r[r], regs[r]) << "R" << r;
    std::vector<std::uint8_t> ram = ram_before;
    for (const Word& w : c.mem_out) std::memcpy(&ram[w.address - kData], &w.value, 4);
    EXPECT_TRUE(t.ram == ram) << "RAM changed";
  }
}

TEST(T32Memory, SpecialCasesDecodeAsTheirOwnLines) {
  const struct {
    std::uint16_t hw1, hw2;
    const char* name;
  } cases[] = {
      {0xF84D, 0x0D04, "PUSH T3"},           {0xF85D, 0x0B04, "POP T3"},
      {0xE92D, 0x4006, "PUSH T2"},           {0xE8BD, 0x8006, "POP T2"},
      {0xF8DF, 0x0008, "LDR (literal) T2"},  {0xE9DF, 0x0102, "LDRD (literal) T1"},
      {0xF891, 0xF004, "PLD (immediate) T1"}, {0xF851, 0x0E04, "LDRT T1"},
      {0xE8DF, 0xF000, "TBB T1"},            {0xE8D1, 0x0F4F, "LDREXB T1"},
      {0xF93F, 0x0102, "LDRSH (literal) T1"}, {0xF8B1, 0xF002, "memory hint (halfword, immediate)"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_name(c.hw1, c.hw2), c.name) << std::hex << c.hw1 << c.hw2;
}

// "if Rn == '1111' then SEE (literal)", over every second halfword: a load
// with Rn = PC is its literal form, a hint, or UNDEFINED; never an
// immediate, register or unprivileged form reading R15 as a base.
TEST(T32Memory, EveryLoadWithRnPcIsItsLiteralForm) {
  const struct {
    std::uint16_t hw1;  // U = 0; U = 1 is hw1 | 0x80
    Op op;
    Handler literal;
  } loads[] = {
      {0xF85F, Op::LDR_lit_T2, t32::exec_ldr_lit},    {0xF83F, Op::LDRH_lit_T1, t32::exec_ldrh_lit},
      {0xF93F, Op::LDRSH_lit_T1, t32::exec_ldrsh_lit}, {0xF81F, Op::LDRB_lit_T1, t32::exec_ldrb_lit},
      {0xF91F, Op::LDRSB_lit_T1, t32::exec_ldrsb_lit},
  };
  for (const auto& l : loads) {
    for (std::uint16_t u : {0x00, 0x80}) {
      for (std::uint32_t hw2 = 0; hw2 <= 0xFFFF; ++hw2) {
        const Instruction insn = decode(static_cast<std::uint16_t>(l.hw1 | u), static_cast<std::uint16_t>(hw2));
        const bool ok = insn.execute == l.literal || insn.execute == t32::exec_preload ||
                        insn.execute == &exec_undefined;
        ASSERT_TRUE(ok) << std::hex << (l.hw1 | u) << " " << hw2 << ": " << encoding_name(l.hw1 | u, hw2);
        ASSERT_EQ(insn.op == l.op, insn.execute == l.literal) << std::hex << (l.hw1 | u) << " " << hw2;
        if (insn.execute == l.literal) {
          ASSERT_EQ(insn.imm, hw2 & 0xFFFu) << std::hex << (l.hw1 | u) << " " << hw2;
          ASSERT_EQ(insn.add, u != 0);
        }
      }
    }
  }
}

// Stores have no literal form: Rn = PC is UNDEFINED in every one.
TEST(T32Memory, EveryStoreWithRnPcIsUndefined) {
  for (std::uint16_t hw1 : {0xF88F, 0xF80F, 0xF8AF, 0xF82F, 0xF8CF, 0xF84F}) {
    for (std::uint32_t hw2 = 0; hw2 <= 0xFFFF; ++hw2) {
      ASSERT_EQ(decode(hw1, static_cast<std::uint16_t>(hw2)).execute, &exec_undefined)
          << std::hex << hw1 << " " << hw2 << ": " << encoding_name(hw1, static_cast<std::uint16_t>(hw2));
    }
  }
}

TEST(T32Memory, UndefinedAndUnpredictableEncodingsRaiseUndefinstr) {
  const struct {
    std::uint16_t hw1, hw2;
    const char* what;
  } cases[] = {
      {0xF8CF, 0x0004, "str.w r0, [pc, #4]"},
      {0xE9CF, 0x0102, "strd r0, r1, [pc, #8]"},
      {0xE8B0, 0x0003, "ldm.w r0!, {r0, r1}"},
      {0xE890, 0x0002, "ldm.w r0, {r1}"},
      {0xE89F, 0x0006, "ldm.w pc, {r1, r2}"},
      {0xE8BD, 0xC000, "pop.w {lr, pc}"},
      {0xE8B0, 0x2006, "ldmia.w r0!, {r1, r2, sp}"},
      {0xE92D, 0x8006, "push.w {r1, r2, pc}"},
      {0xE880, 0x2006, "stm.w r0, {r1, r2, sp}"},
      {0xE9D1, 0x0000, "ldrd r0, r0, [r1]"},
      {0xF891, 0xD000, "ldrb.w sp, [r1]"},
      {0xF811, 0xFD01, "ldrb pc, [r1, #1]!"},
      {0xF851, 0x0800, "ldr r0, [r1], with P = 0 and W = 0"},
      {0xE8D1, 0x017F, "ldrexd"},
      {0xE8C1, 0x0171, "strexd"},
      {0xE8DD, 0xF000, "tbb [sp, r0]"},
      {0xE841, 0x2100, "strex r1, r2, [r1]"},
      {0xF951, 0x0000, "ldr with op1 = 1x"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.hw1, c.hw2).execute, &exec_undefined) << c.what;
}

}  // namespace
}  // namespace orlix::sim::arm
