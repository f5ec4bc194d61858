// The 32-bit data-processing instructions, one instruction a case: the
// registers and flags before, what must change (every other register must
// not), and the cycles the Cortex-M3 takes. Expected values are worked from
// the manual's pseudocode; encodings are the assembler's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "arm/decoder.h"
#include "arm/execute_t32_data.h"
#include "test_memory.h"

namespace orlix::sim::arm {
namespace {

using timing::divide_cycles;
using timing::long_multiply_cycles;

using testing::kCode;
using testing::TestCore;

// APSR flags of a case.
constexpr std::uint8_t N = 16, Z = 8, C = 4, V = 2, Q = 1;

std::uint8_t flags_of(const CoreState& s) {
  return static_cast<std::uint8_t>((s.n ? N : 0) | (s.z ? Z : 0) | (s.c ? C : 0) | (s.v ? V : 0) | (s.q ? Q : 0));
}

void set_flags(CoreState& s, std::uint8_t f) {
  s.n = f & N;
  s.z = f & Z;
  s.c = f & C;
  s.v = f & V;
  s.q = f & Q;
}

using Regs = std::vector<std::pair<unsigned, std::uint32_t>>;

struct Case {
  const char* text;
  std::vector<std::uint16_t> code;
  Regs in;
  std::uint8_t flags_in;
  Regs out;  // registers that change
  std::uint8_t flags_out;
  unsigned cycles;
};

void place(TestCore& t, const std::vector<std::uint16_t>& code) {
  std::uint32_t a = kCode;
  for (std::uint16_t h : code) {
    std::memcpy(&t.flash[a], &h, 2);
    a += 2;
  }
  t.end = a;
  t.core.invalidate_all_code();
}

// Runs one instruction from a state where r0..r12 hold distinct values.
void run_case(const Case& c) {
  SCOPED_TRACE(c.text);
  TestCore t;
  place(t, c.code);
  for (unsigned r = 0; r < 13; ++r) t.state.r[r] = 0xC0DE0000u | r;
  for (const auto& [r, v] : c.in) t.state.r[r] = v;
  set_flags(t.state, c.flags_in);
  auto expected = t.state.r;
  expected[15] = kCode + 4;
  for (const auto& [r, v] : c.out) expected[r] = v;

  const StopReason st = t.run();
  ASSERT_EQ(st.kind, StopReason::Kind::Reached) << "stopped at 0x" << std::hex << st.pc;
  for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(t.state.r[r], expected[r]) << "R" << r;
  EXPECT_EQ(flags_of(t.state), c.flags_out) << "NZCVQ";
  EXPECT_EQ(t.core.cycles(), c.cycles);
}

constexpr std::uint32_t kSp = testing::kData + testing::kDataSize;

TEST(T32Data, ModifiedImmediate) {
  const Case cases[] = {
      {"adds.w r0, r1, #0xFF00FF00", {0xF111, 0x20FF}, {{1, 0x00FF0100}}, 0, {{0, 0}}, Z | C, 1},
      // Rotated constants set C from bit 31; replicated ones leave it.
      {"ands.w r0, r1, #0x80000000", {0xF011, 0x4000}, {{1, 0xFFFFFFFF}}, V, {{0, 0x80000000}}, N | C | V, 1},
      {"ands.w r0, r1, #0x00FF00FF", {0xF011, 0x10FF}, {{1, 0xFF00FF00}}, C, {{0, 0}}, Z | C, 1},
      {"orrs.w r0, r1, #0x4000", {0xF451, 0x4080}, {{1, 0}}, Z | C, {{0, 0x4000}}, 0, 1},
      {"tst.w r1, #0x100", {0xF411, 0x7F80}, {{1, 0x100}}, Z | C, {}, 0, 1},
      {"teq.w r1, #0x80000000", {0xF091, 0x4F00}, {{1, 0x80000000}}, 0, {}, Z | C, 1},
      {"bics.w r0, r1, #0xFF", {0xF031, 0x00FF}, {{1, 0x1FF}}, N | C, {{0, 0x100}}, C, 1},
      {"orn r0, r1, #0xFF", {0xF061, 0x00FF}, {{1, 0}}, N, {{0, 0xFFFFFF00}}, N, 1},
      {"mvns.w r0, #0xFF000000", {0xF07F, 0x407F}, {}, 0, {{0, 0x00FFFFFF}}, C, 1},
      {"mov.w r0, #0xABABABAB", {0xF04F, 0x30AB}, {}, Z, {{0, 0xABABABAB}}, Z, 1},
      {"eor.w r0, r1, #0x00AB00AB", {0xF081, 0x10AB}, {{1, 0x00FF00FF}}, 0, {{0, 0x00540054}}, 0, 1},
      {"adc.w r0, r1, #1", {0xF141, 0x0001}, {{1, 5}}, C, {{0, 7}}, C, 1},
      {"sbcs.w r0, r1, #1", {0xF171, 0x0001}, {{1, 0x80000001}}, 0, {{0, 0x7FFFFFFF}}, C | V, 1},
      {"subs.w r0, r1, #1", {0xF1B1, 0x0001}, {{1, 0}}, 0, {{0, 0xFFFFFFFF}}, N, 1},
      {"cmp.w r1, #0x80000000", {0xF1B1, 0x4F00}, {{1, 0x7FFFFFFF}}, 0, {}, N | V, 1},
      {"cmn.w r1, #1", {0xF111, 0x0F01}, {{1, 0xFFFFFFFF}}, 0, {}, Z | C, 1},
      {"rsbs.w r0, r1, #0", {0xF1D1, 0x0000}, {{1, 1}}, 0, {{0, 0xFFFFFFFF}}, N, 1},
      {"add.w r0, sp, #0x100", {0xF50D, 0x7080}, {}, 0, {{0, kSp + 0x100}}, 0, 1},
      {"sub.w sp, sp, #8", {0xF1AD, 0x0D08}, {}, 0, {{13, kSp - 8}}, 0, 1},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Data, PlainBinaryImmediate) {
  const Case cases[] = {
      {"addw r0, r1, #0xFFF", {0xF601, 0x70FF}, {{1, 1}}, 0, {{0, 0x1000}}, 0, 1},
      {"subw r0, r1, #1", {0xF2A1, 0x0001}, {{1, 0}}, 0, {{0, 0xFFFFFFFF}}, 0, 1},
      {"adr.w r0, . + 20", {0xF20F, 0x0010}, {}, 0, {{0, kCode + 4 + 16}}, 0, 1},
      {"adr.w r0, . - 12", {0xF2AF, 0x0010}, {}, 0, {{0, kCode + 4 - 16}}, 0, 1},
      {"movw r0, #0xABCD", {0xF64A, 0x30CD}, {}, 0, {{0, 0x0000ABCD}}, 0, 1},
      {"movt r0, #0x1234", {0xF2C1, 0x2034}, {{0, 0xFFFF5678}}, 0, {{0, 0x12345678}}, 0, 1},
      // Saturation sets Q, and only Q.
      {"ssat r0, #8, r1", {0xF301, 0x0007}, {{1, 200}}, N | Z, {{0, 127}}, N | Z | Q, 1},
      {"ssat r0, #8, r1, lsl #2", {0xF301, 0x0087}, {{1, 0xFFFFFFF0}}, 0, {{0, 0xFFFFFFC0}}, 0, 1},
      {"ssat r0, #16, r1, asr #31", {0xF321, 0x70CF}, {{1, 0x80000000}}, 0, {{0, 0xFFFFFFFF}}, 0, 1},
      {"ssat r0, #32, r1", {0xF301, 0x001F}, {{1, 0x80000000}}, 0, {{0, 0x80000000}}, 0, 1},
      {"usat r0, #8, r1", {0xF381, 0x0008}, {{1, 0xFFFFFFFB}}, 0, {{0, 0}}, Q, 1},
      {"usat r0, #31, r1", {0xF381, 0x001F}, {{1, 0x7FFFFFFF}}, 0, {{0, 0x7FFFFFFF}}, 0, 1},
      {"usat r0, #0, r1", {0xF381, 0x0000}, {{1, 1}}, 0, {{0, 0}}, Q, 1},
      {"sbfx r0, r1, #4, #8", {0xF341, 0x1007}, {{1, 0x00000F80}}, 0, {{0, 0xFFFFFFF8}}, 0, 1},
      {"ubfx r0, r1, #28, #4", {0xF3C1, 0x7003}, {{1, 0xA0000000}}, 0, {{0, 0xA}}, 0, 1},
      {"bfi r0, r1, #8, #8", {0xF361, 0x200F}, {{0, 0xFFFFFFFF}, {1, 0x312}}, 0, {{0, 0xFFFF12FF}}, 0, 1},
      {"bfc r0, #0, #32", {0xF36F, 0x001F}, {{0, 0x12345678}}, 0, {{0, 0}}, 0, 1},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Data, ShiftedRegister) {
  const Case cases[] = {
      {"adds.w r0, r1, r2, lsl #31", {0xEB11, 0x70C2}, {{1, 0x80000000}, {2, 1}}, 0, {{0, 0}}, Z | C | V, 1},
      // LSR/ASR #32 are encoded as #0; the carry is the last bit out.
      {"ands.w r0, r1, r2, lsr #32", {0xEA11, 0x0012}, {{1, 0xFFFFFFFF}, {2, 0x80000000}}, 0, {{0, 0}}, Z | C, 1},
      {"orrs.w r0, r1, r2, asr #32", {0xEA51, 0x0022}, {{1, 0}, {2, 0x80000000}}, 0, {{0, 0xFFFFFFFF}}, N | C, 1},
      {"eors.w r0, r1, r2, ror #4", {0xEA91, 0x1032}, {{1, 0}, {2, 0xF}}, 0, {{0, 0xF0000000}}, N | C, 1},
      {"movs.w r0, r2, rrx", {0xEA5F, 0x0032}, {{2, 2}}, C, {{0, 0x80000001}}, N, 1},
      {"movs.w r0, r2", {0xEA5F, 0x0002}, {{2, 0}}, N | C, {{0, 0}}, Z | C, 1},
      {"mov.w r0, sp", {0xEA4F, 0x000D}, {}, 0, {{0, kSp}}, 0, 1},
      {"lsls.w r0, r2, #1", {0xEA5F, 0x0042}, {{2, 0x80000000}}, 0, {{0, 0}}, Z | C, 1},
      {"lsrs.w r0, r2, #32", {0xEA5F, 0x0012}, {{2, 0x80000000}}, 0, {{0, 0}}, Z | C, 1},
      {"asrs.w r0, r2, #1", {0xEA5F, 0x0062}, {{2, 0x80000001}}, 0, {{0, 0xC0000000}}, N | C, 1},
      {"ror.w r0, r2, #8", {0xEA4F, 0x2032}, {{2, 0x12345678}}, Z, {{0, 0x78123456}}, Z, 1},
      {"mvns.w r0, r2, lsl #1", {0xEA7F, 0x0042}, {{2, 0x80000000}}, 0, {{0, 0xFFFFFFFF}}, N | C, 1},
      {"bics.w r0, r1, r2", {0xEA31, 0x0002}, {{1, 0xFF}, {2, 0xF}}, C, {{0, 0xF0}}, C, 1},
      {"orn r0, r1, r2, lsl #4", {0xEA61, 0x1002}, {{1, 0}, {2, 0x0FFFFFFF}}, 0, {{0, 0xF}}, 0, 1},
      {"tst.w r1, r2, lsl #1", {0xEA11, 0x0F42}, {{1, 0xFFFFFFFF}, {2, 0x80000000}}, 0, {}, Z | C, 1},
      {"teq.w r1, r2", {0xEA91, 0x0F02}, {{1, 5}, {2, 5}}, 0, {}, Z, 1},
      {"cmp.w r1, r2, lsl #2", {0xEBB1, 0x0F82}, {{1, 8}, {2, 2}}, 0, {}, Z | C, 1},
      {"cmn.w r1, r2", {0xEB11, 0x0F02}, {{1, 0x7FFFFFFF}, {2, 1}}, 0, {}, N | V, 1},
      {"adcs.w r0, r1, r2", {0xEB51, 0x0002}, {{1, 0xFFFFFFFF}, {2, 0}}, C, {{0, 0}}, Z | C, 1},
      {"sbc.w r0, r1, r2", {0xEB61, 0x0002}, {{1, 10}, {2, 3}}, 0, {{0, 6}}, 0, 1},
      {"sub.w r0, r1, r2, asr #1", {0xEBA1, 0x0062}, {{1, 0}, {2, 0xFFFFFFFE}}, 0, {{0, 1}}, 0, 1},
      {"rsb r0, r1, r2, lsl #1", {0xEBC1, 0x0042}, {{1, 5}, {2, 4}}, 0, {{0, 3}}, 0, 1},
      {"add.w r0, sp, r1, lsl #2", {0xEB0D, 0x0081}, {{1, 4}}, 0, {{0, kSp + 16}}, 0, 1},
      {"sub.w sp, sp, r1", {0xEBAD, 0x0D01}, {{1, 0x10}}, 0, {{13, kSp - 16}}, 0, 1},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Data, RegisterShiftsUseTheBottomByteOfRm) {
  const Case cases[] = {
      {"lsls.w r0, r1, r2 (32)", {0xFA11, 0xF002}, {{1, 1}, {2, 32}}, 0, {{0, 0}}, Z | C, 1},
      {"lsls.w r0, r1, r2 (33)", {0xFA11, 0xF002}, {{1, 1}, {2, 33}}, C, {{0, 0}}, Z, 1},
      {"lsls.w r0, r1, r2 (0x100: by 0)", {0xFA11, 0xF002}, {{1, 0x80000001}, {2, 0x100}}, C,
       {{0, 0x80000001}}, N | C, 1},
      {"lsrs.w r0, r1, r2 (32)", {0xFA31, 0xF002}, {{1, 0x80000000}, {2, 32}}, 0, {{0, 0}}, Z | C, 1},
      {"asrs.w r0, r1, r2 (255)", {0xFA51, 0xF002}, {{1, 0x80000000}, {2, 255}}, 0, {{0, 0xFFFFFFFF}}, N | C, 1},
      {"rors.w r0, r1, r2 (32)", {0xFA71, 0xF002}, {{1, 0x80000001}, {2, 32}}, 0, {{0, 0x80000001}}, N | C, 1},
      {"rors.w r0, r1, r2 (36)", {0xFA71, 0xF002}, {{1, 0xF}, {2, 36}}, 0, {{0, 0xF0000000}}, N | C, 1},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Data, ExtendsAndMiscellaneous) {
  const Case cases[] = {
      {"sxth.w r0, r1, ror #8", {0xFA0F, 0xF091}, {{1, 0x12803456}}, 0, {{0, 0xFFFF8034}}, 0, 1},
      {"uxth.w r0, r1, ror #16", {0xFA1F, 0xF0A1}, {{1, 0xABCD1234}}, 0, {{0, 0xABCD}}, 0, 1},
      {"sxtb.w r0, r1, ror #24", {0xFA4F, 0xF0B1}, {{1, 0x80000000}}, 0, {{0, 0xFFFFFF80}}, 0, 1},
      {"uxtb.w r0, r1", {0xFA5F, 0xF081}, {{1, 0x12345678}}, 0, {{0, 0x78}}, 0, 1},
      {"clz r0, r1 (0)", {0xFAB1, 0xF081}, {{1, 0}}, 0, {{0, 32}}, 0, 1},
      {"clz r0, r1", {0xFAB1, 0xF081}, {{1, 0x00010000}}, 0, {{0, 15}}, 0, 1},
      {"rbit r0, r1", {0xFA91, 0xF0A1}, {{1, 0x12345678}}, 0, {{0, 0x1E6A2C48}}, 0, 1},
      {"rev.w r0, r1", {0xFA91, 0xF081}, {{1, 0x12345678}}, 0, {{0, 0x78563412}}, 0, 1},
      {"rev16.w r0, r1", {0xFA91, 0xF091}, {{1, 0x12345678}}, 0, {{0, 0x34127856}}, 0, 1},
      {"revsh.w r0, r1", {0xFA91, 0xF0B1}, {{1, 0x00001280}}, 0, {{0, 0xFFFF8012}}, 0, 1},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Data, MultipliesAndDividesWithTheirCycles) {
  const Case cases[] = {
      {"mul r0, r1, r2", {0xFB01, 0xF002}, {{1, 0xFFFFFFFF}, {2, 0xFFFFFFFF}}, Z, {{0, 1}}, Z, 1},
      {"mla r0, r1, r2, r3", {0xFB01, 0x3002}, {{1, 3}, {2, 4}, {3, 5}}, 0, {{0, 17}}, 0, 2},
      {"mls r0, r1, r2, r3", {0xFB01, 0x3012}, {{1, 3}, {2, 4}, {3, 5}}, 0, {{0, 0xFFFFFFF9}}, 0, 2},
      // Long multiplies end early on operands below 64K in magnitude.
      {"smull r0, r1, r2, r3 (small)", {0xFB82, 0x0103}, {{2, 0xFFFFFFFE}, {3, 3}}, 0,
       {{0, 0xFFFFFFFA}, {1, 0xFFFFFFFF}}, 0, 3},
      {"umull r0, r1, r2, r3 (large)", {0xFBA2, 0x0103}, {{2, 0xFFFFFFFF}, {3, 0xFFFFFFFF}}, 0,
       {{0, 1}, {1, 0xFFFFFFFE}}, 0, 5},
      {"smlal r0, r1, r2, r3", {0xFBC2, 0x0103}, {{0, 1}, {1, 0}, {2, 0x10000}, {3, 0xFFFFFFFF}}, 0,
       {{0, 0xFFFF0001}, {1, 0xFFFFFFFF}}, 0, 6},
      {"umlal r0, r1, r2, r3", {0xFBE2, 0x0103}, {{0, 0xFFFFFFFF}, {1, 0}, {2, 1}, {3, 1}}, 0,
       {{0, 0}, {1, 1}}, 0, 4},
      // Divides round towards zero and end early on short quotients.
      {"sdiv r0, r1, r2 (-7 / 2)", {0xFB91, 0xF0F2}, {{1, 0xFFFFFFF9}, {2, 2}}, 0, {{0, 0xFFFFFFFD}}, 0, 3},
      {"sdiv r0, r1, r2 (INT_MIN / -1)", {0xFB91, 0xF0F2}, {{1, 0x80000000}, {2, 0xFFFFFFFF}}, 0,
       {{0, 0x80000000}}, 0, 12},
      {"udiv r0, r1, r2 (by 0, untrapped)", {0xFBB1, 0xF0F2}, {{1, 100}, {2, 0}}, 0, {{0, 0}}, 0, 2},
      {"udiv r0, r1, r2 (0xFFFFFFFF / 1)", {0xFBB1, 0xF0F2}, {{1, 0xFFFFFFFF}, {2, 1}}, 0, {{0, 0xFFFFFFFF}}, 0, 12},
      {"udiv r0, r1, r2 (3 / 7)", {0xFBB1, 0xF0F2}, {{1, 3}, {2, 7}}, 0, {{0, 0}}, 0, 2},
  };
  for (const Case& c : cases) run_case(c);
}

TEST(T32Data, DivideByZeroTrapsUnderDiv0TrpLeavingTheDestination) {
  TestCore t;
  t.code({0xFBB1, 0xF0F2});  // udiv r0, r1, r2
  t.core.set_divide_by_zero_trap(true);
  t.state.r[0] = 0x1234;
  t.state.r[1] = 100;
  t.state.r[2] = 0;
  const StopReason st = t.run();
  EXPECT_EQ(st.kind, StopReason::Kind::Fault);
  EXPECT_EQ(st.exception, exception::kUsageFault);
  EXPECT_EQ(st.cfsr, cfsr::kDivByZero);
  EXPECT_EQ(st.pc, kCode);
  EXPECT_EQ(t.state.r[0], 0x1234u);
}

TEST(T32Data, DivideCyclesSpanTheRangeTheManualGives) {
  EXPECT_EQ(divide_cycles(0, 5, false), 2u);
  EXPECT_EQ(divide_cycles(5, 5, false), 3u);
  EXPECT_EQ(divide_cycles(0x80000000, 1, false), 12u);
  EXPECT_EQ(divide_cycles(0x80000000, 0xFFFFFFFF, true), 12u);  // magnitudes
  EXPECT_EQ(divide_cycles(0x0000FFFF, 0x100, false), 2u + (10 * 9 + 31) / 32);
  EXPECT_EQ(long_multiply_cycles(0xFFFF, 0xFFFF, false, false), 3u);
  EXPECT_EQ(long_multiply_cycles(0xFFFF0001, 0xFFFF0001, true, false), 3u);  // -65535
  EXPECT_EQ(long_multiply_cycles(0x10000, 0x10000, true, true), 7u);
  EXPECT_EQ(long_multiply_cycles(0x10000, 1, false, true), 5u);
}

// Which line decodes an encoding: the special cases must beat the general
// lines they are carved out of.
TEST(T32Data, SpecialCasesDecodeAsTheirOwnLines) {
  const struct {
    std::uint16_t hw1, hw2;
    const char* name;
  } cases[] = {
      {0xF011, 0x0F01, "TST (immediate) T1"},         {0xF011, 0x0001, "AND (immediate) T1"},
      {0xF04F, 0x30AB, "MOV (immediate) T2"},         {0xF11D, 0x0F01, "CMN (immediate) T1"},
      {0xF50D, 0x7080, "ADD (SP plus immediate) T3"}, {0xF20F, 0x0010, "ADR T3"},
      {0xF2AF, 0x0010, "ADR T2"},                     {0xF36F, 0x001F, "BFC T1"},
      {0xEA5F, 0x0002, "MOV (register) T3"},          {0xEA5F, 0x0042, "LSL (immediate) T2"},
      {0xEA5F, 0x0032, "RRX T1"},                     {0xEA4F, 0x2032, "ROR (immediate) T1"},
      {0xEB0D, 0x0081, "ADD (SP plus register) T3"},  {0xEBB1, 0x0F82, "CMP (register) T3"},
      {0xFB01, 0xF002, "MUL T2"},                     {0xFB01, 0x3002, "MLA T1"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_name(c.hw1, c.hw2), c.name) << std::hex << c.hw1 << c.hw2;
}

// UNDEFINED (the DSP extension's encodings, unallocated opcodes) and
// UNPREDICTABLE encodings both decode to a record that raises UNDEFINSTR.
TEST(T32Data, UndefinedAndUnpredictableEncodingsRaiseUndefinstr) {
  const struct {
    std::uint16_t hw1, hw2;
    const char* what;
  } cases[] = {
      {0xF0A1, 0x0000, "modified immediate, op 0101"},
      {0xF04F, 0x1000, "ThumbExpandImm 00XY00XY with XY = 0"},
      {0xF321, 0x0007, "ssat16"},
      {0xFA41, 0xF082, "sxtab"},
      {0xFA2F, 0xF081, "sxtb16"},
      {0xEAC1, 0x0002, "pkhbt"},
      {0xFA82, 0xF081, "qadd"},
      {0xFAA1, 0xF082, "sel"},
      {0xFB11, 0xF002, "smulbb"},
      {0xFBE2, 0x0163, "umaal"},
      {0xF001, 0x0D01, "and.w sp, r1, #1"},
      {0xEB0F, 0x0001, "add.w r0, pc, r1"},
      {0xFA92, 0xF081, "rev with two different Rm"},
      {0xFB82, 0x0003, "smull with RdLo = RdHi"},
      {0xF361, 0x2004, "bfi with msb < lsb"},
      {0xF341, 0x7007, "sbfx past bit 31"},
      {0xFB01, 0xFF02, "mul pc, r1, r2"},
      {0xEB0D, 0x1D41, "add.w sp, sp, r1, lsl #5"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.hw1, c.hw2).execute, &exec_undefined) << c.what;
}

}  // namespace
}  // namespace orlix::sim::arm
