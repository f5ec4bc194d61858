// Execute functions of the 32-bit data-processing instructions: modified and
// plain binary immediates, shifted registers, register-controlled shifts,
// extends, the miscellaneous operations, multiplies and divides.
//
// Each reads its operands from the record as its decode pseudocode left
// them (decode_t32_data.cpp); the `_imm` forms take imm32 with, in `x`, how
// ThumbExpandImm_C produced the carry (1: rotated form, carry = imm32<31>;
// 0: APSR.C unchanged); the `_reg` forms take R[m] shifted by (shift_t, shift_n).
#pragma once

#include "arm/core.h"
#include "arm/instruction.h"

// In their own namespace: the 16-bit forms of the same instructions have
// execute functions of the same names.
namespace orlix::sim::arm::t32 {

#define ORLIX_ARM_T32_DP_OPS(X) \
  X(and) X(tst) X(bic) X(orr) X(mov) X(orn) X(mvn) X(eor) X(teq) \
  X(add) X(cmn) X(adc) X(sbc) X(sub) X(cmp) X(rsb)
#define ORLIX_ARM_DECLARE_DP(op)                              \
  void exec_##op##_imm(Core& core, const Instruction& insn); \
  void exec_##op##_reg(Core& core, const Instruction& insn);
ORLIX_ARM_T32_DP_OPS(ORLIX_ARM_DECLARE_DP)
#undef ORLIX_ARM_DECLARE_DP

// The lines that may write the SP: ADD/SUB (SP plus/minus immediate or
// register), and MOV (register) T3, which may move to or from it. Every
// other handler here writes a register that is neither SP nor PC.
void exec_add_sp_imm(Core& core, const Instruction& insn);
void exec_sub_sp_imm(Core& core, const Instruction& insn);
void exec_add_sp_reg(Core& core, const Instruction& insn);
void exec_sub_sp_reg(Core& core, const Instruction& insn);
void exec_mov_sp_reg(Core& core, const Instruction& insn);
void exec_addw_sp(Core& core, const Instruction& insn);
void exec_subw_sp(Core& core, const Instruction& insn);

// Plain binary immediate.
void exec_addw(Core& core, const Instruction& insn);
void exec_subw(Core& core, const Instruction& insn);
void exec_adr(Core& core, const Instruction& insn);
void exec_movw(Core& core, const Instruction& insn);
void exec_movt(Core& core, const Instruction& insn);
void exec_ssat(Core& core, const Instruction& insn);
void exec_usat(Core& core, const Instruction& insn);
void exec_sbfx(Core& core, const Instruction& insn);
void exec_ubfx(Core& core, const Instruction& insn);
void exec_bfi(Core& core, const Instruction& insn);
void exec_bfc(Core& core, const Instruction& insn);

// Register-controlled shifts: Shift_C(R[n], shift_t, R[m]<7:0>, APSR.C).
void exec_shift_reg(Core& core, const Instruction& insn);

// Extends with rotation (shift_n holds the rotation in bits).
void exec_sxth(Core& core, const Instruction& insn);
void exec_uxth(Core& core, const Instruction& insn);
void exec_sxtb(Core& core, const Instruction& insn);
void exec_uxtb(Core& core, const Instruction& insn);

// Miscellaneous.
void exec_rev(Core& core, const Instruction& insn);
void exec_rev16(Core& core, const Instruction& insn);
void exec_rbit(Core& core, const Instruction& insn);
void exec_revsh(Core& core, const Instruction& insn);
void exec_clz(Core& core, const Instruction& insn);

// Multiplies (a: the accumulator; for the long forms a = RdLo, d = RdHi) and divides.
void exec_mul(Core& core, const Instruction& insn);
void exec_mla(Core& core, const Instruction& insn);
void exec_mls(Core& core, const Instruction& insn);
void exec_smull(Core& core, const Instruction& insn);
void exec_umull(Core& core, const Instruction& insn);
void exec_smlal(Core& core, const Instruction& insn);
void exec_umlal(Core& core, const Instruction& insn);
void exec_sdiv(Core& core, const Instruction& insn);
void exec_udiv(Core& core, const Instruction& insn);

}  // namespace orlix::sim::arm::t32
