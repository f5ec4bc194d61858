// Static analysis of decoded code, for the simulator's own bookkeeping:
// where a direct branch goes, and whether a block is a polling loop that
// every pass leaves unchanged (the loop skip jumps over its passes). It works
// from the decoder's records (decoder.h), by their identity (Instruction::op),
// never from the encoding's bits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "arm/instruction.h"

namespace orlix::sim::arm {

// The records of the instructions in `code` (the bytes at `address`), each
// with its pc; a 32-bit instruction cut off by the end is left out.
std::vector<Instruction> decode_block(std::uint32_t address, std::span<const std::uint8_t> code);

struct BranchTarget {
  std::uint32_t address;
  bool conditional;  // B<c>: it may fall through
};

// The target of a B (any encoding) decoded at insn.pc; nullopt for any other
// instruction. Not for a record in its near form, whose imm is no offset.
std::optional<BranchTarget> b_target(const Instruction& insn);

// The target of a branch that may or may not be taken: B<c> and CB{N}Z.
std::optional<std::uint32_t> conditional_target(const Instruction& insn);

// A loop the simulator may jump over: it ends in a branch back to its first
// instruction, stores nothing, and writes no register (nor the flags) that it
// reads before writing, so every pass behaves like the one before as long as
// memory does not change. Only loads, compares, moves and simple register
// arithmetic qualify.
bool is_idempotent_loop(std::span<const Instruction> block);

}  // namespace orlix::sim::arm
