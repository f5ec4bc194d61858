// Line, function and branch coverage of a run, written as an lcov tracefile
// (the format of Debian's lcov/genhtml).
//
// Counts come from the instructions the core retired: a line's count is the
// largest execution count of any instruction in the line's address ranges
// (so a loop's body line counts its passes), an instruction of an IT block
// counting only when its condition passed, and the IT instruction itself
// only on a line that has nothing else (it decides whether the block's lines
// run, as a branch does, and the compiler often gives it the first of them);
// a function's count is the number of times its entry instruction ran.
// Branches have two outcomes, taken and not taken: each conditional branch
// (B<c>, B<c>.W, CBZ, CBNZ), counted from the instruction that followed it,
// and each condition of an IT block (taken: it passed), one for each run of
// the block's instructions on one line under one condition with no flags
// written before the last of them. The branches are found in the image
// beforehand, so a branch that never ran is listed too.
//
// Files: only sources whose debug information the image carries and that are
// present on this machine (the firmware's own; the C library's are neither);
// lines of other files are left out rather than shown as never executed.
// Instructions that run from RAM are not counted.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "observe/skipped_passes.h"
#include "observe/source_map.h"

namespace orlix::sim {

class Coverage {
 public:
  // `map` must outlive the coverage. `halfword` reads the image's code.
  Coverage(const SourceMap& map, std::uint32_t code_base, std::uint32_t code_size,
           const std::function<std::uint16_t(std::uint32_t)>& halfword);

  // One instruction retired at `pc`, `executed` or failing its condition in
  // an IT block; `next_pc` is the instruction the program goes on with
  // (before any exception entry).
  void retired(std::uint32_t pc, unsigned size, bool executed, std::uint32_t next_pc) {
    const std::uint32_t offset = pc - base_;
    if (offset >= size_) return;
    hits_[offset / 2] += executed;
    if (const std::int32_t b = branch_at_[offset / 2]; b >= 0) {
      Branch& br = branches_[b];
      ++((br.it_condition ? executed : next_pc != pc + size) ? br.taken : br.not_taken);
    }
  }
  // Passes of a polling loop that the loop skip counted without running:
  // each instruction of the pass ran `passes` times more, and the branch
  // that closes it was taken as often.
  void repeated(const SkippedPasses& s);

  // Adds the counts of `other`, a coverage of the same image.
  void merge(const Coverage& other);

  void write_lcov(std::ostream& out, const std::string& test_name) const;

  std::uint64_t executions(std::uint32_t pc) const;
  struct Branch {
    std::uint32_t pc;
    std::uint32_t target;  // 0 for an IT block's condition
    unsigned size;
    bool it_condition;     // the condition of the IT block's instruction at pc
    std::uint64_t taken = 0, not_taken = 0;
  };
  const std::vector<Branch>& branches() const { return branches_; }

 private:
  void find_branches(const std::function<std::uint16_t(std::uint32_t)>& halfword);
  void add_branch(std::uint32_t pc, std::uint32_t target, unsigned size, bool it_condition);
  bool file_present(int file) const;
  // The count of a line's range: its instructions' largest, IT instructions
  // left out unless the range holds nothing else.
  std::uint64_t range_count(const SourceMap::Range& r) const;

  const SourceMap& map_;
  std::uint32_t base_, size_;
  std::vector<std::uint64_t> hits_;  // per halfword of code
  std::vector<Branch> branches_;          // in address order
  std::vector<std::int32_t> branch_at_;  // per halfword: index in branches_, or -1
  std::vector<bool> it_at_;              // per halfword: an IT instruction starts there
  std::vector<bool> present_;  // per file of the map
};

}  // namespace orlix::sim
