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
  if (i.d == 15) i.cycles = 1;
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

constexpr std::uint8_t kLoad = 1;  // base; +1 unless pipelined, in the execute function

}  // namespace

std::span<const Encoding> t16_encodings() {
  static const Encoding kTable[] = {
      // Shift (immediate), add, subtract, move and compare
      {"000 00 iiiii mmm ddd", "LSL (immediate) T1", exec_shift_imm<SRType::LSL>, lsl_imm},
      {"000 01 iiiii mmm ddd", "LSR (immediate) T1", exec_shift_imm<SRType::LSR>, lsr_imm},
      {"000 10 iiiii mmm ddd", "ASR (immediate) T1", exec_shift_imm<SRType::ASR>, asr_imm},
      {"000 1100 mmm nnn ddd", "ADD (register) T1", exec_add_reg, outside_it},
      {"000 1101 mmm nnn ddd", "SUB (register) T1", exec_sub_reg, outside_it},
      {"000 1110 iii nnn ddd", "ADD (immediate) T1", exec_add_imm, outside_it},
      {"000 1111 iii nnn ddd", "SUB (immediate) T1", exec_sub_imm, outside_it},
      {"001 00 ddd iiiiiiii", "MOV (immediate) T1", exec_mov_imm, outside_it},
      {"001 01 nnn iiiiiiii", "CMP (immediate) T1", exec_cmp_imm},
      {"001 10 ddd iiiiiiii", "ADD (immediate) T2", exec_add_imm, rdn},
      {"001 11 ddd iiiiiiii", "SUB (immediate) T2", exec_sub_imm, rdn},
      // Data processing
      {"010000 0000 mmm ddd", "AND (register) T1", exec_and_reg, rdn},
      {"010000 0001 mmm ddd", "EOR (register) T1", exec_eor_reg, rdn},
      {"010000 0010 mmm ddd", "LSL (register) T1", exec_shift_reg<SRType::LSL>, shift_reg<SRType::LSL>},
      {"010000 0011 mmm ddd", "LSR (register) T1", exec_shift_reg<SRType::LSR>, shift_reg<SRType::LSR>},
      {"010000 0100 mmm ddd", "ASR (register) T1", exec_shift_reg<SRType::ASR>, shift_reg<SRType::ASR>},
      {"010000 0101 mmm ddd", "ADC (register) T1", exec_adc_reg, rdn},
      {"010000 0110 mmm ddd", "SBC (register) T1", exec_sbc_reg, rdn},
      {"010000 0111 mmm ddd", "ROR (register) T1", exec_shift_reg<SRType::ROR>, shift_reg<SRType::ROR>},
      {"010000 1000 mmm nnn", "TST (register) T1", exec_tst_reg},
      {"010000 1001 nnn ddd", "RSB (immediate) T1", exec_rsb_imm, negate},
      {"010000 1010 mmm nnn", "CMP (register) T1", exec_cmp_reg},
      {"010000 1011 mmm nnn", "CMN (register) T1", exec_cmn_reg},
      {"010000 1100 mmm ddd", "ORR (register) T1", exec_orr_reg, rdn},
      {"010000 1101 nnn ddd", "MUL T1", exec_mul, mul},
      {"010000 1110 mmm ddd", "BIC (register) T1", exec_bic_reg, rdn},
      {"010000 1111 mmm ddd", "MVN (register) T1", exec_mvn_reg, outside_it},
      // Special data processing, branch and exchange
      {"010001 00 d mmmm ddd", "ADD (register) T2", exec_add_reg_high<Dest::Reg>, add_high},
      {"010001 01 n mmmm nnn", "CMP (register) T2", exec_cmp_reg, cmp_high},
      {"010001 10 d mmmm ddd", "MOV (register) T1", exec_mov_reg<Dest::Reg>, mov_high},
      {"010001 11 0 mmmm ---", "BX T1", exec_bx, bx},
      {"010001 11 1 mmmm ---", "BLX (register) T1", exec_blx_reg, bx},
      // Loads and stores
      {"01001 ttt iiiiiiii", "LDR (literal) T1", exec_ldr_lit, literal, kLoad},
      {"0101 000 mmm nnn ttt", "STR (register) T1", exec_str_reg, nullptr, kLoad},
      {"0101 001 mmm nnn ttt", "STRH (register) T1", exec_strh_reg, nullptr, kLoad},
      {"0101 010 mmm nnn ttt", "STRB (register) T1", exec_strb_reg, nullptr, kLoad},
      {"0101 011 mmm nnn ttt", "LDRSB (register) T1", exec_ldrsb_reg, nullptr, kLoad},
      {"0101 100 mmm nnn ttt", "LDR (register) T1", exec_ldr_reg, nullptr, kLoad},
      {"0101 101 mmm nnn ttt", "LDRH (register) T1", exec_ldrh_reg, nullptr, kLoad},
      {"0101 110 mmm nnn ttt", "LDRB (register) T1", exec_ldrb_reg, nullptr, kLoad},
      {"0101 111 mmm nnn ttt", "LDRSH (register) T1", exec_ldrsh_reg, nullptr, kLoad},
      {"01100 iiiii nnn ttt", "STR (immediate) T1", exec_str_imm, scale4, kLoad},
      {"01101 iiiii nnn ttt", "LDR (immediate) T1", exec_ldr_imm, scale4, kLoad},
      {"01110 iiiii nnn ttt", "STRB (immediate) T1", exec_strb_imm, nullptr, kLoad},
      {"01111 iiiii nnn ttt", "LDRB (immediate) T1", exec_ldrb_imm, nullptr, kLoad},
      {"10000 iiiii nnn ttt", "STRH (immediate) T1", exec_strh_imm, scale2, kLoad},
      {"10001 iiiii nnn ttt", "LDRH (immediate) T1", exec_ldrh_imm, scale2, kLoad},
      {"10010 ttt iiiiiiii", "STR (immediate) T2", exec_str_imm, sp_relative, kLoad},
      {"10011 ttt iiiiiiii", "LDR (immediate) T2", exec_ldr_imm, sp_relative, kLoad},
      // PC- and SP-relative addresses
      {"10100 ddd iiiiiiii", "ADR T1", exec_adr, adr},
      {"10101 ddd iiiiiiii", "ADD (SP plus immediate) T1", exec_add_sp_imm, add_sp_t1},
      // Miscellaneous
      {"1011 0000 0 iiiiiii", "ADD (SP plus immediate) T2", exec_add_sp_imm, sp_sp},
      {"1011 0000 1 iiiiiii", "SUB (SP minus immediate) T1", exec_sub_sp_imm, sp_sp},
      {"1011 x 0 i 1 iiiii nnn", "CBZ/CBNZ T1", exec_cbz, cbz},
      {"1011 0010 00 mmm ddd", "SXTH T1", exec_sxth},
      {"1011 0010 01 mmm ddd", "SXTB T1", exec_sxtb},
      {"1011 0010 10 mmm ddd", "UXTH T1", exec_uxth},
      {"1011 0010 11 mmm ddd", "UXTB T1", exec_uxtb},
      {"1011 010 i iiiiiiii", "PUSH T1", exec_push, push},
      {"1011 0110 011 x -- ii", "CPS T1", exec_cps},
      {"1011 1010 00 mmm ddd", "REV T1", exec_rev},
      {"1011 1010 01 mmm ddd", "REV16 T1", exec_rev16},
      {"1011 1010 11 mmm ddd", "REVSH T1", exec_revsh},
      {"1011 110 i iiiiiiii", "POP T1", exec_ldm, pop},
      {"1011 1110 iiiiiiii", "BKPT T1", exec_bkpt},
      {"1011 1111 iiiiiiii", "IT T1", exec_it, it},
      {"1011 1111 ---- 0000", "NOP-compatible hint T1", exec_nop},
      {"1011 1111 0000 0000", "NOP T1", exec_nop},
      {"1011 1111 0001 0000", "YIELD T1", exec_nop},
      {"1011 1111 0010 0000", "WFE T1", exec_wfe},
      {"1011 1111 0011 0000", "WFI T1", exec_wfi},
      {"1011 1111 0100 0000", "SEV T1", exec_sev},
      // Load and store multiple
      {"11000 nnn iiiiiiii", "STM T1", exec_stm, stm},
      {"11001 nnn iiiiiiii", "LDM T1", exec_ldm, ldm},
      // Conditional branch, supervisor call
      {"1101 cccc iiiiiiii", "B T1", exec_b, b_cond},
      {"1101 1110 iiiiiiii", "UDF T1", exec_undefined},
      {"1101 1111 iiiiiiii", "SVC T1", exec_svc},
      // Unconditional branch
      {"11100 iiiiiiiiiii", "B T2", exec_b, b_always},
  };
  return kTable;
}

}  // namespace orlix::sim::arm
