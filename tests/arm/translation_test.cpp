// Block translation against the interpreter: programs (assembled from
// translation_programs.S) run both ways must leave the same registers,
// flags, memory, device accesses (with their cycles), cycles and
// instruction count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "arm/core.h"
#include "translation_programs.h"

namespace orlix::sim::arm {
namespace {

constexpr std::uint32_t kProgram = 0x100;
constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 0x1000;
constexpr std::uint32_t kDevice = 0x40000000;  // through the port

// A device whose status word reads ready (bit 5) from its `ready_at`th read
// on; every access is recorded with the cycle it comes at.
class Device final : public MemoryPort {
 public:
  AccessResult read(const Access& a, std::uint32_t& value) override {
    value = ++reads_ >= ready_at ? 0x20 : 0;
    return note(a, value, false);
  }
  AccessResult write(const Access& a, std::uint32_t value) override { return note(a, value, true); }

  const Core* core = nullptr;
  unsigned ready_at = 1;
  std::vector<std::uint64_t> trace;  // cycle, address, value, pc, direction of each access

 private:
  AccessResult note(const Access& a, std::uint32_t value, bool write) {
    trace.insert(trace.end(), {core->cycles(), a.address, value, a.pc, write});
    return a.address - kDevice < 0x100 ? AccessResult::Ok : AccessResult::BusError;
  }
  unsigned reads_ = 0;
};

struct Outcome {
  StopReason::Kind stop;
  CoreState state;
  Cycles cycles;
  std::uint64_t instructions;
  std::vector<std::uint8_t> ram;
  std::vector<std::uint64_t> trace;
};

// Runs `program` for `cycles` from kProgram in flash (or kRamCode in RAM),
// r1 pointing at RAM and r2 at the device.
constexpr std::uint32_t kRamCode = kRamBase + 0x800;
Outcome run_program(const std::string& program, bool translate, unsigned ready_at = 1, Cycles cycles = 2000,
                    bool in_ram = false) {
  std::vector<std::uint8_t> flash(0x10000), ram(kRamSize);
  CoreState state;
  Device device;
  Core core(state, device);
  device.core = &core;
  device.ready_at = ready_at;
  core.set_direct_regions({DirectRegion{0, static_cast<std::uint32_t>(flash.size()), flash.data(), false},
                           DirectRegion{kRamBase, kRamSize, ram.data(), true}});
  core.set_translation(translate);
  bool found = false;
  for (const AsmCase& c : kTranslationPrograms) {
    if (program == c.name) {
      std::memcpy(in_ram ? &ram[kRamCode - kRamBase] : &flash[kProgram], c.code.data(), 2 * c.code.size());
      found = true;
    }
  }
  EXPECT_TRUE(found) << program;
  core.invalidate_all_code();
  state.reset(kRamBase + kRamSize, (in_ram ? kRamCode : kProgram) | 1u);
  state.r[1] = kRamBase + 0x100;
  state.r[2] = kDevice;
  const StopReason st = core.run(cycles);
  return Outcome{st.kind, state, core.cycles(), core.instructions(), ram, device.trace};
}

void expect_same(const Outcome& translated, const Outcome& interpreted) {
  EXPECT_EQ(translated.stop, StopReason::Kind::Fault) << "at the UDF";
  EXPECT_EQ(translated.stop, interpreted.stop);
  for (unsigned r = 0; r < 16; ++r) EXPECT_EQ(translated.state.r[r], interpreted.state.r[r]) << "r" << r;
  EXPECT_EQ(translated.state.apsr(), interpreted.state.apsr());
  EXPECT_EQ(translated.cycles, interpreted.cycles);
  EXPECT_EQ(translated.instructions, interpreted.instructions);
  EXPECT_TRUE(translated.ram == interpreted.ram);
  EXPECT_EQ(translated.trace, interpreted.trace);
}

// A block that follows a call into a polling loop: the loop's branch, not
// taken, goes on after the loop, not back into the caller's block; and so
// does the loop's own block on its later passes.
TEST(TranslatedBlocks, APollingLoopInsideACallGoesOnAfterTheLoop) {
  for (unsigned ready_at : {1u, 2u, 5u}) {
    const Outcome interpreted = run_program("call_into_polling_loop", false, ready_at);
    ASSERT_EQ(interpreted.state.r[4], 7u) << ready_at;
    expect_same(run_program("call_into_polling_loop", true, ready_at), interpreted);
  }
}

// An IT block's loads that fail their condition take one cycle each, and
// one that would have pipelined behind a load that failed does not.
TEST(TranslatedBlocks, LoadsFailingTheirConditionTakeOneCycleEach) {
  const Outcome interpreted = run_program("failed_loads_in_it_block", false);
  ASSERT_EQ(interpreted.state.r[6], 1u);
  expect_same(run_program("failed_loads_in_it_block", true), interpreted);
}

// A store over the block's own code ahead: the new code runs, and every
// instruction and cycle is counted.
TEST(TranslatedBlocks, AStoreOverTheBlocksCodeAheadRunsTheNewCode) {
  const Outcome interpreted = run_program("store_over_code_ahead", false, 1, 2000, true);
  ASSERT_EQ(interpreted.state.r[3], 9u);
  ASSERT_EQ(interpreted.state.r[4], 3u);
  expect_same(run_program("store_over_code_ahead", true, 1, 2000, true), interpreted);
}

// IT AL: every instruction of the block runs, whatever the flags.
TEST(TranslatedBlocks, AnITALBlockRunsWhateverTheFlags) {
  const Outcome interpreted = run_program("it_al", false);
  ASSERT_EQ(interpreted.state.r[3], 5u);
  expect_same(run_program("it_al", true), interpreted);
}

// A load after one that failed its condition takes its extra cycle once,
// also where the block leaves before it (an unaligned 32-bit access).
TEST(TranslatedBlocks, ALoadAfterAFailedLoadThatTheBlockLeavesForTakesItsCycleOnce) {
  const Outcome interpreted = run_program("failed_load_then_unaligned_load", false);
  ASSERT_EQ(interpreted.state.r[4], 1u);
  expect_same(run_program("failed_load_then_unaligned_load", true), interpreted);
}

// The port sees the bytes a byte or halfword store stores, not the rest of
// the register, from 16- and 32-bit encodings, translated or not.
TEST(TranslatedBlocks, NarrowStoresGiveThePortTheirBytesOnly) {
  for (bool translate : {false, true}) {
    const Outcome o = run_program("narrow_stores_to_the_device", translate);
    ASSERT_EQ(o.state.r[4], 1u);
    std::vector<std::uint64_t> values;
    for (std::size_t k = 2; k < o.trace.size(); k += 5) values.push_back(o.trace[k]);
    EXPECT_EQ(values, (std::vector<std::uint64_t>{0x78, 0x78, 0x5678, 0x5678})) << translate;
  }
  expect_same(run_program("narrow_stores_to_the_device", true), run_program("narrow_stores_to_the_device", false));
}

}  // namespace
}  // namespace orlix::sim::arm
