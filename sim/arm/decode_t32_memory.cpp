// The 32-bit load and store encodings of ARMv7-M: load/store multiple;
// load/store dual, exclusive and table branch; store single data item; load
// byte, halfword and word with the memory hints. One line per encoding of
// the manual; the decode functions are its decode pseudocode.
//
// "if Rn == '1111' then SEE (literal)": the literal lines fix Rn = 1111 and
// win over the immediate-offset lines by their extra fixed bits, but not
// over the register-offset and unprivileged lines, which fix more of the
// second halfword; those lines' decode functions turn the record into the
// literal form themselves (see_literal).
//
// CLREX, LDREXD/STREXD (not in ARMv7-M) and SRS/RFE (A and R profiles) have
// no line here: the first is in the branch and control class, the others
// decode as UNDEFINED.
#include "arm/alu.h"
#include "arm/decoder.h"
#include "arm/execute_t32_memory.h"

namespace orlix::sim::arm {
namespace t32 {
namespace {



// [Rn, #+imm12]
void offset_addressing(Instruction& insn) {
  insn.index = true;
  insn.add = true;
  insn.wback = false;
}

// The literal form of a load whose Rn is 1111: imm12 and U from the encoding.
DecodeResult see_literal(Instruction& insn, Op literal_op, Handler literal, bool unpredictable) {
  insn.op = literal_op;
  insn.execute = literal;
  insn.imm = insn.encoding & 0xFFFu;
  insn.add = Bit(insn.encoding, 23);
  insn.index = insn.wback = false;
  insn.n = insn.m = 0;
  insn.shift_n = 0;
  return unpredictable_if(unpredictable);
}

// ---- loads ------------------------------------------------------------------------
// LDR may load the PC (its IT-block rule is checked when it executes); the
// byte and halfword loads with Rt = 1111 are hints, on lines of their own.

// Every immediate form that decodes gets the execute function of its
// addressing mode.
DecodeResult with_immediate_form(Instruction& insn, DecodeResult result) {
  if (result == kOk) insn.execute = immediate_form(insn);
  return result;
}

DecodeResult decode_ldr_imm12(Instruction& insn) {
  offset_addressing(insn);
  return with_immediate_form(insn, kOk);
}

// [Rn, #+/-imm8], [Rn, #+/-imm8]!, [Rn], #+/-imm8
DecodeResult decode_ldr_imm8(Instruction& insn) {
  if (!insn.index && !insn.wback) return kUndefined;
  return with_immediate_form(insn, unpredictable_if(insn.wback && insn.n == insn.t));
}

DecodeResult decode_pop_t3(Instruction& insn) {
  insn.n = 13;
  insn.imm = 4;
  insn.index = false;
  insn.add = true;
  insn.wback = true;
  return unpredictable_if(insn.t == 13);
}

DecodeResult decode_ldr_reg(Instruction& insn) {
  if (insn.n == 15) return see_literal(insn, Op::LDR_lit_T2, exec_ldr_lit, false);
  return unpredictable_if(BadReg(insn.m));
}

DecodeResult decode_ldrt(Instruction& insn) {
  if (insn.n == 15) return see_literal(insn, Op::LDR_lit_T2, exec_ldr_lit, false);
  offset_addressing(insn);
  return unpredictable_if(BadReg(insn.t));
}

DecodeResult decode_ldr_lit(Instruction&) { return kOk; }

// Byte and halfword loads, signed or not: the same rules, their own literal.
DecodeResult decode_narrow_imm12(Instruction& insn) {
  offset_addressing(insn);
  return with_immediate_form(insn, unpredictable_if(insn.t == 13));
}

DecodeResult decode_narrow_imm8(Instruction& insn) {
  if (!insn.index && !insn.wback) return kUndefined;
  return with_immediate_form(insn, unpredictable_if(BadReg(insn.t) || (insn.wback && insn.n == insn.t)));
}

template <Op kLiteralOp, Handler kLiteral>
DecodeResult decode_narrow_t(Instruction& insn) {
  if (insn.n == 15) return see_literal(insn, kLiteralOp, kLiteral, insn.t == 13);
  offset_addressing(insn);
  return unpredictable_if(BadReg(insn.t));
}

template <Op kLiteralOp, Handler kLiteral>
DecodeResult decode_narrow_reg(Instruction& insn) {
  if (insn.n == 15) return see_literal(insn, kLiteralOp, kLiteral, insn.t == 13);
  return unpredictable_if(insn.t == 13 || BadReg(insn.m));
}

DecodeResult decode_narrow_lit(Instruction& insn) { return unpredictable_if(insn.t == 13); }

// PLD, PLI and the unallocated halfword hints; the register forms check Rm
// unless Rn = 1111 makes them literal.
DecodeResult decode_hint(Instruction&) { return kOk; }
DecodeResult decode_hint_reg(Instruction& insn) { return unpredictable_if(insn.n != 15 && BadReg(insn.m)); }

// ---- stores -----------------------------------------------------------------------
// Rn = 1111 is UNDEFINED for every store.

template <bool kWord>
DecodeResult decode_store_imm12(Instruction& insn) {
  if (insn.n == 15) return kUndefined;
  offset_addressing(insn);
  return with_immediate_form(insn, unpredictable_if(kWord ? insn.t == 15 : BadReg(insn.t)));
}

template <bool kWord>
DecodeResult decode_store_imm8(Instruction& insn) {
  if (insn.n == 15 || (!insn.index && !insn.wback)) return kUndefined;
  return with_immediate_form(
      insn, unpredictable_if((kWord ? insn.t == 15 : BadReg(insn.t)) || (insn.wback && insn.n == insn.t)));
}

DecodeResult decode_push_t3(Instruction& insn) {
  insn.n = 13;
  insn.imm = 4;
  insn.index = true;
  insn.add = false;
  insn.wback = true;
  return unpredictable_if(BadReg(insn.t));
}

DecodeResult decode_store_t(Instruction& insn) {
  if (insn.n == 15) return kUndefined;
  offset_addressing(insn);
  return unpredictable_if(BadReg(insn.t));
}

template <bool kWord>
DecodeResult decode_store_reg(Instruction& insn) {
  if (insn.n == 15) return kUndefined;
  return unpredictable_if((kWord ? insn.t == 15 : BadReg(insn.t)) || BadReg(insn.m));
}

// ---- dual, exclusive, table branch ------------------------------------------------
// imm8:'00'. P = 0 with W = 0 is the exclusive and table-branch space, whose
// lines are more specific; what they leave over is UNDEFINED.

DecodeResult decode_strd(Instruction& insn) {
  if (!insn.index && !insn.wback) return kUndefined;
  insn.imm <<= 2;
  return with_immediate_form(insn, unpredictable_if((insn.wback && (insn.n == insn.t || insn.n == insn.t2)) ||
                                                    insn.n == 15 || BadReg(insn.t) || BadReg(insn.t2)));
}

DecodeResult decode_ldrd(Instruction& insn) {
  if (!insn.index && !insn.wback) return kUndefined;
  insn.imm <<= 2;
  return with_immediate_form(insn, unpredictable_if((insn.wback && (insn.n == insn.t || insn.n == insn.t2)) ||
                                                    BadReg(insn.t) || BadReg(insn.t2) || insn.t == insn.t2));
}

DecodeResult decode_ldrd_lit(Instruction& insn) {
  if (!insn.index && !insn.wback) return kUndefined;
  insn.imm <<= 2;
  return unpredictable_if(insn.wback || BadReg(insn.t) || BadReg(insn.t2) || insn.t == insn.t2);
}

DecodeResult decode_ldrex(Instruction& insn) {
  insn.imm <<= 2;
  return unpredictable_if(BadReg(insn.t) || insn.n == 15);
}

DecodeResult decode_strex(Instruction& insn) {
  insn.imm <<= 2;
  return unpredictable_if(BadReg(insn.d) || BadReg(insn.t) || insn.n == 15 || insn.d == insn.n || insn.d == insn.t);
}

DecodeResult decode_tbb(Instruction& insn) { return unpredictable_if(insn.n == 13 || BadReg(insn.m)); }

// ---- multiple ---------------------------------------------------------------------
// registers = P:M:'0':register_list for the loads, '0':M:'0':register_list
// for the stores, and x the number of them. UNPREDICTABLE, so UNDEFINED here: Rn = PC; fewer than two
// registers; both PC and LR loaded; the base in the list with write-back;
// a should-be-zero bit of the list set (SP in any list, PC in a store's),
// which would otherwise silently transfer one register less than written.

constexpr std::uint32_t kSpBit = 1u << 13, kPcBit = 1u << 15;

DecodeResult decode_ldm(Instruction& insn) {
  const std::uint32_t r = insn.imm;
  insn.x = static_cast<std::uint8_t>(BitCount(r));
  return unpredictable_if(insn.n == 15 || (r & kSpBit) || BitCount(r) < 2 || (Bit(r, 15) && Bit(r, 14)) ||
                          (insn.wback && Bit(r, insn.n)));
}

DecodeResult decode_stm(Instruction& insn) {
  const std::uint32_t r = insn.imm;
  insn.x = static_cast<std::uint8_t>(BitCount(r));
  return unpredictable_if(insn.n == 15 || (r & (kSpBit | kPcBit)) || BitCount(r) < 2 ||
                          (insn.wback && Bit(r, insn.n)));
}

DecodeResult decode_pop_t2(Instruction& insn) {
  insn.n = 13;
  insn.wback = true;
  return decode_ldm(insn);
}

DecodeResult decode_push_t2(Instruction& insn) {
  insn.n = 13;
  insn.wback = true;
  return decode_stm(insn);
}

// Field letters (decoder.h): t T n m d registers, i imm, r register list,
// p u w index/add/wback, h shift_n (the LSL amount of a register offset).
const Encoding kTable[] = {
    // Load/store multiple
    {Op::STM_T2, "1110100 01 0 w 0 nnnn rrrrrrrrrrrrrrrr", exec_stm, decode_stm},
    {Op::LDM_T2, "1110100 01 0 w 1 nnnn rrrrrrrrrrrrrrrr", exec_ldm, decode_ldm},
    {Op::POP_T2, "1110100 01 0 1 1 1101 rrrrrrrrrrrrrrrr", exec_ldm, decode_pop_t2},
    {Op::STMDB_T1, "1110100 10 0 w 0 nnnn rrrrrrrrrrrrrrrr", exec_stmdb, decode_stm},
    {Op::PUSH_T2, "1110100 10 0 1 0 1101 rrrrrrrrrrrrrrrr", exec_stmdb, decode_push_t2},
    {Op::LDMDB_T1, "1110100 10 0 w 1 nnnn rrrrrrrrrrrrrrrr", exec_ldmdb, decode_ldm},

    // Load/store dual, exclusive, table branch
    {Op::STREX_T1, "1110100 0 0 1 0 0 nnnn tttt dddd iiiiiiii", exec_strex, decode_strex},
    {Op::LDREX_T1, "1110100 0 0 1 0 1 nnnn tttt ---- iiiiiiii", exec_ldrex, decode_ldrex},
    {Op::STRD_imm_T1, "1110100 p u 1 w 0 nnnn tttt TTTT iiiiiiii", exec_strd_imm, decode_strd},
    {Op::LDRD_imm_T1, "1110100 p u 1 w 1 nnnn tttt TTTT iiiiiiii", exec_ldrd_imm, decode_ldrd},
    {Op::LDRD_lit_T1, "1110100 p u 1 w 1 1111 tttt TTTT iiiiiiii", exec_ldrd_lit, decode_ldrd_lit},
    {Op::STREXB_T1, "1110100 0 1 1 0 0 nnnn tttt ---- 0100 dddd", exec_strexb, decode_strex},
    {Op::STREXH_T1, "1110100 0 1 1 0 0 nnnn tttt ---- 0101 dddd", exec_strexh, decode_strex},
    {Op::TBB_T1, "1110100 0 1 1 0 1 nnnn ---- ---- 0000 mmmm", exec_tbb, decode_tbb},
    {Op::TBH_T1, "1110100 0 1 1 0 1 nnnn ---- ---- 0001 mmmm", exec_tbh, decode_tbb},
    {Op::LDREXB_T1, "1110100 0 1 1 0 1 nnnn tttt ---- 0100 ----", exec_ldrexb, decode_ldrex},
    {Op::LDREXH_T1, "1110100 0 1 1 0 1 nnnn tttt ---- 0101 ----", exec_ldrexh, decode_ldrex},

    // Store single data item
    {Op::STRB_imm_T2, "11111000 1000 nnnn tttt iiiiiiiiiiii", exec_strb_imm, decode_store_imm12<false>},
    {Op::STRB_imm_T3, "11111000 0000 nnnn tttt 1puw iiiiiiii", exec_strb_imm, decode_store_imm8<false>},
    {Op::STRBT_T1, "11111000 0000 nnnn tttt 1110 iiiiiiii", exec_strbt, decode_store_t},
    {Op::STRB_reg_T2, "11111000 0000 nnnn tttt 000000 hh mmmm", exec_strb_reg, decode_store_reg<false>},
    {Op::STRH_imm_T2, "11111000 1010 nnnn tttt iiiiiiiiiiii", exec_strh_imm, decode_store_imm12<false>},
    {Op::STRH_imm_T3, "11111000 0010 nnnn tttt 1puw iiiiiiii", exec_strh_imm, decode_store_imm8<false>},
    {Op::STRHT_T1, "11111000 0010 nnnn tttt 1110 iiiiiiii", exec_strht, decode_store_t},
    {Op::STRH_reg_T2, "11111000 0010 nnnn tttt 000000 hh mmmm", exec_strh_reg, decode_store_reg<false>},
    {Op::STR_imm_T3, "11111000 1100 nnnn tttt iiiiiiiiiiii", exec_str_imm, decode_store_imm12<true>},
    {Op::STR_imm_T4, "11111000 0100 nnnn tttt 1puw iiiiiiii", exec_str_imm, decode_store_imm8<true>},
    {Op::PUSH_T3, "11111000 0100 1101 tttt 1101 00000100", exec_str_imm, decode_push_t3},
    {Op::STRT_T1, "11111000 0100 nnnn tttt 1110 iiiiiiii", exec_strt, decode_store_t},
    {Op::STR_reg_T2, "11111000 0100 nnnn tttt 000000 hh mmmm", exec_str_reg, decode_store_reg<true>},

    // Load byte, memory hints
    {Op::LDRB_imm_T2, "11111000 1001 nnnn tttt iiiiiiiiiiii", exec_ldrb_imm, decode_narrow_imm12},
    {Op::LDRB_imm_T3, "11111000 0001 nnnn tttt 1puw iiiiiiii", exec_ldrb_imm, decode_narrow_imm8},
    {Op::LDRBT_T1, "11111000 0001 nnnn tttt 1110 iiiiiiii", exec_ldrbt, decode_narrow_t<Op::LDRB_lit_T1, exec_ldrb_lit>},
    {Op::LDRB_reg_T2, "11111000 0001 nnnn tttt 000000 hh mmmm", exec_ldrb_reg, decode_narrow_reg<Op::LDRB_lit_T1, exec_ldrb_lit>},
    {Op::LDRB_lit_T1, "11111000 u001 1111 tttt iiiiiiiiiiii", exec_ldrb_lit, decode_narrow_lit},
    {Op::LDRSB_imm_T1, "11111001 1001 nnnn tttt iiiiiiiiiiii", exec_ldrsb_imm, decode_narrow_imm12},
    {Op::LDRSB_imm_T2, "11111001 0001 nnnn tttt 1puw iiiiiiii", exec_ldrsb_imm, decode_narrow_imm8},
    {Op::LDRSBT_T1, "11111001 0001 nnnn tttt 1110 iiiiiiii", exec_ldrsbt, decode_narrow_t<Op::LDRSB_lit_T1, exec_ldrsb_lit>},
    {Op::LDRSB_reg_T2, "11111001 0001 nnnn tttt 000000 hh mmmm", exec_ldrsb_reg, decode_narrow_reg<Op::LDRSB_lit_T1, exec_ldrsb_lit>},
    {Op::LDRSB_lit_T1, "11111001 u001 1111 tttt iiiiiiiiiiii", exec_ldrsb_lit, decode_narrow_lit},
    {Op::PLD_imm_T1, "11111000 1001 nnnn 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::PLD_imm_T2, "11111000 0001 nnnn 1111 1100 iiiiiiii", exec_preload, decode_hint},
    {Op::PLD_lit_T1, "11111000 u001 1111 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::PLD_reg_T1, "11111000 0001 nnnn 1111 000000 hh mmmm", exec_preload, decode_hint_reg},
    {Op::PLI_imm_T1, "11111001 1001 nnnn 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::PLI_imm_T2, "11111001 0001 nnnn 1111 1100 iiiiiiii", exec_preload, decode_hint},
    {Op::PLI_lit_T3, "11111001 u001 1111 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::PLI_reg_T1, "11111001 0001 nnnn 1111 000000 hh mmmm", exec_preload, decode_hint_reg},

    // Load halfword, memory hints
    {Op::LDRH_imm_T2, "11111000 1011 nnnn tttt iiiiiiiiiiii", exec_ldrh_imm, decode_narrow_imm12},
    {Op::LDRH_imm_T3, "11111000 0011 nnnn tttt 1puw iiiiiiii", exec_ldrh_imm, decode_narrow_imm8},
    {Op::LDRHT_T1, "11111000 0011 nnnn tttt 1110 iiiiiiii", exec_ldrht, decode_narrow_t<Op::LDRH_lit_T1, exec_ldrh_lit>},
    {Op::LDRH_reg_T2, "11111000 0011 nnnn tttt 000000 hh mmmm", exec_ldrh_reg, decode_narrow_reg<Op::LDRH_lit_T1, exec_ldrh_lit>},
    {Op::LDRH_lit_T1, "11111000 u011 1111 tttt iiiiiiiiiiii", exec_ldrh_lit, decode_narrow_lit},
    {Op::LDRSH_imm_T1, "11111001 1011 nnnn tttt iiiiiiiiiiii", exec_ldrsh_imm, decode_narrow_imm12},
    {Op::LDRSH_imm_T2, "11111001 0011 nnnn tttt 1puw iiiiiiii", exec_ldrsh_imm, decode_narrow_imm8},
    {Op::LDRSHT_T1, "11111001 0011 nnnn tttt 1110 iiiiiiii", exec_ldrsht, decode_narrow_t<Op::LDRSH_lit_T1, exec_ldrsh_lit>},
    {Op::LDRSH_reg_T2, "11111001 0011 nnnn tttt 000000 hh mmmm", exec_ldrsh_reg, decode_narrow_reg<Op::LDRSH_lit_T1, exec_ldrsh_lit>},
    {Op::LDRSH_lit_T1, "11111001 u011 1111 tttt iiiiiiiiiiii", exec_ldrsh_lit, decode_narrow_lit},
    {Op::MEMHINT_h_imm, "11111000 1011 nnnn 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::MEMHINT_h_imm8, "11111000 0011 nnnn 1111 1100 iiiiiiii", exec_preload, decode_hint},
    {Op::MEMHINT_h_lit, "11111000 u011 1111 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::MEMHINT_h_reg, "11111000 0011 nnnn 1111 000000 hh mmmm", exec_preload, decode_hint_reg},
    {Op::MEMHINT_sh_imm, "11111001 1011 nnnn 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::MEMHINT_sh_imm8, "11111001 0011 nnnn 1111 1100 iiiiiiii", exec_preload, decode_hint},
    {Op::MEMHINT_sh_lit, "11111001 u011 1111 1111 iiiiiiiiiiii", exec_preload, decode_hint},
    {Op::MEMHINT_sh_reg, "11111001 0011 nnnn 1111 000000 hh mmmm", exec_preload, decode_hint_reg},

    // Load word
    {Op::LDR_imm_T3, "11111000 1101 nnnn tttt iiiiiiiiiiii", exec_ldr_imm, decode_ldr_imm12},
    {Op::LDR_imm_T4, "11111000 0101 nnnn tttt 1puw iiiiiiii", exec_ldr_imm, decode_ldr_imm8},
    {Op::POP_T3, "11111000 0101 1101 tttt 1011 00000100", exec_ldr_imm, decode_pop_t3},
    {Op::LDRT_T1, "11111000 0101 nnnn tttt 1110 iiiiiiii", exec_ldrt, decode_ldrt},
    {Op::LDR_reg_T2, "11111000 0101 nnnn tttt 000000 hh mmmm", exec_ldr_reg, decode_ldr_reg},
    {Op::LDR_lit_T2, "11111000 u101 1111 tttt iiiiiiiiiiii", exec_ldr_lit, decode_ldr_lit},
};

}  // namespace
}  // namespace t32

std::span<const Encoding> t32_memory_encodings() { return t32::kTable; }

}  // namespace orlix::sim::arm
