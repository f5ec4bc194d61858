// What the lockstep runner needs of a back end: the sandbox's two windows as
// host memory, the core registers, and execution of single instructions or
// of a whole group.
#pragma once

#include <cstdint>
#include <string>

#include "sandbox.h"

namespace orlix::lockstep {

class Engine {
 public:
  virtual ~Engine() = default;
  virtual const char* name() const = 0;
  // kCodeSize and kDataSize bytes at kCodeBase and kDataBase.
  virtual std::uint8_t* code() = 0;
  virtual std::uint8_t* data() = 0;
  // Code was written: forget what was decoded from [address, address + size),
  // or from the whole code window.
  virtual void code_written(std::uint32_t address, std::uint32_t size) = 0;
  void flush_code() { code_written(kCodeBase, kCodeSize); }
  virtual void set_regs(const CoreRegs& regs) = 0;
  virtual CoreRegs regs() = 0;
  // Executes `count` instructions from the PC. Empty, or what went wrong
  // (an exception, an access outside the windows).
  virtual std::string step(unsigned count) = 0;
  // Executes `count` instructions of an IT block from the PC (the IT
  // instruction among them, or the rest of a block entered with ITSTATE
  // set), the block ending at `end`.
  virtual std::string step_it_block(unsigned count, std::uint32_t) { return step(count); }
  // Executes a group of `count` instructions from the PC (an IT instruction
  // and each instruction of its block count one, whether its condition
  // passed or not) as one run, the group's code ending at `end`. `to_end`:
  // the group runs through to `end` (it did on the reference) and must stop
  // there; otherwise its last instruction branched elsewhere and the run
  // ends after `count` instructions, as a step by step run would. By
  // default step by step.
  virtual std::string run_group(unsigned count, std::uint32_t end, bool /*to_end*/, bool block) {
    if (block) return step_it_block(count, end);
    for (unsigned i = 0; i < count; ++i)
      if (std::string error = step(1); !error.empty()) return error;
    return {};
  }
};

}  // namespace orlix::lockstep
