// The architecture programs on QEMU's mps2-an385 and on our board, each
// result word compared with the manual's (program_results.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "program_results.h"
#include "runners.h"

namespace arch {
namespace {

enum class Side { Manual, Qemu };

// Every word, expected beside observed, mismatches marked; a failure prints
// the whole table so that one run shows every disagreement of a program.
::testing::AssertionResult words_match(const Program& program, const ProgramRun& run, Side side) {
  Program p{program.name, {}};
  for (const Word& w : program.words) {
    if (side != Side::Qemu || w.on_qemu) p.words.push_back(w);
  }
  bool ok = run.words.size() == p.words.size();
  std::ostringstream table;
  const std::size_t n = std::max(run.words.size(), p.words.size());
  for (std::size_t i = 0; i < n; ++i) {
    char line[160];
    if (i >= p.words.size()) {
      std::snprintf(line, sizeof line, "  [%2zu] %-60s %10s  0x%08X  <- extra\n", i, "(none expected)", "",
                    run.words[i]);
      table << line;
      continue;
    }
    const Word& w = p.words[i];
    const std::uint32_t want = side == Side::Qemu && w.qemu ? *w.qemu : w.value;
    const bool have = i < run.words.size();
    const bool same = have && run.words[i] == want;
    ok = ok && same;
    if (have) {
      std::snprintf(line, sizeof line, "  [%2zu] %-60s 0x%08X  0x%08X%s\n", i, w.name.c_str(), want, run.words[i],
                    same ? "" : "  <- differs");
    } else {
      std::snprintf(line, sizeof line, "  [%2zu] %-60s 0x%08X  %10s  <- missing\n", i, w.name.c_str(), want, "");
    }
    table << line;
    if (side == Side::Qemu && w.qemu) table << "        (QEMU's own value: " << w.why << ")\n";
  }
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << p.name << ": " << run.words.size() << " words, " << p.words.size()
                                       << " expected\n  [ i] word" << std::string(57, ' ') << "expected    got\n"
                                       << table.str();
}

std::string param_name(const ::testing::TestParamInfo<Program>& info) { return info.param.name; }

class OnQemu : public ::testing::TestWithParam<Program> {};

TEST_P(OnQemu, GivesTheManualsWords) {
  if (qemu_path().empty() || gdb_path().empty()) {
    GTEST_SKIP() << "qemu-system-arm or gdb-multiarch not installed (scripts/install-deps installs both)";
  }
  const Program& p = GetParam();
  const ProgramRun run = run_on_qemu(program_path(p.name));
  if (p.locks_up) {
    // QEMU leaves no state to read after a lockup: only the lockup itself
    // is compared.
    EXPECT_TRUE(run.locked_up) << run.how;
    return;
  }
  ASSERT_TRUE(run.reached_done) << run.how;
  EXPECT_TRUE(words_match(p, run, Side::Qemu));
}

INSTANTIATE_TEST_SUITE_P(Arch, OnQemu, ::testing::ValuesIn(qemu_programs()), param_name);

class OnBoard : public ::testing::TestWithParam<Program> {};

TEST_P(OnBoard, GivesTheManualsWords) {
  const Program& p = GetParam();
  const ProgramRun run = run_on_board(program_path(p.name));
  if (p.locks_up) {
    EXPECT_TRUE(run.locked_up) << run.how;
  } else {
    ASSERT_TRUE(run.reached_done) << run.how;
  }
  EXPECT_TRUE(words_match(p, run, Side::Manual));
}

INSTANTIATE_TEST_SUITE_P(Arch, OnBoard, ::testing::ValuesIn(programs()), param_name);

}  // namespace
}  // namespace arch
