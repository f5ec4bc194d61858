// What the board's core reports, instruction by instruction, to whoever
// records a run (coverage, profile, instruction trace). Reporting costs
// nothing until an observer is attached.
#pragma once

#include <cstdint>

#include "arm/instruction.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

namespace arm {
class Armv7mCpu;
}

struct RetiredInstruction {
  std::uint32_t pc;
  std::uint16_t hw1, hw2;  // hw2 is 0 for a 16-bit instruction
  bool executed;           // false: it failed its condition in an IT block
  std::uint32_t next_pc;   // where the program goes on, before any exception entry
  Cycles cycles;           // the clock after it
  arm::Op op;              // what it is, as the core decoded it
  unsigned size() const { return arm::is_wide(hw1) ? 4 : 2; }
};

struct ExceptionNote {
  bool entry;              // else a return
  int exception;
  std::uint32_t address;   // entry: the return address stacked; return: where execution goes
  Cycles cycles;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // `cpu` shows the registers as they are after the instruction or event.
  virtual void retired(const RetiredInstruction& r, const arm::Armv7mCpu& cpu) = 0;
  virtual void exception(const ExceptionNote& e, const arm::Armv7mCpu& cpu) = 0;
};

}  // namespace orlix::sim
