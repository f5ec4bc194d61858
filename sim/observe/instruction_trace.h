// The instruction trace: every instruction the core retires, with the cycle
// after it, its address and encoding, its disassembly (Capstone) and the
// registers it changed, one line each; exception entries and returns on
// lines of their own with the registers they changed. The trace starts with
// every register's value, so that applying each line's changes in order
// gives the core's registers at any point (a taken branch lists pc; without
// it the next instruction follows in memory).
//
// Passes of a polling loop that the loop skip jumped over are one comment
// line ("# ... loop 0x... to 0x...: 41 more passes, 123 instructions, each
// pass the same as the one above"): every pass leaves the registers as the
// one before did, so the replay holds across them.
//
// After `limit` instructions the file says so and stops growing; the last
// instructions are kept all the same, for a report of how a run ended.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/armv7m_cpu.h"
#include "board/image.h"
#include "observe/skipped_passes.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

class InstructionTrace {
 public:
  using Registers = std::array<std::uint32_t, core_reg::kCount>;
  static constexpr std::size_t kRecent = 16;

  InstructionTrace(std::ostream& out, const Image& image, std::uint64_t limit);
  ~InstructionTrace();
  InstructionTrace(const InstructionTrace&) = delete;
  InstructionTrace& operator=(const InstructionTrace&) = delete;

  void start(const Registers& regs, Cycles now);
  // `hw2` is 0 for a 16-bit instruction; `executed` false when it failed its
  // condition inside an IT block.
  void retired(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2, bool executed, Cycles now,
               const Registers& after);
  void skipped(const SkippedPasses& s, Cycles now);
  void exception_entered(int exception, std::uint32_t return_address, Cycles now, const Registers& after);
  void exception_returned(int exception, Cycles now, const Registers& after);
  void finish(Cycles now);

  std::uint64_t retired_count() const { return count_; }
  // The last instructions, oldest first, formatted as in the trace.
  std::vector<std::string> recent();

  static const char* register_name(int n);

 private:
  struct Retired {
    std::uint32_t pc;
    std::uint16_t hw1, hw2;
    bool executed;
    Cycles now;
  };
  const std::string& disassemble(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2);
  std::string format(const Retired& r);
  std::string changes(const Registers& after, std::uint32_t fallthrough);

  std::ostream& out_;
  const Image& image_;
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
  std::size_t handle_ = 0;  // the disassembler
  std::unordered_map<std::uint64_t, std::string> text_;  // the line after the cycle, by pc and encoding
  Registers regs_{};
  std::deque<Retired> recent_;
};

}  // namespace orlix::sim
