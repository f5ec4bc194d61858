#include "arm/timing.h"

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

}  // namespace orlix::sim::arm::timing
