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
    {Op::AND_imm_T1, "11110 i 0 0000 s nnnn 0 iii dddd iiiiiiii", exec_and_imm, decode_and_eor_imm},
    {Op::TST_imm_T1, "11110 i 0 0000 1 nnnn 0 iii 1111 iiiiiiii", exec_tst_imm, decode_test_imm},
    {Op::BIC_imm_T1, "11110 i 0 0001 s nnnn 0 iii dddd iiiiiiii", exec_bic_imm, decode_bic_adc_sbc_rsb_imm},
    {Op::ORR_imm_T1, "11110 i 0 0010 s nnnn 0 iii dddd iiiiiiii", exec_orr_imm, decode_orr_orn_imm},
    {Op::MOV_imm_T2, "11110 i 0 0010 s 1111 0 iii dddd iiiiiiii", exec_mov_imm, decode_mov_mvn_imm},
    {Op::ORN_imm_T1, "11110 i 0 0011 s nnnn 0 iii dddd iiiiiiii", exec_orn_imm, decode_orr_orn_imm},
    {Op::MVN_imm_T1, "11110 i 0 0011 s 1111 0 iii dddd iiiiiiii", exec_mvn_imm, decode_mov_mvn_imm},
    {Op::EOR_imm_T1, "11110 i 0 0100 s nnnn 0 iii dddd iiiiiiii", exec_eor_imm, decode_and_eor_imm},
    {Op::TEQ_imm_T1, "11110 i 0 0100 1 nnnn 0 iii 1111 iiiiiiii", exec_teq_imm, decode_test_imm},
    {Op::ADD_imm_T3, "11110 i 0 1000 s nnnn 0 iii dddd iiiiiiii", exec_add_imm, decode_add_sub_imm},
    {Op::ADD_sp_imm_T3, "11110 i 0 1000 s 1101 0 iii dddd iiiiiiii", exec_add_sp_imm, decode_add_sub_sp_imm},
    {Op::CMN_imm_T1, "11110 i 0 1000 1 nnnn 0 iii 1111 iiiiiiii", exec_cmn_imm, decode_compare_imm},
    {Op::ADC_imm_T1, "11110 i 0 1010 s nnnn 0 iii dddd iiiiiiii", exec_adc_imm, decode_bic_adc_sbc_rsb_imm},
    {Op::SBC_imm_T1, "11110 i 0 1011 s nnnn 0 iii dddd iiiiiiii", exec_sbc_imm, decode_bic_adc_sbc_rsb_imm},
    {Op::SUB_imm_T3, "11110 i 0 1101 s nnnn 0 iii dddd iiiiiiii", exec_sub_imm, decode_add_sub_imm},
    {Op::SUB_sp_imm_T2, "11110 i 0 1101 s 1101 0 iii dddd iiiiiiii", exec_sub_sp_imm, decode_add_sub_sp_imm},
    {Op::CMP_imm_T2, "11110 i 0 1101 1 nnnn 0 iii 1111 iiiiiiii", exec_cmp_imm, decode_compare_imm},
    {Op::RSB_imm_T2, "11110 i 0 1110 s nnnn 0 iii dddd iiiiiiii", exec_rsb_imm, decode_bic_adc_sbc_rsb_imm},

    // Data processing (plain binary immediate)
    {Op::ADD_imm_T4, "11110 i 1 0000 0 nnnn 0 iii dddd iiiiiiii", exec_addw, decode_addw_subw},
    {Op::ADD_sp_imm_T4, "11110 i 1 0000 0 1101 0 iii dddd iiiiiiii", exec_addw_sp, decode_addw_subw_sp},
    {Op::ADR_T3, "11110 i 1 0000 0 1111 0 iii dddd iiiiiiii", exec_adr, decode_adr_add},
    {Op::MOV_imm_T3, "11110 i 1 0010 0 jjjj 0 iii dddd iiiiiiii", exec_movw, decode_movw_movt},
    {Op::SUB_imm_T4, "11110 i 1 0101 0 nnnn 0 iii dddd iiiiiiii", exec_subw, decode_addw_subw},
    {Op::SUB_sp_imm_T3, "11110 i 1 0101 0 1101 0 iii dddd iiiiiiii", exec_subw_sp, decode_addw_subw_sp},
    {Op::ADR_T2, "11110 i 1 0101 0 1111 0 iii dddd iiiiiiii", exec_adr, decode_adr_sub},
    {Op::MOVT_T1, "11110 i 1 0110 0 jjjj 0 iii dddd iiiiiiii", exec_movt, decode_movw_movt},
    {Op::SSAT_T1, "11110 - 1 100k 0 nnnn 0 hhh dddd hh - iiiii", exec_ssat, decode_ssat},
    {Op::SBFX_T1, "11110 - 1 1010 0 nnnn 0 hhh dddd hh - iiiii", exec_sbfx, decode_bitfield_extract},
    {Op::BFI_T1, "11110 - 1 1011 0 nnnn 0 hhh dddd hh - iiiii", exec_bfi, decode_bitfield_insert},
    {Op::BFC_T1, "11110 - 1 1011 0 1111 0 hhh dddd hh - iiiii", exec_bfc, decode_bitfield_insert},
    {Op::USAT_T1, "11110 - 1 110k 0 nnnn 0 hhh dddd hh - iiiii", exec_usat, decode_usat},
    {Op::UBFX_T1, "11110 - 1 1110 0 nnnn 0 hhh dddd hh - iiiii", exec_ubfx, decode_bitfield_extract},

    // Data processing (shifted register)
    {Op::AND_reg_T2, "1110101 0000 s nnnn - hhh dddd hh kk mmmm", exec_and_reg, decode_and_eor_reg},
    {Op::TST_reg_T2, "1110101 0000 1 nnnn - hhh 1111 hh kk mmmm", exec_tst_reg, decode_test_reg},
    {Op::BIC_reg_T2, "1110101 0001 s nnnn - hhh dddd hh kk mmmm", exec_bic_reg, decode_bic_adc_sbc_rsb_reg},
    {Op::ORR_reg_T2, "1110101 0010 s nnnn - hhh dddd hh kk mmmm", exec_orr_reg, decode_orr_orn_reg},
    {Op::MOV_reg_T3, "1110101 0010 s 1111 - 000 dddd 00 00 mmmm", exec_mov_sp_reg, decode_mov_reg},
    {Op::LSL_imm_T2, "1110101 0010 s 1111 - hhh dddd hh 00 mmmm", exec_mov_reg, decode_shift_imm<0>},
    {Op::LSR_imm_T2, "1110101 0010 s 1111 - hhh dddd hh 01 mmmm", exec_mov_reg, decode_shift_imm<1>},
    {Op::ASR_imm_T2, "1110101 0010 s 1111 - hhh dddd hh 10 mmmm", exec_mov_reg, decode_shift_imm<2>},
    {Op::ROR_imm_T1, "1110101 0010 s 1111 - hhh dddd hh 11 mmmm", exec_mov_reg, decode_shift_imm<3>},
    {Op::RRX_T1, "1110101 0010 s 1111 - 000 dddd 00 11 mmmm", exec_mov_reg, decode_shift_imm<3>},
    {Op::ORN_reg_T1, "1110101 0011 s nnnn - hhh dddd hh kk mmmm", exec_orn_reg, decode_orr_orn_reg},
    {Op::MVN_reg_T2, "1110101 0011 s 1111 - hhh dddd hh kk mmmm", exec_mvn_reg, decode_mvn_reg},
    {Op::EOR_reg_T2, "1110101 0100 s nnnn - hhh dddd hh kk mmmm", exec_eor_reg, decode_and_eor_reg},
    {Op::TEQ_reg_T1, "1110101 0100 1 nnnn - hhh 1111 hh kk mmmm", exec_teq_reg, decode_test_reg},
    {Op::ADD_reg_T3, "1110101 1000 s nnnn - hhh dddd hh kk mmmm", exec_add_reg, decode_add_sub_reg},
    {Op::ADD_sp_reg_T3, "1110101 1000 s 1101 - hhh dddd hh kk mmmm", exec_add_sp_reg, decode_add_sub_sp_reg},
    {Op::CMN_reg_T2, "1110101 1000 1 nnnn - hhh 1111 hh kk mmmm", exec_cmn_reg, decode_compare_reg},
    {Op::ADC_reg_T2, "1110101 1010 s nnnn - hhh dddd hh kk mmmm", exec_adc_reg, decode_bic_adc_sbc_rsb_reg},
    {Op::SBC_reg_T2, "1110101 1011 s nnnn - hhh dddd hh kk mmmm", exec_sbc_reg, decode_bic_adc_sbc_rsb_reg},
    {Op::SUB_reg_T2, "1110101 1101 s nnnn - hhh dddd hh kk mmmm", exec_sub_reg, decode_add_sub_reg},
    {Op::SUB_sp_reg_T1, "1110101 1101 s 1101 - hhh dddd hh kk mmmm", exec_sub_sp_reg, decode_add_sub_sp_reg},
    {Op::CMP_reg_T3, "1110101 1101 1 nnnn - hhh 1111 hh kk mmmm", exec_cmp_reg, decode_compare_reg},
    {Op::RSB_reg_T1, "1110101 1110 s nnnn - hhh dddd hh kk mmmm", exec_rsb_reg, decode_bic_adc_sbc_rsb_reg},

    // Data processing (register): shifts by register, extends, miscellaneous
    {Op::LSL_reg_T2, "11111010 0 00 s nnnn 1111 dddd 0000 mmmm", exec_shift_reg, decode_shift_reg<SRType::LSL>},
    {Op::LSR_reg_T2, "11111010 0 01 s nnnn 1111 dddd 0000 mmmm", exec_shift_reg, decode_shift_reg<SRType::LSR>},
    {Op::ASR_reg_T2, "11111010 0 10 s nnnn 1111 dddd 0000 mmmm", exec_shift_reg, decode_shift_reg<SRType::ASR>},
    {Op::ROR_reg_T2, "11111010 0 11 s nnnn 1111 dddd 0000 mmmm", exec_shift_reg, decode_shift_reg<SRType::ROR>},
    {Op::SXTH_T2, "11111010 0000 1111 1111 dddd 1 - hh mmmm", exec_sxth, decode_extend},
    {Op::UXTH_T2, "11111010 0001 1111 1111 dddd 1 - hh mmmm", exec_uxth, decode_extend},
    {Op::SXTB_T2, "11111010 0100 1111 1111 dddd 1 - hh mmmm", exec_sxtb, decode_extend},
    {Op::UXTB_T2, "11111010 0101 1111 1111 dddd 1 - hh mmmm", exec_uxtb, decode_extend},
    {Op::REV_T2, "11111010 1001 nnnn 1111 dddd 1000 mmmm", exec_rev, decode_misc},
    {Op::REV16_T2, "11111010 1001 nnnn 1111 dddd 1001 mmmm", exec_rev16, decode_misc},
    {Op::RBIT_T1, "11111010 1001 nnnn 1111 dddd 1010 mmmm", exec_rbit, decode_misc},
    {Op::REVSH_T2, "11111010 1001 nnnn 1111 dddd 1011 mmmm", exec_revsh, decode_misc},
    {Op::CLZ_T1, "11111010 1011 nnnn 1111 dddd 1000 mmmm", exec_clz, decode_misc},

    // Multiply, multiply accumulate
    {Op::MLA_T1, "111110110 000 nnnn aaaa dddd 0000 mmmm", exec_mla, decode_mla},
    {Op::MUL_T2, "111110110 000 nnnn 1111 dddd 0000 mmmm", exec_mul, decode_dnm},
    {Op::MLS_T1, "111110110 000 nnnn aaaa dddd 0001 mmmm", exec_mls, decode_mls},

    // Long multiply, long multiply accumulate, divide
    {Op::SMULL_T1, "111110111 000 nnnn aaaa dddd 0000 mmmm", exec_smull, decode_long_multiply},
    {Op::SDIV_T1, "111110111 001 nnnn ---- dddd 1111 mmmm", exec_sdiv, decode_dnm},
    {Op::UMULL_T1, "111110111 010 nnnn aaaa dddd 0000 mmmm", exec_umull, decode_long_multiply},
    {Op::UDIV_T1, "111110111 011 nnnn ---- dddd 1111 mmmm", exec_udiv, decode_dnm},
    {Op::SMLAL_T1, "111110111 100 nnnn aaaa dddd 0000 mmmm", exec_smlal, decode_long_multiply},
    {Op::UMLAL_T1, "111110111 110 nnnn aaaa dddd 0000 mmmm", exec_umlal, decode_long_multiply},
};

}  // namespace
}  // namespace t32

std::span<const Encoding> t32_data_encodings() { return t32::kTable; }

}  // namespace orlix::sim::arm
