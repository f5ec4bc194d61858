// Block translation: straight-line runs of decoded instructions compiled to
// x86-64 host code, installed as the first record's execute function.
//
// A block is a run of the instructions the translator knows (data
// processing, single loads and stores, a direct branch at its end) in one
// code window. Its host code does what the records' execute functions would
// do, instruction by instruction, with these differences only:
// - the run loop's boundary test is made once, at the block's start, for
//   every boundary inside it (the cycles up to its last instruction must
//   fall short of the deadline, and no stop address may lie inside);
// - R[15] is not written in between (the PC reads are constants);
// - cycles and the instruction count are added when the block leaves.
// Where an instruction would need more than the host-memory paths (the port,
// an unaligned or faulting access, a store over decoded code), the block
// leaves before it, with the state exact at that boundary, and the run loop
// executes it through its record. At the first instruction the block's
// code goes to the record's own execute function instead, as it does when
// the run loop's tests do not allow the block (an IT block, the debug loop,
// step(), a deadline or stop address inside it).
//
// Interrupts are therefore taken at the same boundary and cycle as without
// translation. A stop asked for from another thread (Core::stop_soon) waits
// for the end of the block it arrives in.
//
// Only x86-64 hosts translate; elsewhere Translator::available() is false and
// the core interprets every instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "arm/instruction.h"

namespace orlix::sim::arm {

class Core;

class Translator {
 public:
  // `capacity`: the bytes of executable memory for the blocks' code.
  Translator(Core& core, std::size_t capacity);
  ~Translator();
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // The host can run translated code (an x86-64 host whose kernel granted
  // executable memory).
  bool usable() const { return memory_ != nullptr; }

  // Translates the block that starts at `head`, a decoded record in a code
  // window, and makes the block's code its execute function. Nothing when
  // too little of it can be translated.
  void translate(Instruction& head);
  // A block can hold the decoded instruction `i` (a direct branch only in its
  // near form): the forms the tests hold against the interpreter.
  static bool compiles(const Instruction& i);
  // Blocks whose code lies in [address, address + len): their heads go back
  // to decode (the next execution decodes and translates them again).
  void drop(std::uint32_t address, std::uint32_t len);
  // Every block; with `forget`, the records are gone already (the code
  // windows were replaced) and are not touched.
  void drop_all(bool forget = false);
  std::size_t blocks() const { return blocks_.size(); }

 private:
  struct Block {
    Instruction* head;
    Handler entry;                  // the host code, head->execute while installed
    std::uint32_t first, end;       // the guest code it covers: [first, end)
  };
  class Builder;
  // A block's accesses outside host memory, through the core's slow paths:
  // false (the load: bit 32 clear) when the access faulted and the fault
  // was taken.
  static std::uint64_t slow_load(Core* core, std::uint32_t address, std::uint32_t size);
  static bool slow_store(Core* core, std::uint32_t address, std::uint32_t value, std::uint32_t size);
  static void loop_branch_taken(Core* core);
  // Copies `code` into executable memory; null when none is left.
  void* place(const std::vector<std::uint8_t>& code);
  // The record's execute function is a block's code.
  bool installed(const Instruction& rec) const;
  // A single load or store whose host-memory path the block can take.
  // (A literal load: the address it reads.)
  bool memory_path(bool store, std::optional<std::uint32_t> literal) const;
  void uninstall(const Block& b);

  Core& core_;
  std::uint8_t* memory_ = nullptr;  // executable, mapped once
  // The first bytes stay unused (INT3): a sanitizer that checks what a
  // function pointer points at reads a few bytes ahead of the code.
  static constexpr std::size_t kGuard = 16;
  std::size_t capacity_ = 0, used_ = kGuard;
  std::vector<Block> blocks_;
  std::uint32_t lo_ = ~0u, hi_ = 0;  // the guest code all blocks lie in
  // Counts the blocks uninstalled: an access out of a block that changed it
  // may have changed the block's own code.
  std::uint32_t drops_ = 0;
};

}  // namespace orlix::sim::arm
