// A cycle profile of a run by call stack, in the collapsed-stack format that
// flame-graph tools and speedscope read ("main;SendString() 1234" per line).
//
// The stack is followed from the instructions retired: BL and BLX push a
// frame with their return address; reaching the return address of the frame
// on top pops it (BX LR, POP {..., PC}, LDR PC all do that); an exception
// entry pushes a frame for the handler over whatever it interrupted and its
// return pops back to the interrupted frame. The leaf of each stack is the
// function that holds the instruction. Every cycle of the clock between two
// retired instructions is charged to the stack of the later one, so the
// profile adds up to the run's cycles exactly, exception entry and skipped
// polling passes included. The passes the loop skip jumped over are charged
// to a frame of their own over the polling function's stack
// ("main;SendString();[polling loop at 0x000002F8]"), so that the wait shows
// apart from the work; the passes that ran stay the function's. Tail calls (a plain branch into another function)
// show the new function as leaf under the caller's frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "arm/instruction.h"
#include "board/image.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

class Profile {
 public:
  // `image` must outlive the profile. `start` is the clock when it attaches.
  Profile(const Image& image, Cycles start);

  // An instruction retired at `pc`; `call` when it was BL/BLX (its return
  // address is pc + size); `next_pc` where the program goes on; `now` the
  // clock after it.
  void retired(std::uint32_t pc, unsigned size, bool call, std::uint32_t next_pc, Cycles now);
  // Before the instruction at `pc` retires: `cycles` of its time were passes
  // of the polling loop that starts at `loop`, jumped over.
  void waited(std::uint32_t pc, std::uint32_t loop, Cycles cycles);
  // The run ended with the clock at `now` and `pc` the next instruction:
  // the cycles since the last one retired are that instruction's (a branch
  // to itself waited out, say), so the profile adds up to the run.
  void ended(std::uint32_t pc, Cycles now);
  // `return_address`: the interrupted instruction's, or the next one's.
  void exception_entered(int exception, std::uint32_t return_address);
  void exception_returned(int exception);

  Cycles total() const { return total_; }
  void write_folded(std::ostream& out) const;
  // The functions with the most cycles of their own (leaf time).
  void write_top(std::FILE* out, int count) const;

  // BL or BLX (register), by the decoded instruction's identity.
  static constexpr bool is_call(arm::Op op) { return op == arm::Op::BL_T1 || op == arm::Op::BLX_reg_T1; }

 private:
  struct Frame {
    std::uint32_t function;        // entry address (0: unknown; odd: a polling loop's, with bit 0 set)
    std::uint32_t return_address;  // 1 (odd, never a PC) for an exception frame
    int exception;
  };
  // The stack of `pc` becomes the one charged: its counter, and the bounds of
  // the leaf function within which the stack stays the same.
  void enter_stack(std::uint32_t pc);
  std::string name_of(std::uint32_t function) const;

  const Image& image_;
  Cycles last_;
  Cycles total_ = 0;
  std::vector<Frame> frames_;
  std::map<std::vector<std::uint32_t>, Cycles> stacks_;  // function entries, outermost first
  std::vector<std::uint32_t> key_;
  Cycles* current_ = nullptr;  // the counter of the stack being charged; null after a change of frames
  std::uint32_t leaf_low_ = 0, leaf_high_ = 0;
  // The counter of the polling loop last waited in, and the stack's counter
  // and loop it belongs to.
  Cycles* wait_ = nullptr;
  const Cycles* wait_of_ = nullptr;
  std::uint32_t wait_loop_ = 0;
};

}  // namespace orlix::sim
