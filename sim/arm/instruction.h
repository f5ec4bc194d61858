// One decoded instruction: what the decoder makes of an encoding once, and
// what the run loop executes every time the address is reached.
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
  std::uint8_t cycles = 1;     // base cycle count (the TRM's, without pipeline refill or wait states)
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
  bool loop = false;
  // Set by the core for a record in a code window: the bytes from this
  // record to the next instruction's, size halfwords of one record each
  // (0 in the run loop's placeholders, whose next record is themselves).
  std::uint8_t step = 0;

  bool wide() const { return size == 4; }
};

}  // namespace orlix::sim::arm
