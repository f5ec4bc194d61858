#include "arm/thumb.h"

namespace orlix::sim::thumb {
namespace {

constexpr std::uint32_t kFlags = 1u << 16;  // the condition flags, as a pseudo-register
constexpr int kPc = 15;
constexpr int kSp = 13;

constexpr std::uint32_t bit(int reg) { return 1u << reg; }

struct Effect {
  bool allowed = false;  // the instruction may appear in a skippable loop
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
};

Effect allow(std::uint32_t reads, std::uint32_t writes) { return {true, reads, writes}; }

std::int32_t sign_extend(std::uint32_t value, int bits) {
  const std::uint32_t m = 1u << (bits - 1);
  return static_cast<std::int32_t>((value ^ m) - m);
}

// Effect of a 16-bit instruction that is not the loop's closing branch.
Effect effect16(std::uint16_t hw) {
  const int r0 = hw & 7, r3 = (hw >> 3) & 7, r6 = (hw >> 6) & 7, r8 = (hw >> 8) & 7;
  if (hw < 0x1800) return allow(bit(r3), bit(r0) | kFlags);                       // LSLS/LSRS/ASRS #imm
  if (hw < 0x2000) {                                                                // ADDS/SUBS
    const std::uint32_t rm = (hw & 0x0400) ? 0 : bit(r6);
    return allow(bit(r3) | rm, bit(r0) | kFlags);
  }
  if (hw < 0x2800) return allow(0, bit(r8) | kFlags);                               // MOVS #imm8
  if (hw < 0x3000) return allow(bit(r8), kFlags);                                   // CMP #imm8
  if (hw < 0x4000) return allow(bit(r8), bit(r8) | kFlags);                         // ADDS/SUBS #imm8
  if (hw < 0x4400) {                                                                // data processing
    const unsigned op = (hw >> 6) & 0xF;
    switch (op) {
      case 0x8: case 0xA: case 0xB: return allow(bit(r0) | bit(r3), kFlags);        // TST, CMP, CMN
      case 0x9: case 0xF: return allow(bit(r3), bit(r0) | kFlags);                  // NEGS, MVNS
      case 0x5: case 0x6: return allow(bit(r0) | bit(r3) | kFlags, bit(r0) | kFlags);  // ADCS, SBCS
      default: return allow(bit(r0) | bit(r3), bit(r0) | kFlags);
    }
  }
  if (hw < 0x4700) {                                                                // ADD/CMP/MOV high registers
    const int rdn = ((hw >> 4) & 8) | r0, rm = (hw >> 3) & 0xF;
    if (rdn == kPc || rm == kPc) return {};
    switch ((hw >> 8) & 3) {
      case 0: return allow(bit(rdn) | bit(rm), bit(rdn));
      case 1: return allow(bit(rdn) | bit(rm), kFlags);
      default: return allow(bit(rm), bit(rdn));
    }
  }
  if (hw < 0x4800) return {};                                                       // BX, BLX
  if (hw < 0x5000) return allow(0, bit(r8));                                        // LDR literal
  if (hw < 0x6000) {                                                                // register offset
    if (((hw >> 9) & 7) < 3) return {};                                             // stores
    return allow(bit(r3) | bit(r6), bit(r0));
  }
  if (hw < 0x9000) {                                                                // immediate offset
    if ((hw & 0x0800) == 0) return {};                                              // stores
    return allow(bit(r3), bit(r0));
  }
  if (hw < 0xA000) {                                                                // SP relative
    if ((hw & 0x0800) == 0) return {};
    return allow(bit(kSp), bit(r8));
  }
  if ((hw & 0xFF00) == 0xB200) return allow(bit(r3), bit(r0));                      // SXTH/SXTB/UXTH/UXTB
  if (hw == 0xBF00) return allow(0, 0);                                             // NOP
  return {};
}

// Effect of a 32-bit instruction that is not the loop's closing branch.
Effect effect32(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xFE00) == 0xF800) {  // single load or store
    const bool load = hw1 & 0x10;
    const int rn = hw1 & 0xF, rt = hw2 >> 12;
    if (!load || rt == kPc) return {};
    if (rn == kPc || (hw1 & 0x80)) return allow(rn == kPc ? 0 : bit(rn), bit(rt));  // literal, imm12
    if (hw2 & 0x0800) {                                                              // imm8
      if (hw2 & 0x0100) return {};                                                   // writeback
      return allow(bit(rn), bit(rt));
    }
    if ((hw2 & 0x0FC0) == 0) return allow(bit(rn) | bit(hw2 & 0xF), bit(rt));      // register
    return {};
  }
  // CMP.W, CMN.W, TST.W with an immediate: the data-processing forms whose Rd is PC.
  const unsigned dp = hw1 & 0xFBF0;
  if ((dp == 0xF1B0 || dp == 0xF110 || dp == 0xF010) && (hw2 & 0x8F00) == 0x0F00) {
    return allow(bit(hw1 & 0xF), kFlags);
  }
  return {};
}

// Target of a branch at the end of a block, and whether it reads the flags.
std::optional<std::uint32_t> branch_target(const Instruction& i, bool* conditional) {
  *conditional = false;
  if (!i.wide) {
    if ((i.hw1 & 0xF000) == 0xD000 && ((i.hw1 >> 8) & 0xF) < 0xE) {
      *conditional = true;
      return i.address + 4 + 2 * sign_extend(i.hw1 & 0xFF, 8);
    }
    if ((i.hw1 & 0xF800) == 0xE000) return i.address + 4 + 2 * sign_extend(i.hw1 & 0x7FF, 11);
    return std::nullopt;
  }
  if ((i.hw1 & 0xF800) != 0xF000) return std::nullopt;
  const std::uint32_t s = (i.hw1 >> 10) & 1, j1 = (i.hw2 >> 13) & 1, j2 = (i.hw2 >> 11) & 1;
  const std::uint32_t imm11 = i.hw2 & 0x7FF;
  if ((i.hw2 & 0xD000) == 0x9000) {  // B.W
    const std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    const std::uint32_t off = (s << 24) | (i1 << 23) | (i2 << 22) | ((i.hw1 & 0x3FFu) << 12) | (imm11 << 1);
    return i.address + 4 + sign_extend(off, 25);
  }
  if ((i.hw2 & 0xD000) == 0x8000 && ((i.hw1 >> 6) & 0xF) < 0xE) {  // B<cond>.W
    *conditional = true;
    const std::uint32_t off = (s << 20) | (j2 << 19) | (j1 << 18) | ((i.hw1 & 0x3Fu) << 12) | (imm11 << 1);
    return i.address + 4 + sign_extend(off, 21);
  }
  return std::nullopt;
}

}  // namespace

std::vector<Instruction> decode(std::uint32_t address, std::span<const std::uint8_t> code) {
  std::vector<Instruction> out;
  std::size_t at = 0;
  while (at + 2 <= code.size()) {
    Instruction i{address + static_cast<std::uint32_t>(at),
                  static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8)), 0, false};
    at += 2;
    if (is_wide(i.hw1)) {
      if (at + 2 > code.size()) break;
      i.hw2 = static_cast<std::uint16_t>(code[at] | (code[at + 1] << 8));
      i.wide = true;
      at += 2;
    }
    out.push_back(i);
  }
  return out;
}

bool is_idempotent_loop(std::span<const Instruction> block) {
  if (block.empty()) return false;
  bool conditional = false;
  const auto target = branch_target(block.back(), &conditional);
  if (!target || *target != block.front().address) return false;

  std::vector<Effect> effects;
  std::uint32_t all_writes = 0;
  for (std::size_t n = 0; n + 1 < block.size(); ++n) {
    const Instruction& i = block[n];
    const Effect e = i.wide ? effect32(i.hw1, i.hw2) : effect16(i.hw1);
    if (!e.allowed) return false;
    effects.push_back(e);
    all_writes |= e.writes;
  }
  effects.push_back(allow(conditional ? kFlags : 0, 0));

  std::uint32_t written = 0;
  for (const Effect& e : effects) {
    const std::uint32_t live_in = e.reads & ~written;
    if (live_in & all_writes) return false;
    written |= e.writes;
  }
  return true;
}

bool is_branch_to_self(std::span<const Instruction> block) {
  if (block.size() != 1) return false;
  bool conditional = false;
  const auto target = branch_target(block.front(), &conditional);
  return target && !conditional && *target == block.front().address;
}

std::optional<std::uint32_t> access_address(const Instruction& i,
                                            const std::function<std::uint32_t(int)>& reg) {
  const std::uint32_t literal_base = (i.address + 4) & ~3u;
  if (!i.wide) {
    const std::uint16_t hw = i.hw1;
    const int r3 = (hw >> 3) & 7, r6 = (hw >> 6) & 7;
    const std::uint32_t imm5 = (hw >> 6) & 0x1F;
    if ((hw & 0xF800) == 0x4800) return literal_base + 4 * (hw & 0xFF);
    if ((hw & 0xF000) == 0x5000) return reg(r3) + reg(r6);
    if ((hw & 0xF000) == 0x6000) return reg(r3) + 4 * imm5;
    if ((hw & 0xF000) == 0x7000) return reg(r3) + imm5;
    if ((hw & 0xF000) == 0x8000) return reg(r3) + 2 * imm5;
    if ((hw & 0xF000) == 0x9000) return reg(kSp) + 4 * (hw & 0xFF);
    return std::nullopt;
  }
  const int rn = i.hw1 & 0xF;
  if ((i.hw1 & 0xFE00) == 0xF800) {
    if (rn == kPc) {
      const std::uint32_t imm12 = i.hw2 & 0xFFF;
      return (i.hw1 & 0x80) ? literal_base + imm12 : literal_base - imm12;
    }
    if (i.hw1 & 0x80) return reg(rn) + (i.hw2 & 0xFFF);
    if (i.hw2 & 0x0800) {
      const std::uint32_t imm8 = i.hw2 & 0xFF;
      const bool index = i.hw2 & 0x0400, up = i.hw2 & 0x0200;
      if (!index) return reg(rn);
      return up ? reg(rn) + imm8 : reg(rn) - imm8;
    }
    if ((i.hw2 & 0x0FC0) == 0) return reg(rn) + (reg(i.hw2 & 0xF) << ((i.hw2 >> 4) & 3));
    return std::nullopt;
  }
  if ((i.hw1 & 0xFE40) == 0xE840) {  // LDRD/STRD
    const std::uint32_t imm = 4u * (i.hw2 & 0xFF);
    const bool index = i.hw1 & 0x0100, up = i.hw1 & 0x0080;
    const std::uint32_t base = rn == kPc ? literal_base : reg(rn);
    if (!index) return base;
    return up ? base + imm : base - imm;
  }
  return std::nullopt;
}

}  // namespace orlix::sim::thumb
