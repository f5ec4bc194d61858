// The recorders a run can carry: line coverage (lcov), a cycle profile
// (collapsed stacks) and an instruction trace, attached to a board's core as
// one RunObserver and written out when the run ends. Polling passes that the
// loop skip jumps over are counted by coverage and listed by the trace
// (SkippedPassFinder), so the skip stays on while they record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/board.h"
#include "host/output_file.h"
#include "observe/coverage.h"
#include "observe/instruction_trace.h"
#include "observe/profile.h"
#include "observe/source_map.h"
#include "board/run_observer.h"

namespace orlix::sim {

struct RecorderOptions {
  std::string coverage;  // lcov tracefile
  std::string profile;   // collapsed stacks
  std::string itrace;    // instruction trace
  std::uint64_t itrace_limit = 1'000'000;
  InstructionTrace::Keep itrace_keep = InstructionTrace::Keep::First;
  bool any() const { return !coverage.empty() || !profile.empty() || !itrace.empty(); }
};

class RunRecorders final : public RunObserver {
 public:
  // Recorders attached to `board`'s core, or one line saying why not (a file
  // cannot be written, the image has no debug information for coverage).
  static std::variant<std::unique_ptr<RunRecorders>, std::string> attach(Board& board, const RecorderOptions& options);
  ~RunRecorders() override;

  void retired(const RetiredInstruction& r, const arm::Armv7mCpu& cpu) override;
  void exception(const ExceptionNote& e, const arm::Armv7mCpu& cpu) override;

  // Writes the files and, with a profile, its top functions to `report`;
  // empty, or one line naming the file that could not be written and why.
  // A failing write of the instruction trace also stops the run at once.
  std::string finish(std::FILE* report);
  // The last instructions before now (with an instruction trace), oldest first.
  std::vector<std::string> recent_instructions();

  const Coverage* coverage() const { return coverage_.get(); }
  const Profile* profile() const { return profile_.get(); }

 private:
  RunRecorders(Board& board, RecorderOptions options) : board_(board), options_(std::move(options)) {}
  static InstructionTrace::Registers registers(const arm::Armv7mCpu& cpu);
  void detach();
  // Passes of a branch to itself counted while no instruction retired.
  void waited(const SkippedPasses& s, Cycles now, const arm::Armv7mCpu& cpu);

  Board& board_;
  RecorderOptions options_;
  std::optional<SourceMap> map_;
  std::unique_ptr<Coverage> coverage_;
  std::unique_ptr<Profile> profile_;
  OutputFile itrace_file_;
  std::unique_ptr<InstructionTrace> itrace_;
  SkippedPassFinder passes_;
  Cycles skipped_cycles_ = 0;  // the core's count of cycles jumped over, at the last instruction
  bool finished_ = false;
  bool detached_ = false;
};

}  // namespace orlix::sim
