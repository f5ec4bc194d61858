#include "arm/analysis.h"

#include "arm/decoder.h"

namespace orlix::sim::arm {
namespace {

constexpr std::uint32_t kFlags = 1u << 16;  // the condition flags, as a pseudo-register

constexpr std::uint32_t bit(unsigned reg) { return 1u << reg; }

struct Effect {
  bool allowed = false;  // the instruction may appear in a skippable loop
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
};

Effect allow(std::uint32_t reads, std::uint32_t writes) { return {true, reads, writes}; }

// The registers and flags an instruction that is not the loop's closing
// branch reads and writes, for the instructions a polling loop may hold.
Effect effect(const Instruction& i) {
  const std::uint32_t d = bit(i.d), n = bit(i.n), m = bit(i.m), t = bit(i.t);
  switch (i.op) {
    // 16-bit data processing: the flags set (outside an IT block) count as written.
    case Op::LSL_imm_T1: case Op::LSR_imm_T1: case Op::ASR_imm_T1:
    case Op::MVN_reg_T1:
      return allow(m, d | kFlags);
    case Op::ADD_imm_T1: case Op::SUB_imm_T1: case Op::ADD_imm_T2: case Op::SUB_imm_T2:
    case Op::RSB_imm_T1:
      return allow(n, d | kFlags);
    case Op::ADD_reg_T1: case Op::SUB_reg_T1:
    case Op::AND_reg_T1: case Op::EOR_reg_T1: case Op::ORR_reg_T1: case Op::BIC_reg_T1:
    case Op::LSL_reg_T1: case Op::LSR_reg_T1: case Op::ASR_reg_T1: case Op::ROR_reg_T1:
    case Op::MUL_T1:
      return allow(n | m, d | kFlags);
    case Op::ADC_reg_T1: case Op::SBC_reg_T1: return allow(n | m | kFlags, d | kFlags);
    case Op::MOV_imm_T1: return allow(0, d | kFlags);
    case Op::CMP_imm_T1: return allow(n, kFlags);
    case Op::TST_reg_T1: case Op::CMP_reg_T1: case Op::CMN_reg_T1: case Op::CMP_reg_T2:
      return allow(n | m, kFlags);
    // High registers, the PC excepted.
    case Op::ADD_reg_T2:
      if (i.d == 15 || i.m == 15) return {};
      return allow(n | m, d);
    case Op::MOV_reg_T1:
      if (i.d == 15 || i.m == 15) return {};
      return allow(m, d);
    case Op::SXTH_T1: case Op::SXTB_T1: case Op::UXTH_T1: case Op::UXTB_T1: return allow(m, d);
    case Op::NOP_T1: return allow(0, 0);
    // 32-bit compares and tests with an immediate.
    case Op::CMP_imm_T2: case Op::CMN_imm_T1: case Op::TST_imm_T1: return allow(n, kFlags);
    // Loads without write-back, not to the PC (the literal ones read no register).
    case Op::LDR_lit_T1:
    case Op::LDR_lit_T2: case Op::LDRB_lit_T1: case Op::LDRSB_lit_T1: case Op::LDRH_lit_T1: case Op::LDRSH_lit_T1:
      if (i.t == 15) return {};
      return allow(0, t);
    case Op::LDR_imm_T1: case Op::LDRB_imm_T1: case Op::LDRH_imm_T1: case Op::LDR_imm_T2:
    case Op::LDR_imm_T3: case Op::LDRB_imm_T2: case Op::LDRSB_imm_T1: case Op::LDRH_imm_T2: case Op::LDRSH_imm_T1:
    case Op::LDR_imm_T4: case Op::LDRB_imm_T3: case Op::LDRSB_imm_T2: case Op::LDRH_imm_T3: case Op::LDRSH_imm_T2:
    case Op::LDRT_T1: case Op::LDRBT_T1: case Op::LDRSBT_T1: case Op::LDRHT_T1: case Op::LDRSHT_T1:
      if (i.t == 15 || i.wback) return {};
      return allow(n, t);
    case Op::LDR_reg_T1: case Op::LDRB_reg_T1: case Op::LDRH_reg_T1: case Op::LDRSB_reg_T1: case Op::LDRSH_reg_T1:
    case Op::LDR_reg_T2: case Op::LDRB_reg_T2: case Op::LDRSB_reg_T2: case Op::LDRH_reg_T2: case Op::LDRSH_reg_T2:
      if (i.t == 15) return {};
      return allow(n | m, t);
    default: return {};
  }
}

}  // namespace

std::vector<Instruction> decode_block(std::uint32_t address, std::span<const std::uint8_t> code) {
  std::vector<Instruction> out;
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    const auto hw1 = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
    std::uint16_t hw2 = 0;
    if (is_wide(hw1)) {
      if (at + 4 > code.size()) break;
      hw2 = static_cast<std::uint16_t>(code[at + 2] | (code[at + 3] << 8));
    }
    Instruction insn = decode(hw1, hw2);
    insn.pc = address + static_cast<std::uint32_t>(at);
    at += insn.size;
    out.push_back(insn);
  }
  return out;
}

std::optional<BranchTarget> b_target(const Instruction& insn) {
  switch (insn.op) {
    case Op::B_T1: case Op::B_T2: case Op::B_T3: case Op::B_T4:
      return BranchTarget{insn.pc + 4 + insn.imm, insn.cond != cond::kAl};
    default: return std::nullopt;
  }
}

std::optional<std::uint32_t> conditional_target(const Instruction& insn) {
  switch (insn.op) {
    case Op::B_T1: case Op::B_T3: case Op::CBZ_T1: return insn.pc + 4 + insn.imm;
    default: return std::nullopt;
  }
}

bool is_idempotent_loop(std::span<const Instruction> block) {
  if (block.empty()) return false;
  const auto target = b_target(block.back());
  if (!target || target->address != block.front().pc) return false;

  std::vector<Effect> effects;
  std::uint32_t all_writes = 0;
  for (std::size_t k = 0; k + 1 < block.size(); ++k) {
    const Effect e = effect(block[k]);
    if (!e.allowed) return false;
    effects.push_back(e);
    all_writes |= e.writes;
  }
  effects.push_back(allow(target->conditional ? kFlags : 0, 0));

  std::uint32_t written = 0;
  for (const Effect& e : effects) {
    const std::uint32_t live_in = e.reads & ~written;
    if (live_in & all_writes) return false;
    written |= e.writes;
  }
  return true;
}

}  // namespace orlix::sim::arm
