// The 32-bit data-processing instructions, as the manual's Operation
// pseudocode writes them. The decoder has already rejected every register
// choice the manual calls UNPREDICTABLE, so none of these writes the PC.
#include "arm/execute_t32_data.h"

#include <bit>
#include <cstdint>

#include "arm/alu.h"
#include "arm/flags.h"
#include "arm/timing.h"

namespace orlix::sim::arm::t32 {
namespace {

struct Operand {
  std::uint32_t value;
  bool carry;  // the shifter's carry-out, for the logical operations
};

// (imm32, carry) = ThumbExpandImm_C(imm12, APSR.C), expanded at decode time.
Operand imm_operand(const Core& core, const Instruction& insn) {
  return {insn.imm, insn.x ? Bit(insn.imm, 31) : core.state().c};
}

// (shifted, carry) = Shift_C(R[m], shift_t, shift_n, APSR.C). LSL, by 0 to
// 31, is the shift compilers emit nearly always: its own path, with the type
// known, skips the switch over the others.
Operand reg_operand(const Core& core, const Instruction& insn) {
  const SRType type = static_cast<SRType>(insn.shift_t);
  const ShiftResult s = type == SRType::LSL ? Shift_C(core.R(insn.m), SRType::LSL, insn.shift_n & 31u, core.state().c)
                                            : Shift_C(core.R(insn.m), type, insn.shift_n, core.state().c);
  return {s.result, s.carry};
}

// setflags of a 32-bit encoding is its S bit.
bool setflags(const Instruction& insn) { return insn.setflags == SetFlags::Always; }

// R[d] = result. The decoder has rejected the PC as d in every encoding
// here, and the SP in all but the SP-relative ADD/SUB and MOV (register),
// whose handlers (kSp) write through set_R.
template <bool kSp = false>
void write(Core& core, unsigned d, std::uint32_t result) {
  if (kSp) {
    core.set_R(d, result);
  } else {
    core.state().r[d] = result;
  }
}

// AND, BIC, ORR, ORN, EOR, MOV, MVN and (kTest) TST, TEQ: N, Z and the
// shifter's C; V unchanged.
template <LogicOp kOp, bool kTest, bool kSp = false>
void logical(Core& core, const Instruction& insn, Operand op2) {
  const std::uint32_t rn = core.R(insn.n);
  std::uint32_t result = 0;
  switch (kOp) {
    case LogicOp::And: result = rn & op2.value; break;
    case LogicOp::Bic: result = rn & ~op2.value; break;
    case LogicOp::Orr: result = rn | op2.value; break;
    case LogicOp::Orn: result = rn | ~op2.value; break;
    case LogicOp::Eor: result = rn ^ op2.value; break;
    case LogicOp::Mov: result = op2.value; break;
    case LogicOp::Mvn: result = ~op2.value; break;
  }
  if (!kTest) write<kSp>(core, insn.d, result);
  if (kTest || setflags(insn)) {
    CoreState& s = core.state();
    set_nz(s, result);
    s.c = op2.carry;
  }
}

// ADD, ADC, SUB, SBC, RSB and (kTest) CMN, CMP, through AddWithCarry.
template <ArithOp kOp, bool kTest, bool kSp = false>
void arith(Core& core, const Instruction& insn, Operand op2) {
  const std::uint32_t rn = core.R(insn.n);
  const bool c = core.state().c;
  AddResult r{};
  switch (kOp) {
    case ArithOp::Add: r = AddWithCarry(rn, op2.value, false); break;
    case ArithOp::Adc: r = AddWithCarry(rn, op2.value, c); break;
    case ArithOp::Sub: r = AddWithCarry(rn, ~op2.value, true); break;
    case ArithOp::Sbc: r = AddWithCarry(rn, ~op2.value, c); break;
    case ArithOp::Rsb: r = AddWithCarry(~rn, op2.value, true); break;
  }
  if (!kTest) write<kSp>(core, insn.d, r.result);
  if (kTest || setflags(insn)) {
    CoreState& s = core.state();
    set_nz(s, r.result);
    s.c = r.carry;
    s.v = r.overflow;
  }
}

std::uint32_t align4(std::uint32_t x) { return x & ~3u; }

}  // namespace

#define ORLIX_ARM_DEFINE_DP(op, kind, kOp, kTest)                                        \
  void exec_##op##_imm(Core& core, const Instruction& insn) {                            \
    kind<kOp, kTest>(core, insn, imm_operand(core, insn));                               \
  }                                                                                      \
  void exec_##op##_reg(Core& core, const Instruction& insn) {                            \
    kind<kOp, kTest>(core, insn, reg_operand(core, insn));                               \
  }
ORLIX_ARM_DEFINE_DP(and, logical, LogicOp::And, false)
ORLIX_ARM_DEFINE_DP(tst, logical, LogicOp::And, true)
ORLIX_ARM_DEFINE_DP(bic, logical, LogicOp::Bic, false)
ORLIX_ARM_DEFINE_DP(orr, logical, LogicOp::Orr, false)
ORLIX_ARM_DEFINE_DP(mov, logical, LogicOp::Mov, false)
ORLIX_ARM_DEFINE_DP(orn, logical, LogicOp::Orn, false)
ORLIX_ARM_DEFINE_DP(mvn, logical, LogicOp::Mvn, false)
ORLIX_ARM_DEFINE_DP(eor, logical, LogicOp::Eor, false)
ORLIX_ARM_DEFINE_DP(teq, logical, LogicOp::Eor, true)
ORLIX_ARM_DEFINE_DP(add, arith, ArithOp::Add, false)
ORLIX_ARM_DEFINE_DP(cmn, arith, ArithOp::Add, true)
ORLIX_ARM_DEFINE_DP(adc, arith, ArithOp::Adc, false)
ORLIX_ARM_DEFINE_DP(sbc, arith, ArithOp::Sbc, false)
ORLIX_ARM_DEFINE_DP(sub, arith, ArithOp::Sub, false)
ORLIX_ARM_DEFINE_DP(cmp, arith, ArithOp::Sub, true)
ORLIX_ARM_DEFINE_DP(rsb, arith, ArithOp::Rsb, false)
#undef ORLIX_ARM_DEFINE_DP

void exec_add_sp_imm(Core& core, const Instruction& insn) {
  arith<ArithOp::Add, false, true>(core, insn, imm_operand(core, insn));
}
void exec_sub_sp_imm(Core& core, const Instruction& insn) {
  arith<ArithOp::Sub, false, true>(core, insn, imm_operand(core, insn));
}
void exec_add_sp_reg(Core& core, const Instruction& insn) {
  arith<ArithOp::Add, false, true>(core, insn, reg_operand(core, insn));
}
void exec_sub_sp_reg(Core& core, const Instruction& insn) {
  arith<ArithOp::Sub, false, true>(core, insn, reg_operand(core, insn));
}
void exec_mov_sp_reg(Core& core, const Instruction& insn) {
  logical<LogicOp::Mov, false, true>(core, insn, reg_operand(core, insn));
}

// ---- plain binary immediate -----------------------------------------------------

void exec_addw(Core& core, const Instruction& insn) { write(core, insn.d, core.R(insn.n) + insn.imm); }
void exec_subw(Core& core, const Instruction& insn) { write(core, insn.d, core.R(insn.n) - insn.imm); }
void exec_addw_sp(Core& core, const Instruction& insn) { core.set_R(insn.d, core.R(13) + insn.imm); }
void exec_subw_sp(Core& core, const Instruction& insn) { core.set_R(insn.d, core.R(13) - insn.imm); }

// ADR: Align(PC, 4) + or - imm32.
void exec_adr(Core& core, const Instruction& insn) {
  const std::uint32_t base = align4(core.R(15));
  write(core, insn.d, insn.add ? base + insn.imm : base - insn.imm);
}

void exec_movw(Core& core, const Instruction& insn) { write(core, insn.d, insn.imm); }

// MOVT: R[d]<31:16> = imm16, R[d]<15:0> unchanged.
void exec_movt(Core& core, const Instruction& insn) {
  write(core, insn.d, (insn.imm << 16) | (core.R(insn.d) & 0xFFFFu));
}

// SSAT/USAT: saturate_to in imm (SSAT: 1..32, USAT: 0..31); sets Q on saturation.
void exec_ssat(Core& core, const Instruction& insn) {
  const std::uint32_t operand = Shift(core.R(insn.n), static_cast<SRType>(insn.shift_t), insn.shift_n, core.state().c);
  const SatResult r = SignedSatQ(static_cast<std::int32_t>(operand), insn.imm);
  write(core, insn.d, r.result);
  if (r.saturated) core.state().q = true;
}

void exec_usat(Core& core, const Instruction& insn) {
  const std::uint32_t operand = Shift(core.R(insn.n), static_cast<SRType>(insn.shift_t), insn.shift_n, core.state().c);
  const SatResult r = UnsignedSatQ(static_cast<std::int32_t>(operand), insn.imm);
  write(core, insn.d, r.result);
  if (r.saturated) core.state().q = true;
}

// Bit fields: x = lsbit, y = widthminus1 (SBFX, UBFX) or msbit (BFI, BFC).
void exec_sbfx(Core& core, const Instruction& insn) {
  write(core, insn.d, SignedBitFieldExtract(core.R(insn.n), insn.x, insn.y));
}
void exec_ubfx(Core& core, const Instruction& insn) {
  write(core, insn.d, UnsignedBitFieldExtract(core.R(insn.n), insn.x, insn.y));
}
void exec_bfi(Core& core, const Instruction& insn) {
  write(core, insn.d, BitFieldInsert(core.R(insn.d), core.R(insn.n), insn.y, insn.x));
}
void exec_bfc(Core& core, const Instruction& insn) {
  write(core, insn.d, BitFieldInsert(core.R(insn.d), 0, insn.y, insn.x));
}

// ---- register-controlled shifts, extends, miscellaneous -------------------------

void exec_shift_reg(Core& core, const Instruction& insn) {
  const unsigned shift_n = core.R(insn.m) & 0xFFu;
  const ShiftResult r = Shift_C(core.R(insn.n), static_cast<SRType>(insn.shift_t), shift_n, core.state().c);
  write(core, insn.d, r.result);
  if (setflags(insn)) {
    CoreState& s = core.state();
    set_nz(s, r.result);
    s.c = r.carry;
  }
}

void exec_sxth(Core& core, const Instruction& insn) {
  write(core, insn.d, SignExtend(ROR(core.R(insn.m), insn.shift_n), 16));
}
void exec_uxth(Core& core, const Instruction& insn) {
  write(core, insn.d, ZeroExtend(ROR(core.R(insn.m), insn.shift_n), 16));
}
void exec_sxtb(Core& core, const Instruction& insn) {
  write(core, insn.d, SignExtend(ROR(core.R(insn.m), insn.shift_n), 8));
}
void exec_uxtb(Core& core, const Instruction& insn) {
  write(core, insn.d, ZeroExtend(ROR(core.R(insn.m), insn.shift_n), 8));
}

void exec_rev(Core& core, const Instruction& insn) { write(core, insn.d, __builtin_bswap32(core.R(insn.m))); }

void exec_rev16(Core& core, const Instruction& insn) {
  const std::uint32_t v = core.R(insn.m);
  write(core, insn.d, ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu));
}

void exec_rbit(Core& core, const Instruction& insn) {
  std::uint32_t v = core.R(insn.m);
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  write(core, insn.d, __builtin_bswap32(v));
}

// REVSH: result<31:8> = SignExtend(R[m]<7:0>), result<7:0> = R[m]<15:8>.
void exec_revsh(Core& core, const Instruction& insn) {
  const std::uint32_t v = core.R(insn.m);
  write(core, insn.d, (SignExtend(v, 8) << 8) | Bits(v, 15, 8));
}

void exec_clz(Core& core, const Instruction& insn) { write(core, insn.d, CountLeadingZeroBits(core.R(insn.m))); }

// ---- multiplies and divides -----------------------------------------------------

void exec_mul(Core& core, const Instruction& insn) { write(core, insn.d, core.R(insn.n) * core.R(insn.m)); }

void exec_mla(Core& core, const Instruction& insn) {
  write(core, insn.d, core.R(insn.a) + core.R(insn.n) * core.R(insn.m));
}

void exec_mls(Core& core, const Instruction& insn) {
  write(core, insn.d, core.R(insn.a) - core.R(insn.n) * core.R(insn.m));
}

namespace {

// R[dHi]:R[dLo] (RdLo in `a`, RdHi in `d`).
void write_long(Core& core, const Instruction& insn, std::uint64_t result) {
  write(core, insn.d, static_cast<std::uint32_t>(result >> 32));
  write(core, insn.a, static_cast<std::uint32_t>(result));
}

std::uint64_t read_long(const Core& core, const Instruction& insn) {
  return (std::uint64_t{core.R(insn.d)} << 32) | core.R(insn.a);
}

std::int64_t sint(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// The whole count less the base count the run loop has charged (the record's).
void charge_long_multiply(Core& core, const Instruction& insn, bool is_signed, bool accumulate) {
  core.add_cycles(timing::long_multiply_cycles(core.R(insn.n), core.R(insn.m), is_signed, accumulate) - insn.cycles);
}

}  // namespace

void exec_smull(Core& core, const Instruction& insn) {
  charge_long_multiply(core, insn, true, false);
  write_long(core, insn, static_cast<std::uint64_t>(sint(core.R(insn.n)) * sint(core.R(insn.m))));
}

void exec_umull(Core& core, const Instruction& insn) {
  charge_long_multiply(core, insn, false, false);
  write_long(core, insn, std::uint64_t{core.R(insn.n)} * core.R(insn.m));
}

void exec_smlal(Core& core, const Instruction& insn) {
  charge_long_multiply(core, insn, true, true);
  const std::uint64_t product = static_cast<std::uint64_t>(sint(core.R(insn.n)) * sint(core.R(insn.m)));
  write_long(core, insn, product + read_long(core, insn));
}

void exec_umlal(Core& core, const Instruction& insn) {
  charge_long_multiply(core, insn, false, true);
  write_long(core, insn, std::uint64_t{core.R(insn.n)} * core.R(insn.m) + read_long(core, insn));
}

// SDIV/UDIV: a zero divisor raises UsageFault DIVBYZERO under CCR.DIV_0_TRP
// (R[d] unchanged), else gives 0. SDIV rounds towards zero; 0x80000000 / -1
// gives 0x80000000.
void exec_sdiv(Core& core, const Instruction& insn) {
  const std::uint32_t n = core.R(insn.n), m = core.R(insn.m);
  if (m == 0 && core.divide_by_zero_trap()) return core.UsageFault(cfsr::kDivByZero);
  core.add_cycles(timing::divide_cycles(n, m, true) - insn.cycles);
  const std::int64_t q = m == 0 ? 0 : sint(n) / sint(m);
  write(core, insn.d, static_cast<std::uint32_t>(q));
}

void exec_udiv(Core& core, const Instruction& insn) {
  const std::uint32_t n = core.R(insn.n), m = core.R(insn.m);
  if (m == 0 && core.divide_by_zero_trap()) return core.UsageFault(cfsr::kDivByZero);
  core.add_cycles(timing::divide_cycles(n, m, false) - insn.cycles);
  write(core, insn.d, m == 0 ? 0 : n / m);
}

}  // namespace orlix::sim::arm::t32
