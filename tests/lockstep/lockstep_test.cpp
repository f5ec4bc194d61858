// Random valid instruction streams, one per encoding class, on unicorn and
// on our core, compared after every instruction (an IT block at its end),
// and again with our core running each group as one run, compared at the
// group's end: the first goes through the core's debug loop (step()), the
// second through the loop every other run takes; and that once more with the
// data window behind the memory port instead of in host memory.
//
// A failure prints the class, the seed, the group's index in the stream, its
// instructions (address, encoding, disassembly), the registers before, the
// reference's registers after and every register and memory byte that
// differs. The environment varies the streams:
//   ORLIX_LOCKSTEP_SEED=N        another stream (default 0x5EED0001)
//   ORLIX_LOCKSTEP_GROUPS=N      groups per class
//   ORLIX_LOCKSTEP_MISMATCHES=N  go on after a mismatch, up to N reports
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "core_engine.h"
#include "lockstep.h"
#include "unicorn_engine.h"

namespace orlix::lockstep {

void PrintTo(const EncodingClass& c, std::ostream* os) { *os << c.name; }

namespace {

constexpr std::uint64_t kSeed = 0x5EED0001;
// Groups run as one, and with the data window behind the port: other streams
// by default (ORLIX_LOCKSTEP_SEED sets them all).
constexpr std::uint64_t kRunSeed = 0x5EED0002, kPortSeed = 0x5EED0003;

std::string class_name(const testing::TestParamInfo<EncodingClass>& info) { return info.param.name; }

std::string summary(const StreamReport& r) {
  std::string s;
  for (const auto& m : r.mismatches) s += m + "\n";
  return s;
}

// What the stream left out (reference_deviation), in the test's XML record.
void record_skipped(const StreamReport& r) {
  for (const auto& [why, n] : r.skipped) testing::Test::RecordProperty("skipped: " + why, static_cast<int>(n));
}

// A stream of `cls` on our core against the reference, compared after each
// instruction or at each group's end: any mismatch fails the test.
void expect_stream_matches(const EncodingClass& cls, std::uint64_t seed, Granularity granularity,
                           DataPath data = DataPath::Direct) {
  UnicornEngine reference;
  CoreEngine ours(data);
  Lockstep lockstep(reference, ours, stream_seed(seed), granularity);
  const StreamReport r = lockstep.run(cls, stream_groups(2000), stream_mismatches(1));
  record_skipped(r);
  EXPECT_TRUE(r.mismatches.empty()) << summary(r);
}

// The stream generator's own check against an independent decoder: every
// instruction it makes is one capstone knows, of the length it was made.
// (Not the faults class: what it makes is UNDEFINED or for coprocessors
// that are not there, which capstone need not know.)
std::vector<EncodingClass> valid_classes() {
  std::vector<EncodingClass> classes;
  for (const auto& c : encoding_classes())
    if (std::string_view(c.name) != "faults") classes.push_back(c);
  return classes;
}

class GeneratorTest : public testing::TestWithParam<EncodingClass> {};

TEST_P(GeneratorTest, EveryInstructionDisassembles) {
  Rng rng(stream_seed(kSeed));
  CoreRegs regs;
  for (unsigned k = 0; k < 2000; ++k) {
    Generator gen(rng, regs);
    const Group g = gen.generate(GetParam());
    ASSERT_FALSE(g.instructions.empty());
    for (const auto& insn : g.instructions) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%0*X", insn.size * 2, insn.encoding());
      ASSERT_NE(disassemble(insn, kCodeStart), "?") << hex;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, GeneratorTest, testing::ValuesIn(valid_classes()), class_name);

// A seed names one stream: the same seed gives the same instructions,
// fix-ups and patches, another seed others.
TEST(GeneratorSeed, NamesOneStream) {
  auto stream = [](std::uint64_t seed) {
    Rng rng(seed);
    CoreRegs regs;
    std::vector<std::uint32_t> out;
    for (const auto& cls : encoding_classes())
      for (unsigned k = 0; k < 50; ++k) {
        Generator gen(rng, regs);
        const Group g = gen.generate(cls);
        for (const auto& insn : g.instructions) out.push_back(insn.encoding());
        for (const auto& p : g.patches) out.insert(out.end(), {p.address, p.value});
        out.insert(out.end(), regs.r.begin(), regs.r.end());
      }
    return out;
  };
  EXPECT_EQ(stream(kSeed), stream(kSeed));
  EXPECT_NE(stream(kSeed), stream(kSeed + 1));
}

// The reference against itself: two unicorn instances given the same stream
// agree, and no generated instruction raises an exception or leaves the
// sandbox on the reference.
class ReferenceTest : public testing::TestWithParam<EncodingClass> {};

TEST_P(ReferenceTest, StreamIsRepeatableAndFaultFree) {
  UnicornEngine a, b;
  Lockstep lockstep(a, b, stream_seed(kSeed));
  const StreamReport r = lockstep.run(GetParam(), stream_groups(1000));
  EXPECT_TRUE(r.mismatches.empty()) << summary(r);
}

INSTANTIATE_TEST_SUITE_P(Classes, ReferenceTest, testing::ValuesIn(encoding_classes()), class_name);

// Our core against the reference, instruction by instruction.
class CoreLockstepTest : public testing::TestWithParam<EncodingClass> {};

TEST_P(CoreLockstepTest, StreamMatchesReference) {
  expect_stream_matches(GetParam(), kSeed, Granularity::Instruction);
}

INSTANTIATE_TEST_SUITE_P(Classes, CoreLockstepTest, testing::ValuesIn(encoding_classes()), class_name);

// Our core against the reference, each group as one run (Core::run to the
// group's end), compared at its end.
class CoreRunLockstepTest : public testing::TestWithParam<EncodingClass> {};

TEST_P(CoreRunLockstepTest, GroupsRunAsOneMatchReference) {
  expect_stream_matches(GetParam(), kRunSeed, Granularity::Group);
}

INSTANTIATE_TEST_SUITE_P(Classes, CoreRunLockstepTest, testing::ValuesIn(encoding_classes()), class_name);

// The same with the data window behind the memory port, as a device's
// registers are: every load and store (stack and exclusives included) takes
// the core's slow path.
class CorePortLockstepTest : public testing::TestWithParam<EncodingClass> {};

TEST_P(CorePortLockstepTest, GroupsRunAsOneMatchReference) {
  expect_stream_matches(GetParam(), kPortSeed, Granularity::Group, DataPath::Port);
}

INSTANTIATE_TEST_SUITE_P(Classes, CorePortLockstepTest, testing::ValuesIn(encoding_classes()), class_name);

// Unprivileged thread mode: MSR to the mask registers and CPS are ignored,
// MRS reads the masks as zero. Step by step and in runs of a group.
class UnprivilegedLockstep : public testing::TestWithParam<Granularity> {};

TEST_P(UnprivilegedLockstep, SystemInstructionsMatchReference) {
  UnicornEngine reference;
  CoreEngine ours;
  const bool runs = GetParam() == Granularity::Group;
  Lockstep lockstep(reference, ours, stream_seed(runs ? kRunSeed : kSeed), GetParam());
  const auto classes = encoding_classes();
  const auto system = std::find_if(classes.begin(), classes.end(),
                                   [](const EncodingClass& c) { return std::string_view(c.name) == "system"; });
  ASSERT_NE(system, classes.end());
  const StreamReport r = lockstep.run(*system, stream_groups(2000), stream_mismatches(1), true);
  EXPECT_TRUE(r.mismatches.empty()) << summary(r);
}

INSTANTIATE_TEST_SUITE_P(Granularities, UnprivilegedLockstep,
                         testing::Values(Granularity::Instruction, Granularity::Group),
                         [](const testing::TestParamInfo<Granularity>& info) {
                           return info.param == Granularity::Group ? "GroupRuns" : "Steps";
                         });

}  // namespace
}  // namespace orlix::lockstep
