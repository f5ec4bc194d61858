// Runs a stream of generated groups on two back ends from the same state and
// compares registers, flags and the data window after every step, or at the
// end of each group.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "generator.h"

namespace orlix::lockstep {

// Where the reference is known to be wrong, or the architecture leaves the
// result UNKNOWN: the reason for skipping `group` from state `before`, or
// null. The one place such cases are left out.
const char* reference_deviation(const Group& group, const CoreRegs& before);

struct StreamReport {
  std::vector<std::string> mismatches;  // one readable report each
  std::uint64_t instructions = 0;
  std::map<std::string, unsigned> skipped;  // by reason
};

// How `ours` runs a group: instruction by instruction, compared after each
// (an IT block at its end), or the whole group as one run (Engine::run_group),
// compared at its end, twice (freshly written, then decoded). The reference steps
// in both.
enum class Granularity { Instruction, Group };

class Lockstep {
 public:
  // Both engines start from the same pseudo-random code and data windows.
  Lockstep(Engine& reference, Engine& ours, std::uint64_t seed, Granularity granularity = Granularity::Instruction);

  // Runs `groups` groups of `cls`, in unprivileged thread mode if asked.
  // After a mismatch the stream goes on from the reference's state, up to
  // `max_mismatches` reports.
  StreamReport run(const EncodingClass& cls, unsigned groups, unsigned max_mismatches = 1, bool unprivileged = false);

 private:
  CoreRegs random_regs(const CoreRegs& previous);
  // A report of every difference between the two engines' states, empty if
  // none; `when` says where in the group they were compared.
  std::string compare(const Group& group, const std::string& when, std::uint32_t address, const CoreRegs& before,
                      const std::string& ref_error, const std::string& our_error);

  Engine& ref_;
  Engine& ours_;
  std::uint64_t seed_;
  Granularity granularity_;
  Rng rng_;
  std::uint32_t next_code_ = kCodeStart;
  const EncodingClass* cls_ = nullptr;
  unsigned group_index_ = 0;
};

// The stream's seed and length: ORLIX_LOCKSTEP_SEED and ORLIX_LOCKSTEP_GROUPS
// from the environment, or the defaults given.
std::uint64_t stream_seed(std::uint64_t fallback);
unsigned stream_groups(unsigned fallback);
// How many mismatches a stream reports before it ends: ORLIX_LOCKSTEP_MISMATCHES.
unsigned stream_mismatches(unsigned fallback);

}  // namespace orlix::lockstep
