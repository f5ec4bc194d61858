// The 32-bit encodings of branches and miscellaneous control: B, BL, MSR,
// MRS, the hints, the barriers and CLREX, UDF, and the coprocessor space
// (no coprocessor here: NOCP).
#include "arm/alu.h"
#include "arm/decoder.h"
#include "arm/execute.h"

namespace orlix::sim::arm {
namespace {

using D = DecodeResult;

std::uint32_t hw1(const Instruction& i) { return i.encoding >> 16; }
std::uint32_t hw2(const Instruction& i) { return i.encoding & 0xFFFF; }

// B T3: imm32 = SignExtend(S:J2:J1:imm6:imm11:'0'); conditions 111x belong
// to the miscellaneous control lines.
D b_t3(Instruction& i) {
  if (i.cond >= 0xE) return D::Undefined;
  const std::uint32_t s = Bit(hw1(i), 10), j1 = Bit(hw2(i), 13), j2 = Bit(hw2(i), 11);
  i.imm = SignExtend((s << 20) | (j2 << 19) | (j1 << 18) | (Bits(hw1(i), 5, 0) << 12) | (Bits(hw2(i), 10, 0) << 1), 21);
  i.execute = conditional_branch(i.cond);
  return D::Ok;
}

// B T4, BL T1: I1 = NOT(J1 EOR S), I2 = NOT(J2 EOR S);
// imm32 = SignExtend(S:I1:I2:imm10:imm11:'0').
D b_t4(Instruction& i) {
  const std::uint32_t s = Bit(hw1(i), 10), j1 = Bit(hw2(i), 13), j2 = Bit(hw2(i), 11);
  const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
  i.imm = SignExtend((s << 24) | (i1 << 23) | (i2 << 22) | (Bits(hw1(i), 9, 0) << 12) | (Bits(hw2(i), 10, 0) << 1), 25);
  return D::Ok;
}

D msr(Instruction& i) {
  if (BadReg(i.n)) return D::Unpredictable;
  // APSR with mask '00' writes nothing: UNPREDICTABLE; mask<0> needs the DSP extension.
  if ((i.imm >> 3) == 0 && (i.x == 0 || (i.x & 1))) return D::Unpredictable;
  return D::Ok;
}

D mrs(Instruction& i) { return unpredictable_if(BadReg(i.d)); }

}  // namespace

std::span<const Encoding> t32_branch_misc_encodings() {
  static const Encoding kTable[] = {
      // Branches
      {Op::B_T3, "11110 - cccc ------ 10 - 0 - -----------", exec_b, b_t3},
      {Op::B_T4, "11110 - ---------- 10 - 1 - -----------", exec_b, b_t4},
      {Op::BL_T1, "11110 - ---------- 11 - 1 - -----------", exec_bl, b_t4},
      // Special registers
      {Op::MSR_T1, "11110 0 1110 0 - nnnn 10 - 0 xx -- iiiiiiii", exec_msr, msr},
      {Op::MRS_T1, "11110 0 1111 1 - ---- 10 - 0 dddd iiiiiiii", exec_mrs, mrs},
      // Hints
      {Op::HINT_T2, "11110 0 111010 ---- 10 - 0 - 000 --------", exec_nop},
      {Op::NOP_T2, "11110 0 111010 ---- 10 - 0 - 000 00000000", exec_nop},
      {Op::YIELD_T2, "11110 0 111010 ---- 10 - 0 - 000 00000001", exec_nop},
      {Op::WFE_T2, "11110 0 111010 ---- 10 - 0 - 000 00000010", exec_wfe},
      {Op::WFI_T2, "11110 0 111010 ---- 10 - 0 - 000 00000011", exec_wfi},
      {Op::SEV_T2, "11110 0 111010 ---- 10 - 0 - 000 00000100", exec_sev},
      // Miscellaneous control
      {Op::CLREX_T1, "11110 0 111011 ---- 10 - 0 ---- 0010 ----", exec_clrex},
      {Op::DSB_T1, "11110 0 111011 ---- 10 - 0 ---- 0100 ----", exec_nop},
      {Op::DMB_T1, "11110 0 111011 ---- 10 - 0 ---- 0101 ----", exec_nop},
      {Op::ISB_T1, "11110 0 111011 ---- 10 - 0 ---- 0110 ----", exec_isb},
      // Permanently undefined
      {Op::UDF_T2, "11110 111 1111 ---- 1010 ---- ---- ----", exec_undefined},
      // Coprocessor instructions
      {Op::CDP_space_01, "11101 1 -- ---- ---- ---- ---- ---- ----", exec_nocp},
      {Op::CDP_space_11, "11111 1 -- ---- ---- ---- ---- ---- ----", exec_nocp},
  };
  return kTable;
}

}  // namespace orlix::sim::arm
