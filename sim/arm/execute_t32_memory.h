// Execute functions of the 32-bit load and store instructions: single
// (immediate, register, literal, unprivileged), dual, exclusive, multiple,
// the table branches and the preload hints.
//
// Record fields, as decode_t32_memory.cpp leaves them: t (and t2) the
// transferred registers, n the base, m the offset register with shift_n its
// LSL amount; imm the offset (imm32) or, for LDM/STM, the register list;
// index, add, wback the P, U, W of the addressing mode; d the status
// register of a store exclusive; x the number of registers of LDM/STM.
#pragma once

#include "arm/core.h"
#include "arm/instruction.h"

// In their own namespace: the 16-bit forms of the same instructions have
// execute functions of the same names.
namespace orlix::sim::arm::t32 {

// Single loads and stores. `_imm`: [Rn, #+/-imm] with P/U/W; `_reg`:
// [Rn, Rm, LSL #shift_n]; `_lit`: [PC, #+/-imm] from Align(PC, 4); the `t`
// forms (LDRT...): [Rn, #imm] made unprivileged.
#define ORLIX_ARM_T32_LOADS(X) X(ldr) X(ldrh) X(ldrsh) X(ldrb) X(ldrsb)
#define ORLIX_ARM_T32_STORES(X) X(str) X(strh) X(strb)
#define ORLIX_ARM_DECLARE_SINGLE(op)                          \
  void exec_##op##_imm(Core& core, const Instruction& insn); \
  void exec_##op##_reg(Core& core, const Instruction& insn); \
  void exec_##op##t(Core& core, const Instruction& insn);
ORLIX_ARM_T32_LOADS(ORLIX_ARM_DECLARE_SINGLE)
ORLIX_ARM_T32_STORES(ORLIX_ARM_DECLARE_SINGLE)
#undef ORLIX_ARM_DECLARE_SINGLE
#define ORLIX_ARM_DECLARE_LITERAL(op) void exec_##op##_lit(Core& core, const Instruction& insn);
ORLIX_ARM_T32_LOADS(ORLIX_ARM_DECLARE_LITERAL)
#undef ORLIX_ARM_DECLARE_LITERAL

// The execute function a single or dual load or store with an immediate
// offset runs, chosen at decode from the record (its general one in
// `execute`, op, index, add, wback, n, t): one per addressing mode and sign
// of the offset, or the general one where SP or PC rules apply (a base SP
// written back, a load to SP or PC), for which has_immediate_forms is false.
Handler immediate_form(const Instruction& insn);
bool has_immediate_forms(const Instruction& insn);

void exec_ldrd_imm(Core& core, const Instruction& insn);
void exec_ldrd_lit(Core& core, const Instruction& insn);
void exec_strd_imm(Core& core, const Instruction& insn);

void exec_ldrex(Core& core, const Instruction& insn);
void exec_ldrexb(Core& core, const Instruction& insn);
void exec_ldrexh(Core& core, const Instruction& insn);
void exec_strex(Core& core, const Instruction& insn);
void exec_strexb(Core& core, const Instruction& insn);
void exec_strexh(Core& core, const Instruction& insn);

// LDM/STM (increment after) and LDMDB/STMDB (decrement before); PUSH and
// POP are STMDB SP! and LDM SP!.
void exec_ldm(Core& core, const Instruction& insn);
void exec_ldmdb(Core& core, const Instruction& insn);
void exec_stm(Core& core, const Instruction& insn);
void exec_stmdb(Core& core, const Instruction& insn);

void exec_tbb(Core& core, const Instruction& insn);
void exec_tbh(Core& core, const Instruction& insn);

// PLD, PLI and the unallocated memory hints: no access, no fault.
void exec_preload(Core& core, const Instruction& insn);

}  // namespace orlix::sim::arm::t32
