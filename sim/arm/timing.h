// The Cortex-M3's instruction timing, every rule the core models in one
// place; the interpreter's execute functions and the block translator both
// count with these. Each rule names the row or note of the processor
// manual's table "Cortex-M3 instruction timings" (TRM) it comes from.
//
// How a count is made up: the run loop charges an instruction's base count
// (base_cycles, in its record) before its execute function runs; the execute
// function adds what only it knows: the second cycle of a load or store that
// does not pipeline, an unaligned access, the N of a block transfer, the
// operand-dependent part of a long multiply or divide, and P, the pipeline
// refill of a branch taken. With Timing::Instructions every instruction
// counts one cycle and nothing is added.
//
// Not modelled: the refill's range (TRM note on P: 1 to 3 cycles with the
// target's alignment and width, and whether the address is speculated
// early; this model takes 2 always), wait states beyond the flash's, the
// barriers' wait for outstanding transfers (DMB, DSB: 1 + B, with B = 0).
#pragma once

#include <cstdint>

#include "arm/alu.h"
#include "arm/instruction.h"

namespace orlix::sim {

enum class Timing : std::uint8_t {
  Cycles,        // the Cortex-M3's instruction timing
  Instructions,  // one cycle per instruction (as simpler simulators count)
};

}  // namespace orlix::sim

namespace orlix::sim::arm::timing {

// The base count of an instruction identity: the table's count without P,
// without the cycle a load or store gains when it does not pipeline, and
// without the operand-dependent part.
std::uint8_t base_cycles(Op op);

// P (TRM note on P), as this model takes it: what a taken branch adds.
inline constexpr unsigned kRefill = 2;
constexpr unsigned refill(Timing t) { return t == Timing::Cycles ? kRefill : 0; }

// LDR, STR and their byte and halfword forms: 2 (TRM rows "LDR", "STR");
// 1 when it follows a load whose destination it does not use for its
// address (TRM note: neighbouring loads and stores pipeline their address
// and data phases), the cycle this adds to the base count otherwise.
inline constexpr unsigned kNotPipelined = 1;

// An unaligned single access (TRM note on unaligned accesses: split into
// aligned ones): one more cycle, two for a word at an odd address.
constexpr unsigned unaligned_cycles(std::uint32_t address, unsigned size) {
  if ((address & (size - 1)) == 0) return 0;
  return size == 4 && (address & 1u) ? 2 : 1;
}

// LDRD, STRD: 1 + 2 (TRM rows "LDRD", "STRD"), the 2 added to the base count.
inline constexpr unsigned kDualTransfers = 2;

// LDM, STM, PUSH, POP: 1 + N (TRM rows "LDM", "STM", "PUSH", "POP"), the N
// added to the base count; + P when the PC is loaded.
constexpr unsigned transfer_cycles(unsigned registers) { return registers; }

// An instruction of an IT block that fails its condition takes one cycle
// whatever it is (TRM note on conditional instructions), in place of its own.
inline constexpr unsigned kConditionFailed = 1;

// B and BL: 1 + P (TRM rows "B", "BL"). A near form (Instruction::near) has
// the refill of those that always branch in its base count: it then adds
// nothing when it runs.
constexpr bool refill_in_base(Op op) { return op == Op::B_T2 || op == Op::B_T4 || op == Op::BL_T1; }

// UMULL, SMULL: 3 to 5; UMLAL, SMLAL: 4 to 7 (TRM rows "UMULL", "SMULL",
// "UMLAL", "SMLAL"), ending early on small operands (magnitudes below 64K),
// the signed accumulate one cycle longer than the unsigned. The TRM does not
// give the split; this model charges one cycle more for each operand of 64K
// or more in magnitude. The whole count; the base count is part of it.
constexpr unsigned long_multiply_cycles(std::uint32_t rn, std::uint32_t rm, bool is_signed, bool accumulate) {
  const auto large = [is_signed](std::uint32_t v) {
    const std::uint32_t magnitude = is_signed && Bit(v, 31) ? 0u - v : v;
    return magnitude >= 0x10000u ? 1u : 0u;
  };
  return (accumulate ? 4u + (is_signed ? 1u : 0u) : 3u) + large(rn) + large(rm);
}

// SDIV, UDIV: 2 to 12 (TRM rows "SDIV", "UDIV"), ending early on the
// operands' leading zeros (for SDIV, of their magnitudes). The TRM does not
// give the rule; this model charges 2 cycles, plus ten for a full 32-bit
// quotient and in proportion to the quotient's significant bits below that:
// 2 + ceil(10 * bits / 32). A divisor of zero, or one larger than the
// dividend, takes 2. The whole count; the base count is part of it.
constexpr unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed) {
  if (is_signed) {
    if (Bit(dividend, 31)) dividend = 0u - dividend;
    if (Bit(divisor, 31)) divisor = 0u - divisor;
  }
  if (divisor == 0 || dividend < divisor) return 2;
  const unsigned bits = CountLeadingZeroBits(divisor) - CountLeadingZeroBits(dividend) + 1;
  return 2 + (10 * bits + 31) / 32;
}

}  // namespace orlix::sim::arm::timing
