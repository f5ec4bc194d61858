// The 32-bit data-processing encodings of ARMv7-M: modified immediate,
// plain binary immediate, shifted register, register-controlled shifts,
// extends, miscellaneous, multiply and long multiply/divide. One line per
// encoding of the manual; the decode functions are its decode pseudocode.
//
// Not here, because ARMv7-M without the DSP extension has none of them (no
// line matches, so they decode as UNDEFINED): PKHBT/PKHTB, SSAT16/USAT16,
// the extend-and-add forms (SXTAH, UXTAB...), SXTB16/UXTB16, the parallel
// add/subtract group, QADD/QSUB and friends, SEL, the halfword and dual
// multiplies, UMAAL.
#include <bit>

#include "arm/alu.h"
#include "arm/decoder.h"
#include "arm/execute_t32_data.h"

namespace orlix::sim::arm {
namespace t32 {
namespace {

constexpr DecodeResult kOk = DecodeResult::Ok;
constexpr DecodeResult kUnpredictable = DecodeResult::Unpredictable;
constexpr DecodeResult kUndefined = DecodeResult::Undefined;


// ---- modified immediate ---------------------------------------------------------
// imm holds i:imm3:imm8; it becomes imm32, and x records whether the carry
// comes from imm32<31> (the rotated forms).
bool expand_modified_immediate(Instruction& insn) {
  const std::uint32_t imm12 = insn.imm;
  if (ThumbExpandImmUnpredictable(imm12)) return false;
  insn.imm = ThumbExpandImm(imm12);
  insn.x = Bits(imm12, 11, 10) != 0;
  return true;
}

DecodeResult imm_checked(Instruction& insn, bool unpredictable) {
  if (unpredictable || !expand_modified_immediate(insn)) return kUnpredictable;
  return kOk;
}

// AND, EOR (TST, TEQ take d = 15 with S = 1).
DecodeResult decode_and_eor_imm(Instruction& insn) {
  return imm_checked(insn, BadReg(insn.d) || BadReg(insn.n));
}
DecodeResult decode_test_imm(Instruction& insn) { return imm_checked(insn, BadReg(insn.n)); }
DecodeResult decode_bic_adc_sbc_rsb_imm(Instruction& insn) {
  return imm_checked(insn, BadReg(insn.d) || BadReg(insn.n));
}
DecodeResult decode_orr_orn_imm(Instruction& insn) { return imm_checked(insn, BadReg(insn.d) || insn.n == 13); }
DecodeResult decode_mov_mvn_imm(Instruction& insn) { return imm_checked(insn, BadReg(insn.d)); }
// ADD, SUB (T3); n = 13 has its own line, n = 15 is ADR's.
DecodeResult decode_add_sub_imm(Instruction& insn) {
  return imm_checked(insn, BadReg(insn.d) || insn.n == 15);
}
// The SP forms fix Rn = 1101 in the pattern.
DecodeResult decode_add_sub_sp_imm(Instruction& insn) {
  insn.n = 13;
  return imm_checked(insn, insn.d == 15);
}
DecodeResult decode_compare_imm(Instruction& insn) { return imm_checked(insn, insn.n == 15); }

// ---- plain binary immediate -----------------------------------------------------

DecodeResult decode_addw_subw(Instruction& insn) { return unpredictable_if(BadReg(insn.d)); }
DecodeResult decode_addw_subw_sp(Instruction& insn) {
  insn.n = 13;
  return unpredictable_if(insn.d == 15);
}
DecodeResult decode_adr_add(Instruction& insn) {
  insn.add = true;
  return unpredictable_if(BadReg(insn.d));
}
DecodeResult decode_adr_sub(Instruction& insn) {
  insn.add = false;
  return unpredictable_if(BadReg(insn.d));
}

// imm16 = imm4:i:imm3:imm8 (imm4 collected in y).
DecodeResult decode_movw_movt(Instruction& insn) {
  insn.imm |= std::uint32_t{insn.y} << 12;
  insn.y = 0;
  return unpredictable_if(BadReg(insn.d));
}

// SSAT/USAT: shift_t holds sh, shift_n imm3:imm2, imm sat_imm.
// sh = 1 with a zero amount is SSAT16/USAT16, which ARMv7-M does not have.
DecodeResult decode_saturate(Instruction& insn, bool is_signed) {
  if (insn.shift_t == 1 && insn.shift_n == 0) return kUndefined;
  const ImmShift s = DecodeImmShift(insn.shift_t << 1, insn.shift_n);
  insn.shift_t = static_cast<std::uint8_t>(s.type);
  insn.shift_n = s.amount;
  if (is_signed) insn.imm += 1;
  return unpredictable_if(BadReg(insn.d) || BadReg(insn.n));
}
DecodeResult decode_ssat(Instruction& insn) { return decode_saturate(insn, true); }
DecodeResult decode_usat(Instruction& insn) { return decode_saturate(insn, false); }

// SBFX/UBFX: lsbit = imm3:imm2 (in shift_n), widthminus1 = imm5 (in imm).
DecodeResult decode_bitfield_extract(Instruction& insn) {
  insn.x = insn.shift_n;
  insn.y = static_cast<std::uint8_t>(insn.imm);
  insn.shift_n = 0;
  insn.imm = 0;
  return unpredictable_if(BadReg(insn.d) || BadReg(insn.n) || insn.x + insn.y > 31);
}

// BFI/BFC: lsbit = imm3:imm2 (in shift_n), msbit = imm5 (in imm).
DecodeResult decode_bitfield_insert(Instruction& insn) {
  insn.x = insn.shift_n;
  insn.y = static_cast<std::uint8_t>(insn.imm);
  insn.shift_n = 0;
  insn.imm = 0;
  return unpredictable_if(BadReg(insn.d) || insn.n == 13 || insn.y < insn.x);
}

// ---- shifted register -----------------------------------------------------------
// shift_t holds type, shift_n imm3:imm2: DecodeImmShift.
void decode_imm_shift(Instruction& insn) {
  const ImmShift s = DecodeImmShift(insn.shift_t, insn.shift_n);
  insn.shift_t = static_cast<std::uint8_t>(s.type);
  insn.shift_n = s.amount;
}

DecodeResult shifted(Instruction& insn, bool unpredictable) {
  decode_imm_shift(insn);
  return unpredictable_if(unpredictable);
}

DecodeResult decode_and_eor_reg(Instruction& insn) {
  return shifted(insn, BadReg(insn.d) || BadReg(insn.n) || BadReg(insn.m));
}
DecodeResult decode_test_reg(Instruction& insn) { return shifted(insn, BadReg(insn.n) || BadReg(insn.m)); }
DecodeResult decode_bic_adc_sbc_rsb_reg(Instruction& insn) {
  return shifted(insn, BadReg(insn.d) || BadReg(insn.n) || BadReg(insn.m));
}
DecodeResult decode_orr_orn_reg(Instruction& insn) {
  return shifted(insn, BadReg(insn.d) || insn.n == 13 || BadReg(insn.m));
}
DecodeResult decode_mvn_reg(Instruction& insn) { return shifted(insn, BadReg(insn.d) || BadReg(insn.m)); }
// MOV (register) T3 allows SP on one side when it sets no flags.
DecodeResult decode_mov_reg(Instruction& insn) {
  const bool s = insn.setflags == SetFlags::Always;
  if (s) return unpredictable_if(BadReg(insn.d) || BadReg(insn.m));
  return unpredictable_if(insn.d == 15 || insn.m == 15 || (insn.d == 13 && insn.m == 13));
}
// LSL, LSR, ASR, ROR (immediate) and RRX: the line fixes type.
template <unsigned kType>
DecodeResult decode_shift_imm(Instruction& insn) {
  insn.shift_t = kType;
  return shifted(insn, BadReg(insn.d) || BadReg(insn.m));
}
DecodeResult decode_add_sub_reg(Instruction& insn) {
  return shifted(insn, BadReg(insn.d) || insn.n == 15 || BadReg(insn.m));
}
// ADD/SUB (SP plus/minus register): to SP only with LSL #0..3.
DecodeResult decode_add_sub_sp_reg(Instruction& insn) {
  insn.n = 13;
  decode_imm_shift(insn);
  const bool sp_shift_bad = insn.d == 13 && (insn.shift_t != 0 || insn.shift_n > 3);
  return unpredictable_if(sp_shift_bad || insn.d == 15 || BadReg(insn.m));
}
DecodeResult decode_compare_reg(Instruction& insn) { return shifted(insn, insn.n == 15 || BadReg(insn.m)); }

// ---- register shifts, extends, miscellaneous, multiplies --------------------------

DecodeResult decode_dnm(Instruction& insn) {
  return unpredictable_if(BadReg(insn.d) || BadReg(insn.n) || BadReg(insn.m));
}

// shift_n holds rotate; the rotation is rotate:'000'.
DecodeResult decode_extend(Instruction& insn) {
  insn.shift_n = static_cast<std::uint8_t>(insn.shift_n * 8);
  return unpredictable_if(BadReg(insn.d) || BadReg(insn.m));
}

// CLZ, REV, REV16, RBIT, REVSH repeat Rm in the first halfword (collected in n).
DecodeResult decode_misc(Instruction& insn) {
  const bool consistent = insn.n == insn.m;
  insn.n = 0;
  return unpredictable_if(!consistent || BadReg(insn.d) || BadReg(insn.m));
}

DecodeResult decode_mla(Instruction& insn) {
  return unpredictable_if(BadReg(insn.d) || BadReg(insn.n) || BadReg(insn.m) || insn.a == 13);
}
DecodeResult decode_mls(Instruction& insn) {
  return unpredictable_if(BadReg(insn.d) || BadReg(insn.n) || BadReg(insn.m) || BadReg(insn.a));
}
// Long multiplies: RdLo in a, RdHi in d.
DecodeResult decode_long_multiply(Instruction& insn) {
  return unpredictable_if(BadReg(insn.a) || BadReg(insn.d) || BadReg(insn.n) || BadReg(insn.m) ||
                          insn.a == insn.d);
}

// shift_t for the register-controlled shifts and the MOV-with-shift lines.
template <SRType kType>
DecodeResult decode_shift_reg(Instruction& insn) {
  insn.shift_t = static_cast<std::uint8_t>(kType);
  return decode_dnm(insn);
}

// Field letters (decoder.h): d n m a registers, i imm, j y, s setflags,
// k shift_t (type, or sh), h shift_n (imm3:imm2, or rotate).
const Encoding kTable[] = {
    // Data processing (modified immediate)
    {"11110 i 0 0000 s nnnn 0 iii dddd iiiiiiii", "AND (immediate) T1", exec_and_imm, decode_and_eor_imm},
    {"11110 i 0 0000 1 nnnn 0 iii 1111 iiiiiiii", "TST (immediate) T1", exec_tst_imm, decode_test_imm},
    {"11110 i 0 0001 s nnnn 0 iii dddd iiiiiiii", "BIC (immediate) T1", exec_bic_imm, decode_bic_adc_sbc_rsb_imm},
    {"11110 i 0 0010 s nnnn 0 iii dddd iiiiiiii", "ORR (immediate) T1", exec_orr_imm, decode_orr_orn_imm},
    {"11110 i 0 0010 s 1111 0 iii dddd iiiiiiii", "MOV (immediate) T2", exec_mov_imm, decode_mov_mvn_imm},
    {"11110 i 0 0011 s nnnn 0 iii dddd iiiiiiii", "ORN (immediate) T1", exec_orn_imm, decode_orr_orn_imm},
    {"11110 i 0 0011 s 1111 0 iii dddd iiiiiiii", "MVN (immediate) T1", exec_mvn_imm, decode_mov_mvn_imm},
    {"11110 i 0 0100 s nnnn 0 iii dddd iiiiiiii", "EOR (immediate) T1", exec_eor_imm, decode_and_eor_imm},
    {"11110 i 0 0100 1 nnnn 0 iii 1111 iiiiiiii", "TEQ (immediate) T1", exec_teq_imm, decode_test_imm},
    {"11110 i 0 1000 s nnnn 0 iii dddd iiiiiiii", "ADD (immediate) T3", exec_add_imm, decode_add_sub_imm},
    {"11110 i 0 1000 s 1101 0 iii dddd iiiiiiii", "ADD (SP plus immediate) T3", exec_add_sp_imm, decode_add_sub_sp_imm},
    {"11110 i 0 1000 1 nnnn 0 iii 1111 iiiiiiii", "CMN (immediate) T1", exec_cmn_imm, decode_compare_imm},
    {"11110 i 0 1010 s nnnn 0 iii dddd iiiiiiii", "ADC (immediate) T1", exec_adc_imm, decode_bic_adc_sbc_rsb_imm},
    {"11110 i 0 1011 s nnnn 0 iii dddd iiiiiiii", "SBC (immediate) T1", exec_sbc_imm, decode_bic_adc_sbc_rsb_imm},
    {"11110 i 0 1101 s nnnn 0 iii dddd iiiiiiii", "SUB (immediate) T3", exec_sub_imm, decode_add_sub_imm},
    {"11110 i 0 1101 s 1101 0 iii dddd iiiiiiii", "SUB (SP minus immediate) T2", exec_sub_sp_imm, decode_add_sub_sp_imm},
    {"11110 i 0 1101 1 nnnn 0 iii 1111 iiiiiiii", "CMP (immediate) T2", exec_cmp_imm, decode_compare_imm},
    {"11110 i 0 1110 s nnnn 0 iii dddd iiiiiiii", "RSB (immediate) T2", exec_rsb_imm, decode_bic_adc_sbc_rsb_imm},

    // Data processing (plain binary immediate)
    {"11110 i 1 0000 0 nnnn 0 iii dddd iiiiiiii", "ADD (immediate) T4", exec_addw, decode_addw_subw},
    {"11110 i 1 0000 0 1101 0 iii dddd iiiiiiii", "ADD (SP plus immediate) T4", exec_addw_sp, decode_addw_subw_sp},
    {"11110 i 1 0000 0 1111 0 iii dddd iiiiiiii", "ADR T3", exec_adr, decode_adr_add},
    {"11110 i 1 0010 0 jjjj 0 iii dddd iiiiiiii", "MOV (immediate) T3", exec_movw, decode_movw_movt},
    {"11110 i 1 0101 0 nnnn 0 iii dddd iiiiiiii", "SUB (immediate) T4", exec_subw, decode_addw_subw},
    {"11110 i 1 0101 0 1101 0 iii dddd iiiiiiii", "SUB (SP minus immediate) T3", exec_subw_sp, decode_addw_subw_sp},
    {"11110 i 1 0101 0 1111 0 iii dddd iiiiiiii", "ADR T2", exec_adr, decode_adr_sub},
    {"11110 i 1 0110 0 jjjj 0 iii dddd iiiiiiii", "MOVT T1", exec_movt, decode_movw_movt},
    {"11110 - 1 100k 0 nnnn 0 hhh dddd hh - iiiii", "SSAT T1", exec_ssat, decode_ssat},
    {"11110 - 1 1010 0 nnnn 0 hhh dddd hh - iiiii", "SBFX T1", exec_sbfx, decode_bitfield_extract},
    {"11110 - 1 1011 0 nnnn 0 hhh dddd hh - iiiii", "BFI T1", exec_bfi, decode_bitfield_insert},
    {"11110 - 1 1011 0 1111 0 hhh dddd hh - iiiii", "BFC T1", exec_bfc, decode_bitfield_insert},
    {"11110 - 1 110k 0 nnnn 0 hhh dddd hh - iiiii", "USAT T1", exec_usat, decode_usat},
    {"11110 - 1 1110 0 nnnn 0 hhh dddd hh - iiiii", "UBFX T1", exec_ubfx, decode_bitfield_extract},

    // Data processing (shifted register)
    {"1110101 0000 s nnnn - hhh dddd hh kk mmmm", "AND (register) T2", exec_and_reg, decode_and_eor_reg},
    {"1110101 0000 1 nnnn - hhh 1111 hh kk mmmm", "TST (register) T2", exec_tst_reg, decode_test_reg},
    {"1110101 0001 s nnnn - hhh dddd hh kk mmmm", "BIC (register) T2", exec_bic_reg, decode_bic_adc_sbc_rsb_reg},
    {"1110101 0010 s nnnn - hhh dddd hh kk mmmm", "ORR (register) T2", exec_orr_reg, decode_orr_orn_reg},
    {"1110101 0010 s 1111 - 000 dddd 00 00 mmmm", "MOV (register) T3", exec_mov_sp_reg, decode_mov_reg},
    {"1110101 0010 s 1111 - hhh dddd hh 00 mmmm", "LSL (immediate) T2", exec_mov_reg, decode_shift_imm<0>},
    {"1110101 0010 s 1111 - hhh dddd hh 01 mmmm", "LSR (immediate) T2", exec_mov_reg, decode_shift_imm<1>},
    {"1110101 0010 s 1111 - hhh dddd hh 10 mmmm", "ASR (immediate) T2", exec_mov_reg, decode_shift_imm<2>},
    {"1110101 0010 s 1111 - hhh dddd hh 11 mmmm", "ROR (immediate) T1", exec_mov_reg, decode_shift_imm<3>},
    {"1110101 0010 s 1111 - 000 dddd 00 11 mmmm", "RRX T1", exec_mov_reg, decode_shift_imm<3>},
    {"1110101 0011 s nnnn - hhh dddd hh kk mmmm", "ORN (register) T1", exec_orn_reg, decode_orr_orn_reg},
    {"1110101 0011 s 1111 - hhh dddd hh kk mmmm", "MVN (register) T2", exec_mvn_reg, decode_mvn_reg},
    {"1110101 0100 s nnnn - hhh dddd hh kk mmmm", "EOR (register) T2", exec_eor_reg, decode_and_eor_reg},
    {"1110101 0100 1 nnnn - hhh 1111 hh kk mmmm", "TEQ (register) T1", exec_teq_reg, decode_test_reg},
    {"1110101 1000 s nnnn - hhh dddd hh kk mmmm", "ADD (register) T3", exec_add_reg, decode_add_sub_reg},
    {"1110101 1000 s 1101 - hhh dddd hh kk mmmm", "ADD (SP plus register) T3", exec_add_sp_reg, decode_add_sub_sp_reg},
    {"1110101 1000 1 nnnn - hhh 1111 hh kk mmmm", "CMN (register) T2", exec_cmn_reg, decode_compare_reg},
    {"1110101 1010 s nnnn - hhh dddd hh kk mmmm", "ADC (register) T2", exec_adc_reg, decode_bic_adc_sbc_rsb_reg},
    {"1110101 1011 s nnnn - hhh dddd hh kk mmmm", "SBC (register) T2", exec_sbc_reg, decode_bic_adc_sbc_rsb_reg},
    {"1110101 1101 s nnnn - hhh dddd hh kk mmmm", "SUB (register) T2", exec_sub_reg, decode_add_sub_reg},
    {"1110101 1101 s 1101 - hhh dddd hh kk mmmm", "SUB (SP minus register) T1", exec_sub_sp_reg, decode_add_sub_sp_reg},
    {"1110101 1101 1 nnnn - hhh 1111 hh kk mmmm", "CMP (register) T3", exec_cmp_reg, decode_compare_reg},
    {"1110101 1110 s nnnn - hhh dddd hh kk mmmm", "RSB (register) T1", exec_rsb_reg, decode_bic_adc_sbc_rsb_reg},

    // Data processing (register): shifts by register, extends, miscellaneous
    {"11111010 0 00 s nnnn 1111 dddd 0000 mmmm", "LSL (register) T2", exec_shift_reg, decode_shift_reg<SRType::LSL>},
    {"11111010 0 01 s nnnn 1111 dddd 0000 mmmm", "LSR (register) T2", exec_shift_reg, decode_shift_reg<SRType::LSR>},
    {"11111010 0 10 s nnnn 1111 dddd 0000 mmmm", "ASR (register) T2", exec_shift_reg, decode_shift_reg<SRType::ASR>},
    {"11111010 0 11 s nnnn 1111 dddd 0000 mmmm", "ROR (register) T2", exec_shift_reg, decode_shift_reg<SRType::ROR>},
    {"11111010 0000 1111 1111 dddd 1 - hh mmmm", "SXTH T2", exec_sxth, decode_extend},
    {"11111010 0001 1111 1111 dddd 1 - hh mmmm", "UXTH T2", exec_uxth, decode_extend},
    {"11111010 0100 1111 1111 dddd 1 - hh mmmm", "SXTB T2", exec_sxtb, decode_extend},
    {"11111010 0101 1111 1111 dddd 1 - hh mmmm", "UXTB T2", exec_uxtb, decode_extend},
    {"11111010 1001 nnnn 1111 dddd 1000 mmmm", "REV T2", exec_rev, decode_misc},
    {"11111010 1001 nnnn 1111 dddd 1001 mmmm", "REV16 T2", exec_rev16, decode_misc},
    {"11111010 1001 nnnn 1111 dddd 1010 mmmm", "RBIT T1", exec_rbit, decode_misc},
    {"11111010 1001 nnnn 1111 dddd 1011 mmmm", "REVSH T2", exec_revsh, decode_misc},
    {"11111010 1011 nnnn 1111 dddd 1000 mmmm", "CLZ T1", exec_clz, decode_misc},

    // Multiply, multiply accumulate (TRM: MUL 1, MLA/MLS 2 cycles)
    {"111110110 000 nnnn aaaa dddd 0000 mmmm", "MLA T1", exec_mla, decode_mla, 2},
    {"111110110 000 nnnn 1111 dddd 0000 mmmm", "MUL T2", exec_mul, decode_dnm, 1},
    {"111110110 000 nnnn aaaa dddd 0001 mmmm", "MLS T1", exec_mls, decode_mls, 2},

    // Long multiply, long multiply accumulate, divide (base cycles; the
    // execute functions add the operand-dependent part)
    {"111110111 000 nnnn aaaa dddd 0000 mmmm", "SMULL T1", exec_smull, decode_long_multiply, 3},
    {"111110111 001 nnnn ---- dddd 1111 mmmm", "SDIV T1", exec_sdiv, decode_dnm, 2},
    {"111110111 010 nnnn aaaa dddd 0000 mmmm", "UMULL T1", exec_umull, decode_long_multiply, 3},
    {"111110111 011 nnnn ---- dddd 1111 mmmm", "UDIV T1", exec_udiv, decode_dnm, 2},
    {"111110111 100 nnnn aaaa dddd 0000 mmmm", "SMLAL T1", exec_smlal, decode_long_multiply, 4},
    {"111110111 110 nnnn aaaa dddd 0000 mmmm", "UMLAL T1", exec_umlal, decode_long_multiply, 4},
};

}  // namespace
}  // namespace t32

std::span<const Encoding> t32_data_encodings() { return t32::kTable; }

}  // namespace orlix::sim::arm
