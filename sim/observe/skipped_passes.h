// Polling passes the loop skip jumped over, recovered from what the core
// reports: a loop-closing branch that retires with the instruction count
// risen by more than one has had `passes` further passes counted without
// running them, each the same instructions as the pass just seen (the loop
// skip only takes loops whose passes are identical). A branch to itself
// waited out counts its passes before it runs again, so a count risen when
// an exception is entered or the run ends, with no instruction retired, is
// passes of the branch to itself at the address the core was at. Recorders
// that count instructions add them, so that the skip can stay on while they
// record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orlix::sim {

struct SkippedPasses {
  std::vector<std::uint32_t> body;  // the instructions of one pass, in order, ending with the branch
  std::uint64_t passes;
};

class SkippedPassFinder {
 public:
  // The core's instruction count is `instructions`, with the core waiting
  // at `pc` since the last instruction retired (an exception is entered
  // there, or the run ends): the passes of the branch to itself at `pc`
  // counted meanwhile, if any.
  std::optional<SkippedPasses> waited(std::uint32_t pc, std::uint64_t instructions) {
    if (!started_ || instructions <= last_) return std::nullopt;
    const std::uint64_t passes = instructions - last_;
    last_ = instructions;
    return SkippedPasses{{pc}, passes};
  }

  // Call for every retired instruction with the core's instruction count
  // after it and `next_pc`, where it went; returns the passes skipped inside
  // this instruction, if any.
  std::optional<SkippedPasses> retired(std::uint32_t pc, std::uint32_t next_pc, std::uint64_t instructions) {
    const std::uint64_t extra = started_ ? instructions - last_ - 1 : 0;
    started_ = true;
    last_ = instructions;
    recent_[head_++ % kRecent] = pc;
    if (extra == 0) return std::nullopt;
    // A branch to itself is its own pass, whatever ran before it.
    if (next_pc == pc) return SkippedPasses{{pc}, extra};
    // One pass: back from this branch to its previous occurrence.
    SkippedPasses s{{pc}, 0};
    for (std::size_t back = 1; back < kRecent && back < head_; ++back) {
      const std::uint32_t p = recent_[(head_ - 1 - back) % kRecent];
      if (p == pc) break;
      s.body.push_back(p);
    }
    std::reverse(s.body.begin(), s.body.end());
    s.passes = extra / s.body.size();
    return s;
  }

 private:
  static constexpr std::size_t kRecent = 256;
  std::array<std::uint32_t, kRecent> recent_{};
  std::size_t head_ = 0;
  std::uint64_t last_ = 0;
  bool started_ = false;
};

}  // namespace orlix::sim
