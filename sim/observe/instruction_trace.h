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
// The file holds at most `limit` instructions (skipped passes count as the
// instructions they stand for; a line is kept whole): the first ones, after
// which it says so and stops growing, or the last ones, kept in memory and
// written at the end, oldest first, after a start line with every register
// as it was before them (what one wants before a fault). Either way the
// last 16 instructions are kept for a report of how a run ended.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <ostream>
#include <span>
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

  enum class Keep : std::uint8_t { First, Last };

  InstructionTrace(std::ostream& out, const Image& image, std::uint64_t limit, Keep keep = Keep::First);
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
  // What the file holds: "all 1200 instructions", "the first 1000 of 1200
  // instructions", "the last 1000 of 1200 instructions".
  std::string kept() const;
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
  struct Change {
    std::uint8_t reg;
    std::uint32_t value;
  };
  // One line of the trace, as kept for --itrace-keep last; its registers
  // changed are the next `changes` of changes_.
  struct Event {
    enum class Kind : std::uint8_t { Instruction, Skipped, Entered, Returned } kind;
    bool executed;           // Instruction
    std::uint16_t hw1, hw2;  // Instruction
    std::uint32_t a, b;      // Instruction: a the pc; Skipped: the loop's first and last; Entered: a the return address
    std::uint64_t n;         // Skipped: passes; Entered, Returned: the exception
    std::uint64_t instructions;  // what it adds to the count
    Cycles now;
    std::uint32_t changes;
  };
  const std::string& disassemble(std::uint32_t pc, std::uint16_t hw1, std::uint16_t hw2);
  std::string format(const Retired& r);
  // The registers that differ in `after` (pc only when it is not
  // `fallthrough`), into changed_; regs_ becomes `after`.
  void diff(const Registers& after, std::uint32_t fallthrough);
  // Writes the event or keeps it, with changed_.
  void record(const Event& e);
  void write(const Event& e, std::span<const Change> changes);
  void write_start(const Registers& regs, Cycles now);
  // Keep::First with the limit reached by what a line would add: an
  // instruction or exception is counted, and its registers taken, without it.
  bool past_limit(std::uint64_t adding) const { return keep_ == Keep::First && count_ + adding > limit_; }

  std::ostream& out_;
  const Image& image_;
  std::uint64_t limit_;
  Keep keep_;
  std::uint64_t count_ = 0;
  std::uint64_t written_ = 0;  // Keep::First: the count at the last line written
  std::size_t handle_ = 0;  // the disassembler
  std::unordered_map<std::uint64_t, std::string> text_;  // the line after the cycle, by pc and encoding
  Registers regs_{};
  std::vector<Change> changed_;
  std::deque<Retired> recent_;
  // Keep::Last: the lines kept, their changes, and the registers, time and
  // count before the first of them.
  std::deque<Event> events_;
  std::deque<Change> changes_;
  Registers base_{};
  Cycles base_now_ = 0;
  std::uint64_t base_count_ = 0;
};

}  // namespace orlix::sim
