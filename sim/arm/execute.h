// Execute functions of the 16-bit encodings and of the 32-bit branch and
// miscellaneous control encodings, and the small helpers they share.
#pragma once

#include "arm/alu.h"
#include "arm/core.h"
#include "arm/flags.h"
#include "arm/instruction.h"

namespace orlix::sim::arm {

inline std::uint32_t Align4(std::uint32_t x) { return x & ~3u; }
inline std::uint16_t reg_bit(unsigned r) { return static_cast<std::uint16_t>(1u << r); }

// 16-bit data processing. The encodings with 3-bit register fields write
// R0-R7 and set the flags outside an IT block; the others are named for
// what they write (high: any register, PC included; sp: from the SP) and
// set no flags.
template <SRType kType>
void exec_shift_imm(Core&, const Instruction&);      // LSL/LSR/ASR (immediate), MOVS (register)
template <SRType kType>
void exec_shift_reg(Core&, const Instruction&);      // LSL/LSR/ASR/ROR (register)
void exec_add_reg(Core&, const Instruction&);
// ADD (register) T2 and MOV (register) T1 name any register as the
// destination; the decoder picks the handler for it.
enum class Dest : std::uint8_t {
  Reg,  // R0-R12, LR
  Sp,   // R[13] = result with bits 1:0 cleared
  Pc,   // ALUWritePC: a branch
};
template <Dest kDest>
void exec_add_reg_high(Core&, const Instruction&);
template <Dest kDest>
void exec_mov_reg(Core&, const Instruction&);
void exec_sub_reg(Core&, const Instruction&);
void exec_add_imm(Core&, const Instruction&);
void exec_sub_imm(Core&, const Instruction&);
void exec_add_sp_imm(Core&, const Instruction&);     // ADD (SP plus immediate)
void exec_sub_sp_imm(Core&, const Instruction&);     // SUB (SP minus immediate)
void exec_mov_imm(Core&, const Instruction&);
void exec_cmp_imm(Core&, const Instruction&);
void exec_cmp_reg(Core&, const Instruction&);
void exec_cmn_reg(Core&, const Instruction&);
void exec_and_reg(Core&, const Instruction&);
void exec_eor_reg(Core&, const Instruction&);
void exec_orr_reg(Core&, const Instruction&);
void exec_bic_reg(Core&, const Instruction&);
void exec_mvn_reg(Core&, const Instruction&);
void exec_tst_reg(Core&, const Instruction&);
void exec_adc_reg(Core&, const Instruction&);
void exec_sbc_reg(Core&, const Instruction&);
void exec_rsb_imm(Core&, const Instruction&);
void exec_mul(Core&, const Instruction&);
void exec_adr(Core&, const Instruction&);
void exec_sxtb(Core&, const Instruction&);
void exec_sxth(Core&, const Instruction&);
void exec_uxtb(Core&, const Instruction&);
void exec_uxth(Core&, const Instruction&);
void exec_rev(Core&, const Instruction&);
void exec_rev16(Core&, const Instruction&);
void exec_revsh(Core&, const Instruction&);

// 16-bit loads and stores
void exec_ldr_imm(Core&, const Instruction&);    // LDR (immediate), (SP-relative)
void exec_ldr_lit(Core&, const Instruction&);    // LDR (literal): from Align(PC, 4)
void exec_ldrb_imm(Core&, const Instruction&);
void exec_ldrh_imm(Core&, const Instruction&);
void exec_str_imm(Core&, const Instruction&);
void exec_strb_imm(Core&, const Instruction&);
void exec_strh_imm(Core&, const Instruction&);
void exec_ldr_reg(Core&, const Instruction&);
void exec_ldrb_reg(Core&, const Instruction&);
void exec_ldrh_reg(Core&, const Instruction&);
void exec_ldrsb_reg(Core&, const Instruction&);
void exec_ldrsh_reg(Core&, const Instruction&);
void exec_str_reg(Core&, const Instruction&);
void exec_strb_reg(Core&, const Instruction&);
void exec_strh_reg(Core&, const Instruction&);
void exec_ldm(Core&, const Instruction&);        // LDM (T1), POP: list in imm, n, wback
void exec_stm(Core&, const Instruction&);        // STM (T1)
void exec_push(Core&, const Instruction&);

// Branches
void exec_b(Core&, const Instruction&);          // B T1..T4: offset in imm, cond for T1/T3
// B<c> with its condition tested directly: the handler the decoder puts in
// place of exec_b for T1 and T3 (exec_b itself for AL).
Handler conditional_branch(unsigned cond);
// Gives a direct branch (B, B<c>, BL, CB{N}Z) whose target lies in its own
// record's code window its near form (Instruction::near: the run loop's
// record of the target is then the branch's own at the branch's offset, and
// imm the distance between the two records in bytes; an unconditional one
// takes its pipeline refill, `refill`, as part of the record's cycles).
// False, and the record unchanged, for any other.
bool make_near_branch(Instruction& rec, unsigned refill);
void exec_bl(Core&, const Instruction&);
void exec_bx(Core&, const Instruction&);
void exec_blx_reg(Core&, const Instruction&);
void exec_cbz(Core&, const Instruction&);        // x = 1: CBNZ

// Control and hints
void exec_it(Core&, const Instruction&);
void exec_nop(Core&, const Instruction&);
void exec_wfi(Core&, const Instruction&);
void exec_wfe(Core&, const Instruction&);
void exec_sev(Core&, const Instruction&);
void exec_svc(Core&, const Instruction&);
void exec_bkpt(Core&, const Instruction&);
void exec_cps(Core&, const Instruction&);        // x = im, imm = I:F
void exec_mrs(Core&, const Instruction&);        // d, imm = SYSm
void exec_msr(Core&, const Instruction&);        // n, imm = SYSm, x = mask
void exec_clrex(Core&, const Instruction&);
void exec_isb(Core&, const Instruction&);
void exec_nocp(Core&, const Instruction&);

}  // namespace orlix::sim::arm
