// Just enough Thumb-2 decoding for the simulator's own bookkeeping: how many
// instructions a translated block holds, whether a block is a side-effect-free
// polling loop that may be skipped, whether it is a branch to itself, and the
// address a load or store computes (to name the instruction behind an access).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orlix::sim::thumb {

struct Instruction {
  std::uint32_t address;
  std::uint16_t hw1;
  std::uint16_t hw2;  // 0 for a 16-bit instruction
  bool wide;
};

// A 32-bit Thumb-2 encoding starts with 0b11101, 0b11110 or 0b11111.
constexpr bool is_wide(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// Splits `code` (the bytes of a block starting at `address`) into instructions.
std::vector<Instruction> decode(std::uint32_t address, std::span<const std::uint8_t> code);

// A loop the simulator may jump over: it ends in a branch back to its first
// instruction, stores nothing, and writes no register (nor the flags) that it
// reads before writing, so every pass behaves like the one before as long as
// memory does not change. Only loads, compares, moves and simple register
// arithmetic qualify.
bool is_idempotent_loop(std::span<const Instruction> block);

// "b ." : the block is one unconditional branch to itself.
bool is_branch_to_self(std::span<const Instruction> block);

// The address a load or store instruction accesses, from the register values
// that `reg` returns (0..15); nullopt for anything else.
std::optional<std::uint32_t> access_address(const Instruction& insn,
                                            const std::function<std::uint32_t(int)>& reg);

}  // namespace orlix::sim::thumb
