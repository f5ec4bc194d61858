// The 16-bit Thumb encodings, one line each, grouped as the manual groups
// them: shift/add/subtract/move/compare, data processing, special data and
// branch-and-exchange, loads and stores, miscellaneous, load/store multiple,
// conditional branch and supervisor call, unconditional branch.
#include "arm/alu.h"
#include "arm/decoder.h"
#include "arm/execute.h"

namespace orlix::sim::arm {
namespace {

using D = DecodeResult;

// setflags = !InITBlock()
D outside_it(Instruction& i) {
  i.setflags = SetFlags::OutsideIt;
  return D::Ok;
}
// Rdn: the first operand is the destination.
D rdn(Instruction& i) {
  i.n = i.d;
  return outside_it(i);
}
D shift_imm(Instruction& i, unsigned type) {
  const ImmShift s = DecodeImmShift(type, i.imm);
  i.shift_t = static_cast<std::uint8_t>(s.type);
  i.shift_n = s.amount;
  i.imm = 0;
  return outside_it(i);
}
D lsl_imm(Instruction& i) { return shift_imm(i, 0); }
D lsr_imm(Instruction& i) { return shift_imm(i, 1); }
D asr_imm(Instruction& i) { return shift_imm(i, 2); }
template <SRType kType>
D shift_reg(Instruction& i) {
  i.shift_t = static_cast<std::uint8_t>(kType);
  return rdn(i);
}
D mul(Instruction& i) {
  i.m = i.d;
  return outside_it(i);
}
D negate(Instruction& i) {
  i.imm = 0;
  return outside_it(i);
}
// The handler for the destination of ADD (register) T2 and MOV (register) T1.
Handler for_dest(unsigned d, Handler reg, Handler sp, Handler pc) { return d == 15 ? pc : d == 13 ? sp : reg; }

// d = 15 makes ADD/MOV a branch; both operands the PC is UNPREDICTABLE.
D add_high(Instruction& i) {
  i.n = i.d;
  if (i.d == 15 && i.m == 15) return D::Unpredictable;
  i.execute = for_dest(i.d, exec_add_reg_high<Dest::Reg>, exec_add_reg_high<Dest::Sp>, exec_add_reg_high<Dest::Pc>);
  return D::Ok;
}
D mov_high(Instruction& i) {
  i.execute = for_dest(i.d, exec_mov_reg<Dest::Reg>, exec_mov_reg<Dest::Sp>, exec_mov_reg<Dest::Pc>);
  return D::Ok;
}
D cmp_high(Instruction& i) {
  if (i.n < 8 && i.m < 8) return D::Unpredictable;
  if (i.n == 15 || i.m == 15) return D::Unpredictable;
  return D::Ok;
}
D bx(Instruction& i) { return i.m == 15 && (i.encoding & 0x80) ? D::Unpredictable : D::Ok; }
D scale2(Instruction& i) {
  i.imm <<= 1;
  return D::Ok;
}
D scale4(Instruction& i) {
  i.imm <<= 2;
  return D::Ok;
}
D sp_relative(Instruction& i) {
  i.n = 13;
  return scale4(i);
}
D literal(Instruction& i) {
  i.n = 15;
  return scale4(i);
}
D adr(Instruction& i) { return scale4(i); }
D add_sp_t1(Instruction& i) {
  i.n = 13;
  return scale4(i);
}
D sp_sp(Instruction& i) {
  i.d = i.n = 13;
  return scale4(i);
}
D cbz(Instruction& i) {
  i.imm <<= 1;
  return D::Ok;
}
// Register lists: x is the number of registers in the list.
D register_list(Instruction& i) {
  i.x = static_cast<std::uint8_t>(BitCount(i.imm));
  return i.imm == 0 ? D::Unpredictable : D::Ok;
}
// PUSH: M is the LR bit; POP: P is the PC bit.
D push(Instruction& i) {
  i.imm = (i.imm & 0xFF) | ((i.imm & 0x100) << 6);
  return register_list(i);
}
D pop(Instruction& i) {
  i.imm = (i.imm & 0xFF) | ((i.imm & 0x100) << 7);
  i.n = 13;
  i.wback = true;
  return register_list(i);
}
D ldm(Instruction& i) {
  i.wback = !(i.imm & (1u << i.n));
  return register_list(i);
}
D stm(Instruction& i) {
  i.wback = true;
  return register_list(i);
}
D it(Instruction& i) {
  const unsigned firstcond = i.imm >> 4, mask = i.imm & 0xF;
  if (firstcond == 0xF || (firstcond == 0xE && BitCount(mask) != 1)) return D::Unpredictable;
  return D::Ok;
}
D b_cond(Instruction& i) {
  i.imm = SignExtend(i.imm << 1, 9);
  i.execute = conditional_branch(i.cond);
  return D::Ok;
}
D b_always(Instruction& i) {
  i.imm = SignExtend(i.imm << 1, 12);
  return D::Ok;
}

}  // namespace

std::span<const Encoding> t16_encodings() {
  static const Encoding kTable[] = {
      // Shift (immediate), add, subtract, move and compare
      {Op::LSL_imm_T1, "000 00 iiiii mmm ddd", exec_shift_imm<SRType::LSL>, lsl_imm},
      {Op::LSR_imm_T1, "000 01 iiiii mmm ddd", exec_shift_imm<SRType::LSR>, lsr_imm},
      {Op::ASR_imm_T1, "000 10 iiiii mmm ddd", exec_shift_imm<SRType::ASR>, asr_imm},
      {Op::ADD_reg_T1, "000 1100 mmm nnn ddd", exec_add_reg, outside_it},
      {Op::SUB_reg_T1, "000 1101 mmm nnn ddd", exec_sub_reg, outside_it},
      {Op::ADD_imm_T1, "000 1110 iii nnn ddd", exec_add_imm, outside_it},
      {Op::SUB_imm_T1, "000 1111 iii nnn ddd", exec_sub_imm, outside_it},
      {Op::MOV_imm_T1, "001 00 ddd iiiiiiii", exec_mov_imm, outside_it},
      {Op::CMP_imm_T1, "001 01 nnn iiiiiiii", exec_cmp_imm},
      {Op::ADD_imm_T2, "001 10 ddd iiiiiiii", exec_add_imm, rdn},
      {Op::SUB_imm_T2, "001 11 ddd iiiiiiii", exec_sub_imm, rdn},
      // Data processing
      {Op::AND_reg_T1, "010000 0000 mmm ddd", exec_and_reg, rdn},
      {Op::EOR_reg_T1, "010000 0001 mmm ddd", exec_eor_reg, rdn},
      {Op::LSL_reg_T1, "010000 0010 mmm ddd", exec_shift_reg<SRType::LSL>, shift_reg<SRType::LSL>},
      {Op::LSR_reg_T1, "010000 0011 mmm ddd", exec_shift_reg<SRType::LSR>, shift_reg<SRType::LSR>},
      {Op::ASR_reg_T1, "010000 0100 mmm ddd", exec_shift_reg<SRType::ASR>, shift_reg<SRType::ASR>},
      {Op::ADC_reg_T1, "010000 0101 mmm ddd", exec_adc_reg, rdn},
      {Op::SBC_reg_T1, "010000 0110 mmm ddd", exec_sbc_reg, rdn},
      {Op::ROR_reg_T1, "010000 0111 mmm ddd", exec_shift_reg<SRType::ROR>, shift_reg<SRType::ROR>},
      {Op::TST_reg_T1, "010000 1000 mmm nnn", exec_tst_reg},
      {Op::RSB_imm_T1, "010000 1001 nnn ddd", exec_rsb_imm, negate},
      {Op::CMP_reg_T1, "010000 1010 mmm nnn", exec_cmp_reg},
      {Op::CMN_reg_T1, "010000 1011 mmm nnn", exec_cmn_reg},
      {Op::ORR_reg_T1, "010000 1100 mmm ddd", exec_orr_reg, rdn},
      {Op::MUL_T1, "010000 1101 nnn ddd", exec_mul, mul},
      {Op::BIC_reg_T1, "010000 1110 mmm ddd", exec_bic_reg, rdn},
      {Op::MVN_reg_T1, "010000 1111 mmm ddd", exec_mvn_reg, outside_it},
      // Special data processing, branch and exchange
      {Op::ADD_reg_T2, "010001 00 d mmmm ddd", exec_add_reg_high<Dest::Reg>, add_high},
      {Op::CMP_reg_T2, "010001 01 n mmmm nnn", exec_cmp_reg, cmp_high},
      {Op::MOV_reg_T1, "010001 10 d mmmm ddd", exec_mov_reg<Dest::Reg>, mov_high},
      {Op::BX_T1, "010001 11 0 mmmm ---", exec_bx, bx},
      {Op::BLX_reg_T1, "010001 11 1 mmmm ---", exec_blx_reg, bx},
      // Loads and stores
      {Op::LDR_lit_T1, "01001 ttt iiiiiiii", exec_ldr_lit, literal},
      {Op::STR_reg_T1, "0101 000 mmm nnn ttt", exec_str_reg},
      {Op::STRH_reg_T1, "0101 001 mmm nnn ttt", exec_strh_reg},
      {Op::STRB_reg_T1, "0101 010 mmm nnn ttt", exec_strb_reg},
      {Op::LDRSB_reg_T1, "0101 011 mmm nnn ttt", exec_ldrsb_reg},
      {Op::LDR_reg_T1, "0101 100 mmm nnn ttt", exec_ldr_reg},
      {Op::LDRH_reg_T1, "0101 101 mmm nnn ttt", exec_ldrh_reg},
      {Op::LDRB_reg_T1, "0101 110 mmm nnn ttt", exec_ldrb_reg},
      {Op::LDRSH_reg_T1, "0101 111 mmm nnn ttt", exec_ldrsh_reg},
      {Op::STR_imm_T1, "01100 iiiii nnn ttt", exec_str_imm, scale4},
      {Op::LDR_imm_T1, "01101 iiiii nnn ttt", exec_ldr_imm, scale4},
      {Op::STRB_imm_T1, "01110 iiiii nnn ttt", exec_strb_imm},
      {Op::LDRB_imm_T1, "01111 iiiii nnn ttt", exec_ldrb_imm},
      {Op::STRH_imm_T1, "10000 iiiii nnn ttt", exec_strh_imm, scale2},
      {Op::LDRH_imm_T1, "10001 iiiii nnn ttt", exec_ldrh_imm, scale2},
      {Op::STR_imm_T2, "10010 ttt iiiiiiii", exec_str_imm, sp_relative},
      {Op::LDR_imm_T2, "10011 ttt iiiiiiii", exec_ldr_imm, sp_relative},
      // PC- and SP-relative addresses
      {Op::ADR_T1, "10100 ddd iiiiiiii", exec_adr, adr},
      {Op::ADD_sp_imm_T1, "10101 ddd iiiiiiii", exec_add_sp_imm, add_sp_t1},
      // Miscellaneous
      {Op::ADD_sp_imm_T2, "1011 0000 0 iiiiiii", exec_add_sp_imm, sp_sp},
      {Op::SUB_sp_imm_T1, "1011 0000 1 iiiiiii", exec_sub_sp_imm, sp_sp},
      {Op::CBZ_T1, "1011 x 0 i 1 iiiii nnn", exec_cbz, cbz},
      {Op::SXTH_T1, "1011 0010 00 mmm ddd", exec_sxth},
      {Op::SXTB_T1, "1011 0010 01 mmm ddd", exec_sxtb},
      {Op::UXTH_T1, "1011 0010 10 mmm ddd", exec_uxth},
      {Op::UXTB_T1, "1011 0010 11 mmm ddd", exec_uxtb},
      {Op::PUSH_T1, "1011 010 i iiiiiiii", exec_push, push},
      {Op::CPS_T1, "1011 0110 011 x -- ii", exec_cps},
      {Op::REV_T1, "1011 1010 00 mmm ddd", exec_rev},
      {Op::REV16_T1, "1011 1010 01 mmm ddd", exec_rev16},
      {Op::REVSH_T1, "1011 1010 11 mmm ddd", exec_revsh},
      {Op::POP_T1, "1011 110 i iiiiiiii", exec_ldm, pop},
      {Op::BKPT_T1, "1011 1110 iiiiiiii", exec_bkpt},
      {Op::IT_T1, "1011 1111 iiiiiiii", exec_it, it},
      {Op::HINT_T1, "1011 1111 ---- 0000", exec_nop},
      {Op::NOP_T1, "1011 1111 0000 0000", exec_nop},
      {Op::YIELD_T1, "1011 1111 0001 0000", exec_nop},
      {Op::WFE_T1, "1011 1111 0010 0000", exec_wfe},
      {Op::WFI_T1, "1011 1111 0011 0000", exec_wfi},
      {Op::SEV_T1, "1011 1111 0100 0000", exec_sev},
      // Load and store multiple
      {Op::STM_T1, "11000 nnn iiiiiiii", exec_stm, stm},
      {Op::LDM_T1, "11001 nnn iiiiiiii", exec_ldm, ldm},
      // Conditional branch, supervisor call
      {Op::B_T1, "1101 cccc iiiiiiii", exec_b, b_cond},
      {Op::UDF_T1, "1101 1110 iiiiiiii", exec_undefined},
      {Op::SVC_T1, "1101 1111 iiiiiiii", exec_svc},
      // Unconditional branch
      {Op::B_T2, "11100 iiiiiiiiiii", exec_b, b_always},
  };
  return kTable;
}

}  // namespace orlix::sim::arm
