// One decoded instruction: what the decoder makes of an encoding once, and
// what the run loop executes every time the address is reached.
//
// A record names its instruction by `op`, one identity per encoding of the
// manual (a line of the decode tables, decode_*.cpp): everything that needs
// to know what an instruction is (timing, the translator, the loop
// analysis, the coverage recorder's branch scan) asks `op`; `execute` is
// only what runs it.
//
// The operand fields carry the manual's names: d, n, m, t, t2, a registers
// (0..15), imm (the immediate as the encoding's decode pseudocode leaves it:
// zero- or sign-extended, already expanded by ThumbExpandImm where the
// manual does that at decode time), the register list in `imm` for LDM/STM/
// PUSH/POP, and small fields for shifts, conditions and addressing-mode bits.
// A field an encoding does not use is 0.
#pragma once

#include <cstdint>

namespace orlix::sim::arm {

class Core;
struct Instruction;

// The instruction identities: X(identity, the manual's name of the encoding),
// in the order of the decode tables. UNDEFINED is what no line matches, or
// what a line's decode function rejects.
#define ORLIX_ARM_OPS(X) \
  X(Undefined, "UNDEFINED") \
  /* 16-bit */ \
  X(LSL_imm_T1, "LSL (immediate) T1") \
  X(LSR_imm_T1, "LSR (immediate) T1") \
  X(ASR_imm_T1, "ASR (immediate) T1") \
  X(ADD_reg_T1, "ADD (register) T1") \
  X(SUB_reg_T1, "SUB (register) T1") \
  X(ADD_imm_T1, "ADD (immediate) T1") \
  X(SUB_imm_T1, "SUB (immediate) T1") \
  X(MOV_imm_T1, "MOV (immediate) T1") \
  X(CMP_imm_T1, "CMP (immediate) T1") \
  X(ADD_imm_T2, "ADD (immediate) T2") \
  X(SUB_imm_T2, "SUB (immediate) T2") \
  X(AND_reg_T1, "AND (register) T1") \
  X(EOR_reg_T1, "EOR (register) T1") \
  X(LSL_reg_T1, "LSL (register) T1") \
  X(LSR_reg_T1, "LSR (register) T1") \
  X(ASR_reg_T1, "ASR (register) T1") \
  X(ADC_reg_T1, "ADC (register) T1") \
  X(SBC_reg_T1, "SBC (register) T1") \
  X(ROR_reg_T1, "ROR (register) T1") \
  X(TST_reg_T1, "TST (register) T1") \
  X(RSB_imm_T1, "RSB (immediate) T1") \
  X(CMP_reg_T1, "CMP (register) T1") \
  X(CMN_reg_T1, "CMN (register) T1") \
  X(ORR_reg_T1, "ORR (register) T1") \
  X(MUL_T1, "MUL T1") \
  X(BIC_reg_T1, "BIC (register) T1") \
  X(MVN_reg_T1, "MVN (register) T1") \
  X(ADD_reg_T2, "ADD (register) T2") \
  X(CMP_reg_T2, "CMP (register) T2") \
  X(MOV_reg_T1, "MOV (register) T1") \
  X(BX_T1, "BX T1") \
  X(BLX_reg_T1, "BLX (register) T1") \
  X(LDR_lit_T1, "LDR (literal) T1") \
  X(STR_reg_T1, "STR (register) T1") \
  X(STRH_reg_T1, "STRH (register) T1") \
  X(STRB_reg_T1, "STRB (register) T1") \
  X(LDRSB_reg_T1, "LDRSB (register) T1") \
  X(LDR_reg_T1, "LDR (register) T1") \
  X(LDRH_reg_T1, "LDRH (register) T1") \
  X(LDRB_reg_T1, "LDRB (register) T1") \
  X(LDRSH_reg_T1, "LDRSH (register) T1") \
  X(STR_imm_T1, "STR (immediate) T1") \
  X(LDR_imm_T1, "LDR (immediate) T1") \
  X(STRB_imm_T1, "STRB (immediate) T1") \
  X(LDRB_imm_T1, "LDRB (immediate) T1") \
  X(STRH_imm_T1, "STRH (immediate) T1") \
  X(LDRH_imm_T1, "LDRH (immediate) T1") \
  X(STR_imm_T2, "STR (immediate) T2") \
  X(LDR_imm_T2, "LDR (immediate) T2") \
  X(ADR_T1, "ADR T1") \
  X(ADD_sp_imm_T1, "ADD (SP plus immediate) T1") \
  X(ADD_sp_imm_T2, "ADD (SP plus immediate) T2") \
  X(SUB_sp_imm_T1, "SUB (SP minus immediate) T1") \
  X(CBZ_T1, "CBZ/CBNZ T1") \
  X(SXTH_T1, "SXTH T1") \
  X(SXTB_T1, "SXTB T1") \
  X(UXTH_T1, "UXTH T1") \
  X(UXTB_T1, "UXTB T1") \
  X(PUSH_T1, "PUSH T1") \
  X(CPS_T1, "CPS T1") \
  X(REV_T1, "REV T1") \
  X(REV16_T1, "REV16 T1") \
  X(REVSH_T1, "REVSH T1") \
  X(POP_T1, "POP T1") \
  X(BKPT_T1, "BKPT T1") \
  X(IT_T1, "IT T1") \
  X(HINT_T1, "NOP-compatible hint T1") \
  X(NOP_T1, "NOP T1") \
  X(YIELD_T1, "YIELD T1") \
  X(WFE_T1, "WFE T1") \
  X(WFI_T1, "WFI T1") \
  X(SEV_T1, "SEV T1") \
  X(STM_T1, "STM T1") \
  X(LDM_T1, "LDM T1") \
  X(B_T1, "B T1") \
  X(UDF_T1, "UDF T1") \
  X(SVC_T1, "SVC T1") \
  X(B_T2, "B T2") \
  /* 32-bit branches and miscellaneous control */ \
  X(B_T3, "B T3") \
  X(B_T4, "B T4") \
  X(BL_T1, "BL T1") \
  X(MSR_T1, "MSR T1") \
  X(MRS_T1, "MRS T1") \
  X(HINT_T2, "NOP-compatible hint T2") \
  X(NOP_T2, "NOP T2") \
  X(YIELD_T2, "YIELD T2") \
  X(WFE_T2, "WFE T2") \
  X(WFI_T2, "WFI T2") \
  X(SEV_T2, "SEV T2") \
  X(CLREX_T1, "CLREX T1") \
  X(DSB_T1, "DSB T1") \
  X(DMB_T1, "DMB T1") \
  X(ISB_T1, "ISB T1") \
  X(UDF_T2, "UDF T2") \
  X(CDP_space_01, "Coprocessor (op1 = 01)") \
  X(CDP_space_11, "Coprocessor (op1 = 11)") \
  /* 32-bit data processing */ \
  X(AND_imm_T1, "AND (immediate) T1") \
  X(TST_imm_T1, "TST (immediate) T1") \
  X(BIC_imm_T1, "BIC (immediate) T1") \
  X(ORR_imm_T1, "ORR (immediate) T1") \
  X(MOV_imm_T2, "MOV (immediate) T2") \
  X(ORN_imm_T1, "ORN (immediate) T1") \
  X(MVN_imm_T1, "MVN (immediate) T1") \
  X(EOR_imm_T1, "EOR (immediate) T1") \
  X(TEQ_imm_T1, "TEQ (immediate) T1") \
  X(ADD_imm_T3, "ADD (immediate) T3") \
  X(ADD_sp_imm_T3, "ADD (SP plus immediate) T3") \
  X(CMN_imm_T1, "CMN (immediate) T1") \
  X(ADC_imm_T1, "ADC (immediate) T1") \
  X(SBC_imm_T1, "SBC (immediate) T1") \
  X(SUB_imm_T3, "SUB (immediate) T3") \
  X(SUB_sp_imm_T2, "SUB (SP minus immediate) T2") \
  X(CMP_imm_T2, "CMP (immediate) T2") \
  X(RSB_imm_T2, "RSB (immediate) T2") \
  X(ADD_imm_T4, "ADD (immediate) T4") \
  X(ADD_sp_imm_T4, "ADD (SP plus immediate) T4") \
  X(ADR_T3, "ADR T3") \
  X(MOV_imm_T3, "MOV (immediate) T3") \
  X(SUB_imm_T4, "SUB (immediate) T4") \
  X(SUB_sp_imm_T3, "SUB (SP minus immediate) T3") \
  X(ADR_T2, "ADR T2") \
  X(MOVT_T1, "MOVT T1") \
  X(SSAT_T1, "SSAT T1") \
  X(SBFX_T1, "SBFX T1") \
  X(BFI_T1, "BFI T1") \
  X(BFC_T1, "BFC T1") \
  X(USAT_T1, "USAT T1") \
  X(UBFX_T1, "UBFX T1") \
  X(AND_reg_T2, "AND (register) T2") \
  X(TST_reg_T2, "TST (register) T2") \
  X(BIC_reg_T2, "BIC (register) T2") \
  X(ORR_reg_T2, "ORR (register) T2") \
  X(MOV_reg_T3, "MOV (register) T3") \
  X(LSL_imm_T2, "LSL (immediate) T2") \
  X(LSR_imm_T2, "LSR (immediate) T2") \
  X(ASR_imm_T2, "ASR (immediate) T2") \
  X(ROR_imm_T1, "ROR (immediate) T1") \
  X(RRX_T1, "RRX T1") \
  X(ORN_reg_T1, "ORN (register) T1") \
  X(MVN_reg_T2, "MVN (register) T2") \
  X(EOR_reg_T2, "EOR (register) T2") \
  X(TEQ_reg_T1, "TEQ (register) T1") \
  X(ADD_reg_T3, "ADD (register) T3") \
  X(ADD_sp_reg_T3, "ADD (SP plus register) T3") \
  X(CMN_reg_T2, "CMN (register) T2") \
  X(ADC_reg_T2, "ADC (register) T2") \
  X(SBC_reg_T2, "SBC (register) T2") \
  X(SUB_reg_T2, "SUB (register) T2") \
  X(SUB_sp_reg_T1, "SUB (SP minus register) T1") \
  X(CMP_reg_T3, "CMP (register) T3") \
  X(RSB_reg_T1, "RSB (register) T1") \
  X(LSL_reg_T2, "LSL (register) T2") \
  X(LSR_reg_T2, "LSR (register) T2") \
  X(ASR_reg_T2, "ASR (register) T2") \
  X(ROR_reg_T2, "ROR (register) T2") \
  X(SXTH_T2, "SXTH T2") \
  X(UXTH_T2, "UXTH T2") \
  X(SXTB_T2, "SXTB T2") \
  X(UXTB_T2, "UXTB T2") \
  X(REV_T2, "REV T2") \
  X(REV16_T2, "REV16 T2") \
  X(RBIT_T1, "RBIT T1") \
  X(REVSH_T2, "REVSH T2") \
  X(CLZ_T1, "CLZ T1") \
  X(MLA_T1, "MLA T1") \
  X(MUL_T2, "MUL T2") \
  X(MLS_T1, "MLS T1") \
  X(SMULL_T1, "SMULL T1") \
  X(SDIV_T1, "SDIV T1") \
  X(UMULL_T1, "UMULL T1") \
  X(UDIV_T1, "UDIV T1") \
  X(SMLAL_T1, "SMLAL T1") \
  X(UMLAL_T1, "UMLAL T1") \
  /* 32-bit loads and stores */ \
  X(STM_T2, "STM T2") \
  X(LDM_T2, "LDM T2") \
  X(POP_T2, "POP T2") \
  X(STMDB_T1, "STMDB T1") \
  X(PUSH_T2, "PUSH T2") \
  X(LDMDB_T1, "LDMDB T1") \
  X(STREX_T1, "STREX T1") \
  X(LDREX_T1, "LDREX T1") \
  X(STRD_imm_T1, "STRD (immediate) T1") \
  X(LDRD_imm_T1, "LDRD (immediate) T1") \
  X(LDRD_lit_T1, "LDRD (literal) T1") \
  X(STREXB_T1, "STREXB T1") \
  X(STREXH_T1, "STREXH T1") \
  X(TBB_T1, "TBB T1") \
  X(TBH_T1, "TBH T1") \
  X(LDREXB_T1, "LDREXB T1") \
  X(LDREXH_T1, "LDREXH T1") \
  X(STRB_imm_T2, "STRB (immediate) T2") \
  X(STRB_imm_T3, "STRB (immediate) T3") \
  X(STRBT_T1, "STRBT T1") \
  X(STRB_reg_T2, "STRB (register) T2") \
  X(STRH_imm_T2, "STRH (immediate) T2") \
  X(STRH_imm_T3, "STRH (immediate) T3") \
  X(STRHT_T1, "STRHT T1") \
  X(STRH_reg_T2, "STRH (register) T2") \
  X(STR_imm_T3, "STR (immediate) T3") \
  X(STR_imm_T4, "STR (immediate) T4") \
  X(PUSH_T3, "PUSH T3") \
  X(STRT_T1, "STRT T1") \
  X(STR_reg_T2, "STR (register) T2") \
  X(LDRB_imm_T2, "LDRB (immediate) T2") \
  X(LDRB_imm_T3, "LDRB (immediate) T3") \
  X(LDRBT_T1, "LDRBT T1") \
  X(LDRB_reg_T2, "LDRB (register) T2") \
  X(LDRB_lit_T1, "LDRB (literal) T1") \
  X(LDRSB_imm_T1, "LDRSB (immediate) T1") \
  X(LDRSB_imm_T2, "LDRSB (immediate) T2") \
  X(LDRSBT_T1, "LDRSBT T1") \
  X(LDRSB_reg_T2, "LDRSB (register) T2") \
  X(LDRSB_lit_T1, "LDRSB (literal) T1") \
  X(PLD_imm_T1, "PLD (immediate) T1") \
  X(PLD_imm_T2, "PLD (immediate) T2") \
  X(PLD_lit_T1, "PLD (literal) T1") \
  X(PLD_reg_T1, "PLD (register) T1") \
  X(PLI_imm_T1, "PLI (immediate) T1") \
  X(PLI_imm_T2, "PLI (immediate) T2") \
  X(PLI_lit_T3, "PLI (literal) T3") \
  X(PLI_reg_T1, "PLI (register) T1") \
  X(LDRH_imm_T2, "LDRH (immediate) T2") \
  X(LDRH_imm_T3, "LDRH (immediate) T3") \
  X(LDRHT_T1, "LDRHT T1") \
  X(LDRH_reg_T2, "LDRH (register) T2") \
  X(LDRH_lit_T1, "LDRH (literal) T1") \
  X(LDRSH_imm_T1, "LDRSH (immediate) T1") \
  X(LDRSH_imm_T2, "LDRSH (immediate) T2") \
  X(LDRSHT_T1, "LDRSHT T1") \
  X(LDRSH_reg_T2, "LDRSH (register) T2") \
  X(LDRSH_lit_T1, "LDRSH (literal) T1") \
  X(MEMHINT_h_imm, "memory hint (halfword, immediate)") \
  X(MEMHINT_h_imm8, "memory hint (halfword, negative immediate)") \
  X(MEMHINT_h_lit, "memory hint (halfword, literal)") \
  X(MEMHINT_h_reg, "memory hint (halfword, register)") \
  X(MEMHINT_sh_imm, "memory hint (signed halfword, immediate)") \
  X(MEMHINT_sh_imm8, "memory hint (signed halfword, negative immediate)") \
  X(MEMHINT_sh_lit, "memory hint (signed halfword, literal)") \
  X(MEMHINT_sh_reg, "memory hint (signed halfword, register)") \
  X(LDR_imm_T3, "LDR (immediate) T3") \
  X(LDR_imm_T4, "LDR (immediate) T4") \
  X(POP_T3, "POP T3") \
  X(LDRT_T1, "LDRT T1") \
  X(LDR_reg_T2, "LDR (register) T2") \
  X(LDR_lit_T2, "LDR (literal) T2")

enum class Op : std::uint8_t {
#define ORLIX_ARM_OP_ENUM(id, name) id,
  ORLIX_ARM_OPS(ORLIX_ARM_OP_ENUM)
#undef ORLIX_ARM_OP_ENUM
};

// "ADC (register) T1"
const char* op_name(Op op);

// A 32-bit Thumb encoding starts with 0b11101, 0b11110 or 0b11111.
constexpr bool is_wide(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// Executes one instruction. Returns nothing: an execute function that raises
// an exception calls the core's fault entry (which takes over the PC) and
// returns at once, leaving every register it had not yet written alone.
using Handler = void (*)(Core& core, const Instruction& insn);

// setflags of an encoding: always, never, or "!InITBlock()" (most 16-bit
// data-processing encodings), which the execute function asks the core for.
enum class SetFlags : std::uint8_t { Never = 0, Always = 1, OutsideIt = 2 };

namespace cond {
inline constexpr std::uint8_t kEq = 0, kNe = 1, kCs = 2, kCc = 3, kMi = 4, kPl = 5, kVs = 6, kVc = 7, kHi = 8,
                              kLs = 9, kGe = 10, kLt = 11, kGt = 12, kLe = 13, kAl = 14;
}

struct Instruction {
  Handler execute = nullptr;
  std::uint32_t imm = 0;
  // The encoding as fetched: a 16-bit one in the low half, a 32-bit one as
  // first halfword << 16 | second halfword.
  std::uint32_t encoding = 0;
  // Set by the core, not the tables: the address the record was decoded for
  // (or, in a placeholder of the run loop, the address it stands for).
  std::uint32_t pc = 0;

  std::uint8_t d = 0, n = 0, m = 0, t = 0, t2 = 0, a = 0;
  std::uint8_t size = 2;       // bytes: 2 or 4 (0 in the run loop's placeholders)
  std::uint8_t cycles = 1;     // base cycle count: timing::base_cycles(op) (a near B or BL: and its refill)
  std::uint8_t cond = cond::kAl;  // B<c> only: the condition in the encoding
  SetFlags setflags = SetFlags::Never;
  std::uint8_t shift_t = 0;    // SRType: 0 LSL, 1 LSR, 2 ASR, 3 ROR, 4 RRX
  std::uint8_t shift_n = 0;    // shift amount
  // Addressing and option bits: index (P), add (U), wback (W), and two
  // encoding-specific extras (e.g. the carry out of ThumbExpandImm_C, the
  // msb of a bit-field instruction).
  bool index = false, add = false, wback = false;
  std::uint8_t x = 0, y = 0;
  // Set by the core, not the tables: a branch that closes a loop which every
  // pass leaves unchanged (the loop skip may jump over its passes).
  bool loop : 1 = false;
  // Set by the core: a direct branch in its near form (Core::BranchWritePC_near),
  // whose imm is the distance to its target's record, not the branch offset.
  bool near : 1 = false;
  // Set by the core for a record in a code window: the bytes from this
  // record to the next instruction's, size halfwords of one record each
  // (0 in the run loop's placeholders, whose next record is themselves).
  std::uint8_t step = 0;
  // The encoding's identity, from its table line (a decode function may make
  // it the one the manual says to SEE, as LDR (literal) for an Rn of 1111).
  Op op = Op::Undefined;

  bool wide() const { return size == 4; }
};
// The run loop steps through arrays of records: a field more would cost it.
static_assert(sizeof(Instruction) <= 40);

}  // namespace orlix::sim::arm
