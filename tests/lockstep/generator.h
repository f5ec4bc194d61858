// Random valid ARMv7-M Thumb instructions, one generator per encoding class
// of the architecture's encoding tables.
//
// Every instruction generated is architecturally defined for the state it is
// generated for: no UNPREDICTABLE register choices (SP or PC where the
// encoding forbids them, writeback with the base in the register list, equal
// RdHi and RdLo...), no UNDEFINED or DSP-extension encodings, no access that
// faults (LDM/STM, LDRD/STRD and exclusives word or size aligned), no
// exception (WFI/WFE are left out; SVC, BKPT, UDF and the coprocessor space
// only in the faults class, whose groups must raise their exception). Base
// registers are fixed up so that every access falls inside the data window;
// values loaded into the PC are patched in memory so that they keep Thumb
// state.
//
// A Group is what runs as one unit: one instruction, or an IT instruction and
// the conditional instructions of its block (or the rest of a block, entered
// with ITSTATE set), or a short sequence (the exclusive monitor's clear /
// load / store). The fix-ups are applied to the registers and memory before
// the group runs.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sandbox.h"

namespace orlix::lockstep {

struct Instruction {
  std::uint16_t hw[2] = {0, 0};
  unsigned size = 2;  // bytes
  std::uint32_t encoding() const { return size == 4 ? (std::uint32_t{hw[0]} << 16) | hw[1] : hw[0]; }
};

struct MemoryPatch {
  std::uint32_t address;  // word aligned, inside the data window
  std::uint32_t value;
};

struct Group {
  std::vector<Instruction> instructions;
  bool it_block = false;  // instructions[0] is an IT, the rest its block
  // Not 0: the group is the rest of an IT block, entered with this ITSTATE
  // (as an exception return into the block enters it).
  std::uint8_t it_state = 0;
  bool faults = false;    // the last instruction raises an exception (both cores must raise the same)
  std::vector<MemoryPatch> patches;
  unsigned size() const {
    unsigned n = 0;
    for (const auto& i : instructions) n += i.size;
    return n;
  }
};

struct EncodingClass {
  const char* name;
  // Appends one instruction (a sequence for the exclusive class) and its
  // fix-ups; false if the class has nothing valid to offer in this position
  // (inside an IT block, or with the registers it needs already used).
  bool (*generate)(class Generator&);
  bool in_it_block;  // may appear inside an IT block
};

std::span<const EncodingClass> encoding_classes();

class Generator {
 public:
  Generator(Rng& rng, CoreRegs& regs) : rng_(rng), regs_(regs) {}

  // A group of `cls`, its fix-ups applied to the registers given at
  // construction. The IT class draws its block from the other classes.
  Group generate(const EncodingClass& cls);

  // Used by the class generators.
  Rng& rng() { return rng_; }
  void t16(std::uint16_t hw);
  void t32(std::uint16_t hw1, std::uint16_t hw2);
  // Inside an IT block, before its last instruction: no branch may be generated.
  bool may_branch() const { return !in_it_ || it_last_; }
  bool in_it() const { return in_it_; }
  // A register any data-processing operand may name: R0-R12 or LR.
  unsigned reg();
  unsigned low() { return rng_.below(8); }
  // A destination, recorded as written by this group.
  unsigned dst() { return written(reg()); }
  unsigned dst_low() { return written(low()); }
  unsigned written(unsigned r) {
    written_ |= 1u << r;
    return r;
  }
  // A register this group has neither written nor fixed up, from `candidates`
  // (a mask); -1 if there is none.
  int free_reg(std::uint32_t candidates) const;
  bool is_free(unsigned r) const { return !((written_ | fixed_) >> r & 1); }
  // The registers the group generated last writes, and those it fixed up
  // (masks): a program made of groups sets the fixed ones before the group.
  std::uint32_t written_registers() const { return written_; }
  std::uint32_t fixed_registers() const { return fixed_; }
  void fix(unsigned r, std::uint32_t value) {
    fixed_ |= 1u << r;
    regs_.r[r] = value;
  }
  std::uint32_t value(unsigned r) const { return regs_.r[r]; }
  // A random address in the data window with room for `size` bytes,
  // aligned to `align`.
  std::uint32_t data_address(std::uint32_t size, std::uint32_t align);
  // A Thumb target for an interworking branch or a load to the PC.
  std::uint32_t thumb_target();
  void patch(std::uint32_t address, std::uint32_t value) { group_.patches.push_back({address, value}); }
  void expect_exception() { group_.faults = true; }
  // An interesting 32-bit operand: zero, near the carry and overflow
  // boundaries, small, or random.
  std::uint32_t operand();

 private:
  bool generate_one(const EncodingClass& cls);
  void generate_it_block();

  Rng& rng_;
  CoreRegs& regs_;
  Group group_;
  std::uint32_t written_ = 0, fixed_ = 0;
  bool in_it_ = false, it_last_ = false;
};

// The capstone disassembly of `insn`, or "?" if it does not decode.
std::string disassemble(const Instruction& insn, std::uint32_t address);

}  // namespace orlix::lockstep
