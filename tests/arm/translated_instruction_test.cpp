// Each instruction identity the block translator compiles, translated
// against interpreted (translated_instructions.S): inside a block, on random
// registers, flags and memory, and as the instruction of an IT block under
// every condition; every identity the translator compiles has its case.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "arm/core.h"
#include "arm/decoder.h"
#include "arm/translator.h"
#include "generator.h"
#include "translated_instructions.h"

// gtest names a failing case by its name.
void PrintTo(const AsmCase& c, std::ostream* os) { *os << c.name; }

namespace orlix::sim::arm {
namespace {

constexpr std::uint32_t kProgram = 0x100;
constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 0x1000;
constexpr std::uint32_t kDevice = 0x40000000;  // through the port: the slow paths

class Device final : public MemoryPort {
 public:
  AccessResult read(const Access& a, std::uint32_t& value) override {
    value = a.address * 0x9E3779B9u;
    return note(a, value, false);
  }
  AccessResult write(const Access& a, std::uint32_t value) override { return note(a, value, true); }
  std::vector<std::uint64_t> trace;  // address, size, value, direction of each access

 private:
  AccessResult note(const Access& a, std::uint32_t value, bool write) {
    trace.insert(trace.end(), {a.address, a.size, value, write});
    return a.address - kDevice < 0x1000 ? AccessResult::Ok : AccessResult::BusError;
  }
};

struct Machine {
  explicit Machine(bool translate) : flash(0x10000), ram(kRamSize), core(state, device) {
    core.set_direct_regions({DirectRegion{0, static_cast<std::uint32_t>(flash.size()), flash.data(), false},
                             DirectRegion{kRamBase, kRamSize, ram.data(), true}});
    core.set_translation(translate);
  }
  std::vector<std::uint8_t> flash, ram;
  CoreState state;
  Device device;
  Core core;
};

struct Inputs {
  std::array<std::uint32_t, 16> r;
  std::uint32_t xpsr;
  std::vector<std::uint8_t> ram;
};

Inputs random_inputs(lockstep::Rng& rng) {
  lockstep::CoreRegs scratch;
  lockstep::Generator values(rng, scratch);
  Inputs in;
  for (auto& v : in.r) v = values.operand();
  // r1: a base in RAM (one in eight unaligned) or, one in eight, the device.
  in.r[1] = rng.chance(8) ? kDevice + 4 * rng.below(64) : kRamBase + 0x400 + 4 * rng.below(256) + (rng.chance(8) ? 1 : 0);
  in.r[2] = rng.below(64);
  in.r[13] = kRamBase + kRamSize - 0x100 - 4 * rng.below(16);
  in.r[15] = kProgram;
  in.xpsr = rng.bits(4) << 28 | 1u << 24;
  in.ram.resize(kRamSize);
  for (auto& b : in.ram) b = static_cast<std::uint8_t>(rng.u32());
  return in;
}

struct Outcome {
  StopReason::Kind stop;
  std::array<std::uint32_t, 16> r;
  std::uint32_t xpsr;
  Cycles cycles;
  std::uint64_t instructions;
  std::vector<std::uint8_t> ram;
  std::vector<std::uint64_t> trace;
  bool operator==(const Outcome&) const = default;
};

Outcome run(Machine& m, const Inputs& in) {
  m.state.r = in.r;
  m.state.set_xpsr(in.xpsr);
  m.ram = in.ram;
  m.device.trace.clear();
  const Cycles cycles = m.core.cycles();
  const std::uint64_t instructions = m.core.instructions();
  const StopReason st = m.core.run(m.core.cycles() + 1000);
  return {st.kind, m.state.r, m.state.xpsr(), m.core.cycles() - cycles, m.core.instructions() - instructions, m.ram,
          m.device.trace};
}

// The case between two instructions the translator compiles (MOV r8, r8 and
// MOV r9, r9, or an IT in the second's place), then MOV r8, r8 and a UDF
// where the run stops.
std::vector<std::uint16_t> program(const AsmCase& c, std::optional<unsigned> it_condition) {
  std::vector<std::uint16_t> code{0x46C0, static_cast<std::uint16_t>(it_condition ? 0xBF08 | *it_condition << 4 : 0x46C9)};
  code.insert(code.end(), c.code.begin(), c.code.end());
  code.insert(code.end(), {0x46C0, 0xDE00});
  return code;
}

void expect_same_on_random_inputs(const AsmCase& c, std::optional<unsigned> it_condition, unsigned runs) {
  Machine translated(true), interpreted(false);
  const std::vector<std::uint16_t> code = program(c, it_condition);
  for (Machine* m : {&translated, &interpreted}) {
    std::memcpy(&m->flash[kProgram], code.data(), 2 * code.size());
    m->core.invalidate_all_code();
  }
  lockstep::Rng rng(std::hash<std::string>{}(c.name) + (it_condition ? *it_condition : 99));
  for (unsigned k = 0; k < runs; ++k) {
    const Inputs in = random_inputs(rng);
    const Outcome want = run(interpreted, in), got = run(translated, in);
    ASSERT_EQ(want.stop, StopReason::Kind::Fault) << c.name << ": the run ends at the UDF";
    if (got == want) continue;
    std::string what;
    for (unsigned r = 0; r < 16; ++r) {
      if (got.r[r] != want.r[r]) what += " r" + std::to_string(r);
    }
    if (got.xpsr != want.xpsr) what += " xpsr";
    if (got.cycles != want.cycles) what += " cycles " + std::to_string(got.cycles) + " for " + std::to_string(want.cycles);
    if (got.instructions != want.instructions) what += " instructions";
    if (got.ram != want.ram) what += " RAM";
    if (got.trace != want.trace) what += " port accesses";
    FAIL() << c.name << (it_condition ? " in IT " + std::to_string(*it_condition) : std::string()) << ", run " << k
           << " (r1 " << std::hex << in.r[1] << ", xpsr " << in.xpsr << std::dec << "): translated differs in" << what;
  }
}

class TranslatedInstruction : public ::testing::TestWithParam<AsmCase> {};

TEST_P(TranslatedInstruction, RunsAsInterpretedOnRandomOperandsAndFlags) {
  const AsmCase& c = GetParam();
  expect_same_on_random_inputs(c, std::nullopt, 200);
  if (std::string(c.name).starts_with("flow_")) return;
  for (unsigned cond = 0; cond < 15; ++cond) expect_same_on_random_inputs(c, cond, 20);
}

// The decoder's identities that the translator compiles (every 16-bit
// encoding, and 32-bit ones sampled) each appear in a case. (Direct branches
// compile in their near form only, which the decoder alone does not make:
// the flow_ cases hold them.)
TEST(TranslatedInstructions, EveryIdentityTheTranslatorCompilesHasACase) {
  std::set<Op> covered, compiled;
  for (const AsmCase& c : kTranslatedInstructions) {
    for (std::size_t k = 0; k < c.code.size(); k += is_wide(c.code[k]) ? 2 : 1) {
      const bool wide = is_wide(c.code[k]) && k + 1 < c.code.size();
      covered.insert(decode(c.code[k], wide ? c.code[k + 1] : 0).op);
    }
  }
  for (std::uint32_t hw = 0; hw < 0x10000; ++hw) {
    if (is_wide(static_cast<std::uint16_t>(hw))) continue;
    const Instruction i = decode(static_cast<std::uint16_t>(hw), 0);
    if (Translator::compiles(i)) compiled.insert(i.op);
  }
  lockstep::Rng rng(1);
  for (unsigned k = 0; k < 2'000'000; ++k) {
    const auto hw1 = static_cast<std::uint16_t>(0xE800 + rng.below(0x1800));
    const Instruction i = decode(hw1, static_cast<std::uint16_t>(rng.bits(16)));
    if (Translator::compiles(i)) compiled.insert(i.op);
  }
  EXPECT_GT(compiled.size(), 50u);
  for (Op op : compiled) EXPECT_TRUE(covered.contains(op)) << op_name(op) << " has no case";
}

INSTANTIATE_TEST_SUITE_P(Forms, TranslatedInstruction, ::testing::ValuesIn(kTranslatedInstructions),
                         [](const ::testing::TestParamInfo<AsmCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace orlix::sim::arm
