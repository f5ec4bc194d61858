#include "arm/timing.h"

#include "arm/alu.h"

namespace orlix::sim::arm::timing {

std::uint8_t base_cycles(Op op) {
  switch (op) {
    // MSR: 2 (TRM row "MSR").
    case Op::MSR_T1: return 2;
    // MLA, MLS: 2 (TRM rows "MLA", "MLS"); MUL: 1 (TRM row "MUL").
    case Op::MLA_T1: case Op::MLS_T1: return 2;
    // The long multiplies and the divides: their shortest count here,
    // the rest in long_multiply_cycles and divide_cycles.
    case Op::SMULL_T1: case Op::UMULL_T1: return 3;
    case Op::SMLAL_T1: case Op::UMLAL_T1: return 4;
    case Op::SDIV_T1: case Op::UDIV_T1: return 2;
    // TBB, TBH: 2 + P (TRM rows "TBB", "TBH").
    case Op::TBB_T1: case Op::TBH_T1: return 2;
    // Everything else starts at 1: the data-processing instructions (TRM
    // rows "ADD", "MOV"... : 1), the loads and stores (their second cycle
    // is kNotPipelined's), the block transfers (1 + N), the branches
    // (1 + P), the hints and barriers (1; ISB 1 + P).
    default: return 1;
  }
}

unsigned long_multiply_cycles(std::uint32_t rn, std::uint32_t rm, bool is_signed, bool accumulate) {
  const auto large = [is_signed](std::uint32_t v) {
    const std::uint32_t magnitude = is_signed && Bit(v, 31) ? 0u - v : v;
    return magnitude >= 0x10000u ? 1u : 0u;
  };
  return (accumulate ? 4u + (is_signed ? 1u : 0u) : 3u) + large(rn) + large(rm);
}

unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed) {
  if (is_signed) {
    if (Bit(dividend, 31)) dividend = 0u - dividend;
    if (Bit(divisor, 31)) divisor = 0u - divisor;
  }
  if (divisor == 0 || dividend < divisor) return 2;
  const unsigned bits = CountLeadingZeroBits(divisor) - CountLeadingZeroBits(dividend) + 1;
  return 2 + (10 * bits + 31) / 32;
}

}  // namespace orlix::sim::arm::timing
