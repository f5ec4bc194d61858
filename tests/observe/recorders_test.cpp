// Coverage, profile and instruction trace of real runs on our core, each held
// against something it does not compute itself: the bus trace's PCs, the
// board's clock, the core's registers at the end.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "board/board.h"
#include "observe/profile.h"
#include "test_elf.h"
#include "observe/run_recorders.h"
#include "cli/result_lines.h"

namespace orlix::sim {
namespace {

const std::string kTestImage = std::string(ORLIX_TEST_IMAGE_DIR) + "/OrlixFunctions.elf";
const std::string kImage = std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf";

std::unique_ptr<Board> load(const std::string& path, bool trace = false) {
  BoardOptions o;
  o.trace = trace;
  auto b = Board::load(path, o);
  if (auto* e = std::get_if<std::string>(&b)) {
    ADD_FAILURE() << *e;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Board>>(b));
}

std::unique_ptr<RunRecorders> attach(Board& b, const RecorderOptions& o) {
  auto r = RunRecorders::attach(b, o);
  if (auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << *e;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<RunRecorders>>(r));
}

void run_lines(Board& b, std::size_t n) {
  ResultLines lines;
  b.set_uart_listener([&](std::uint8_t ch, Cycles) { lines.feed(static_cast<char>(ch)); });
  b.run_until([&] { return lines.complete() >= n; }, Cycles{kCoreClockHz} * 5);
  ASSERT_GE(lines.complete(), n);
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lcov records of one source file: FNDA counts by function name, DA
// counts by line, BRDA outcomes.
struct LcovFile {
  std::string path;
  std::map<std::string, std::uint64_t> functions;
  std::map<int, std::uint64_t> lines;
  std::vector<std::string> branches;  // the count field: a number or "-"
  std::map<int, std::vector<std::string>> line_branches;  // the same, by line
};
std::map<std::string, LcovFile> parse_lcov(const std::string& text) {
  std::map<std::string, LcovFile> files;
  LcovFile* f = nullptr;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SF:", 0) == 0) {
      f = &files[line.substr(line.find_last_of('/') + 1)];
      f->path = line.substr(3);
    }
    if (!f) continue;
    if (line.rfind("FNDA:", 0) == 0) {
      const auto comma = line.find(',');
      f->functions[line.substr(comma + 1)] = std::stoull(line.substr(5, comma - 5));
    } else if (line.rfind("DA:", 0) == 0) {
      const auto comma = line.find(',');
      f->lines[std::stoi(line.substr(3, comma - 3))] = std::stoull(line.substr(comma + 1));
    } else if (line.rfind("BRDA:", 0) == 0) {
      f->branches.push_back(line.substr(line.find_last_of(',') + 1));
      f->line_branches[std::stoi(line.substr(5))].push_back(f->branches.back());
    }
  }
  return files;
}

TEST(Coverage, AgreesWithTheBusTraceAndTheCallsOfARun) {
  auto b = load(kTestImage, true);
  ASSERT_TRUE(b);
  RecorderOptions o;
  o.coverage = ::testing::TempDir() + "/run.info";
  auto r = attach(*b, o);
  ASSERT_TRUE(r);
  run_lines(*b, 2);
  ASSERT_EQ(r->finish(nullptr), "");

  // Every peripheral access was made by an instruction the coverage counted.
  ASSERT_FALSE(b->trace().empty());
  for (const BusAccess& a : b->trace()) {
    ASSERT_GT(r->coverage()->executions(a.pc), 0u) << "access at PC " << std::hex << a.pc << " not counted";
  }
  const auto files = parse_lcov(slurp(o.coverage));
  ASSERT_TRUE(files.count("TesmarTest.cpp") && files.count("UrtLib.cpp") && files.count("OrlixDriver.cpp"));
  EXPECT_GT(files.at("TesmarTest.cpp").functions.at("main"), 0u);
  EXPECT_GT(files.at("TesmarTest.cpp").functions.at("UART_Int_Handler"), 100u) << "one per character";
  // The image keeps functions the application never calls.
  EXPECT_EQ(files.at("UrtLib.cpp").functions.at("UrtBrk(KVX_UART_TypeDef*, int)"), 0u);

  // Branches: the transmit-empty wait both loops and leaves; some branch of a
  // function that never ran is listed as not executed.
  std::size_t both = 0, never = 0;
  for (const auto& br : r->coverage()->branches()) both += br.taken > 0 && br.not_taken > 0;
  for (const auto& [name, f] : files) never += std::count(f.branches.begin(), f.branches.end(), "-");
  EXPECT_GT(both, 0u);
  EXPECT_GT(never, 0u);
}

// The number of the first line of `path` that holds `text`, or 0.
int line_of(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  int n = 1;
  for (std::string line; std::getline(in, line); ++n) {
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

// The UART handler sets its flag under an IT block when COMIIR says the
// transmit buffer is empty; received characters give it interrupts of
// another kind. The flag's line ran once for each transmit-empty reading of
// COMIIR in the bus trace, and its condition is a branch taken that often
// and not taken for the other readings.
TEST(Coverage, AnITBlockCountsItsLineOnlyWhenItsConditionPasses) {
  auto b = load(kImage, true);
  ASSERT_TRUE(b);
  RecorderOptions o;
  o.coverage = ::testing::TempDir() + "/it_block.info";
  auto r = attach(*b, o);
  ASSERT_TRUE(r);
  for (char c : std::string("received characters")) {
    b->uart().inject_rx(static_cast<std::uint8_t>(c));
    b->run_for(kCoreClockHz / 100);
  }
  ASSERT_EQ(r->finish(nullptr), "");

  std::uint64_t readings = 0, tx_empty = 0;
  for (const BusAccess& a : b->trace()) {
    if (a.op != 'R' || a.reg != "UART.COMIIR") continue;
    ++readings;
    tx_empty += (a.value & 0x2) != 0;  // the handler's COMIIR_STA_TXBUFEMPTY
  }
  ASSERT_GT(tx_empty, 0u);
  ASSERT_LT(tx_empty, readings) << "the received characters interrupt too";

  const auto files = parse_lcov(slurp(o.coverage));
  ASSERT_TRUE(files.count("TesmarTest.cpp"));
  const LcovFile& f = files.at("TesmarTest.cpp");
  const int line = line_of(f.path, "ucTxBufferEmpty = 1;");
  ASSERT_GT(line, 0);
  EXPECT_EQ(f.lines.at(line), tx_empty);
  ASSERT_TRUE(f.line_branches.count(line)) << "the IT block's condition is a branch of its line";
  EXPECT_EQ(f.line_branches.at(line),
            (std::vector<std::string>{std::to_string(tx_empty), std::to_string(readings - tx_empty)}));
}

TEST(Profile, AddsUpToTheRunsCycles) {
  auto b = load(kImage);
  ASSERT_TRUE(b);
  RecorderOptions o;
  o.profile = ::testing::TempDir() + "/run.folded";
  auto r = attach(*b, o);
  ASSERT_TRUE(r);
  run_lines(*b, 2);
  const Cycles end = b->clock().now();
  ASSERT_EQ(r->finish(nullptr), "");
  EXPECT_EQ(r->profile()->total(), end);

  std::istringstream in(slurp(o.profile));
  Cycles sum = 0;
  bool handler_over_main = false;
  for (std::string line; std::getline(in, line);) {
    sum += std::stoull(line.substr(line.find_last_of(' ') + 1));
    handler_over_main |= line.rfind("Reset_Handler;main;", 0) == 0 && line.find(";UART_Int_Handler ") != std::string::npos;
  }
  EXPECT_EQ(sum, end);
  EXPECT_TRUE(handler_over_main) << "the UART handler interrupts main's stacks";
}

// The collapsed stacks of a profile file, by stack.
std::map<std::string, Cycles> parse_folded(const std::string& text) {
  std::map<std::string, Cycles> stacks;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find_last_of(' ');
    stacks[line.substr(0, space)] += std::stoull(line.substr(space + 1));
  }
  return stacks;
}

// The passes the loop skip jumped over are a frame of their own over the
// polling function, holding the cycles the core skipped; without the skip
// the same cycles are the polling function's, and every other stack is the
// same either way.
TEST(Profile, SkippedPollingPassesAreAFrameOverThePollingFunction) {
  const auto run = [](bool loop_skip, Cycles& skipped) {
    BoardOptions bo;
    bo.loop_skip = loop_skip;
    auto loaded = Board::load(kImage, bo);
    if (!std::holds_alternative<std::unique_ptr<Board>>(loaded)) {
      ADD_FAILURE() << std::get<std::string>(loaded);
      return std::map<std::string, Cycles>{};
    }
    Board& b = *std::get<std::unique_ptr<Board>>(loaded);
    RecorderOptions o;
    o.profile = ::testing::TempDir() + "/polling.folded";
    auto r = attach(b, o);
    run_lines(b, 2);
    EXPECT_EQ(r->finish(nullptr), "");
    skipped = b.cpu().skipped_cycles();
    return parse_folded(slurp(o.profile));
  };
  Cycles skipped = 0, none = 0;
  auto with_skip = run(true, skipped);
  auto without = run(false, none);
  ASSERT_EQ(none, 0u);
  ASSERT_GT(skipped, 0u);

  const std::string polls = "Reset_Handler;main;SendString()";
  std::string loop;
  for (const auto& [stack, cycles] : with_skip) {
    if (stack.rfind(polls + ";[polling loop at 0x", 0) == 0) loop = stack;
  }
  ASSERT_FALSE(loop.empty()) << "no polling frame over " << polls;
  EXPECT_EQ(with_skip.at(loop), skipped);
  EXPECT_EQ(without.count(loop), 0u);
  EXPECT_EQ(with_skip.at(polls) + with_skip.at(loop), without.at(polls));
  with_skip.erase(loop);
  with_skip.erase(polls);
  without.erase(polls);
  EXPECT_EQ(with_skip, without);
}

// The top functions' table shows each name whole, however long (C++
// names with their parameter lists often are).
TEST(Profile, TopFunctionsAreNamedInFull) {
  const std::string name(90, 'f');
  const std::vector<std::uint8_t> code(16, 0);
  auto image = Image::parse("long-names.elf", testing_elf::make_elf(0x100, code, {{name, 0x101, 16, true}}),
                            {{0, 0x20000}, {0x20000000, 0x2000}});
  ASSERT_TRUE(std::holds_alternative<Image>(image)) << std::get<std::string>(image);
  Profile p(std::get<Image>(image), 0);
  p.retired(0x100, 2, false, 0x102, 10);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  p.write_top(out, 5);
  std::fclose(out);
  const std::string table(text, size);
  std::free(text);
  EXPECT_NE(table.find(name + " "), std::string::npos) << table;
}

// A branch to itself in thread mode with nothing to wait for is waited out
// (time jumps to the next event): its passes count as the run without the
// loop skip counts them, and the profile has every cycle, to the run's end.
TEST(Profile, ABranchToItselfWaitedOutIsCountedToTheEnd) {
  using namespace testing_elf;
  std::vector<std::uint8_t> flash(0x44, 0);
  put32(flash, 0, 0x20001000);
  put32(flash, 4, 0x41);
  put16(flash, 0x40, 0x2001);  // movs r0, #1
  put16(flash, 0x42, 0xE7FE);  // b .
  const std::string path = ::testing::TempDir() + "/branch_to_itself.elf";
  write_file(path, make_elf(0, flash, {{"spin", 0x41, 4, true}}));
  struct Counted {
    std::uint64_t instructions;
    Cycles profiled, end;
  };
  const auto run = [&](bool loop_skip) -> Counted {
    BoardOptions o;
    o.loop_skip = loop_skip;
    auto loaded = Board::load(path, o);
    if (!std::holds_alternative<std::unique_ptr<Board>>(loaded)) return {0, 0, 0};
    Board& b = *std::get<std::unique_ptr<Board>>(loaded);
    RecorderOptions ro;
    ro.profile = ::testing::TempDir() + "/branch_to_itself.folded";
    auto r = attach(b, ro);
    for (int slice = 0; slice < 100; ++slice) b.run_for(kCoreClockHz / 100);  // as orlix-sim runs
    r->finish(nullptr);
    return {b.cpu().instructions(), r->profile()->total(), b.clock().now()};
  };
  const Counted skipped = run(true), executed = run(false);
  EXPECT_EQ(executed.profiled, executed.end);
  EXPECT_EQ(skipped.profiled, skipped.end);
  // Executed, each slice ends with the branch that crosses its end (3 cycles
  // a pass); waited out, exactly at it.
  ASSERT_GE(executed.end, skipped.end);
  const double passes_beyond = static_cast<double>(executed.end - skipped.end) / 3;
  EXPECT_GT(executed.instructions, kCoreClockHz / 4);
  EXPECT_NEAR(static_cast<double>(skipped.instructions), static_cast<double>(executed.instructions) - passes_beyond, 1.0);
}

// A branch to itself in thread mode waits for SysTick's interrupts, from
// each return to the next entry without running: the passes it waited count
// where it waits, never in the handler that ends the wait, and each
// interrupt is over the function that waits.
TEST(Recorders, AWaitEndedByAnInterruptIsTheBranchsPasses) {
  using namespace testing_elf;
  std::vector<std::uint8_t> flash(0x58, 0);
  put32(flash, 0, 0x20001000);
  put32(flash, 4, 0x41);
  put32(flash, 15 * 4, 0x4D);  // SysTick
  put16(flash, 0x40, 0x4803);  // ldr r0, =0xE000E010 (SysTick's CSR)
  put16(flash, 0x42, 0x4904);  // ldr r1, =999
  put16(flash, 0x44, 0x6041);  // str r1, [r0, #4]: RVR, an interrupt every 1000 cycles
  put16(flash, 0x46, 0x2107);  // movs r1, #7
  put16(flash, 0x48, 0x6001);  // str r1, [r0]: enabled, interrupting, on the core clock
  put16(flash, 0x4A, 0xE7FE);  // b .
  put16(flash, 0x4C, 0x3401);  // handler: adds r4, #1
  put16(flash, 0x4E, 0x4770);  // bx lr
  put32(flash, 0x50, 0xE000E010);
  put32(flash, 0x54, 999);
  const std::string path = ::testing::TempDir() + "/wait_for_systick.elf";
  write_file(path, make_elf(0, flash, {{"start", 0x41, 12, true}, {"tick", 0x4D, 4, true}}));
  auto b = load(path);
  ASSERT_TRUE(b);
  RecorderOptions o;
  o.itrace = ::testing::TempDir() + "/wait_for_systick.itrace";
  o.profile = ::testing::TempDir() + "/wait_for_systick.folded";
  auto r = attach(*b, o);
  ASSERT_TRUE(r);
  b->run_for(20'000);
  ASSERT_EQ(r->finish(nullptr), "");
  ASSERT_GT(b->cpu().reg(4), 10u) << "the handler ran";
  const std::string itrace = slurp(o.itrace);
  EXPECT_EQ(itrace.find(" loop 0x0000004C"), std::string::npos) << itrace.substr(0, 3000);
  const std::string folded = slurp(o.profile);
  EXPECT_EQ(folded.find("tick;[polling"), std::string::npos) << folded;
  EXPECT_EQ(folded.find("tick;tick"), std::string::npos) << "each interrupt is over start: " << folded;
  EXPECT_NE(folded.find("start;[polling loop at 0x0000004A]"), std::string::npos) << folded;
}

struct TraceRun {
  std::string text;     // the --itrace file
  std::string summary;  // what finish() reports
  std::uint64_t instructions;
  InstructionTrace::Registers final;
};

// Bring-up and the first frames, interrupts and skipped polling passes included.
TraceRun trace_run(InstructionTrace::Keep keep, std::uint64_t limit, const std::string& name) {
  auto b = load(kImage);
  if (!b) return {};
  RecorderOptions o;
  o.itrace = ::testing::TempDir() + "/" + name + ".itrace";
  o.itrace_keep = keep;
  o.itrace_limit = limit;
  auto r = attach(*b, o);
  if (!r) return {};
  b->run_for(kCoreClockHz / 100);
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* report = open_memstream(&text, &size);
  EXPECT_EQ(r->finish(report), "");
  std::fclose(report);
  TraceRun run{slurp(o.itrace), std::string(text, size), b->instructions(), {}};
  std::free(text);
  for (int n = 0; n < core_reg::kCount; ++n) run.final[n] = b->cpu().reg(n);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct KeepCase {
  const char* name;
  InstructionTrace::Keep keep;
  std::uint64_t limit;
};

class InstructionTraceReplay : public ::testing::TestWithParam<KeepCase> {};

// From its start line, the trace's changes give the core's registers at the
// end, and its lines account for the instructions the core counted.
TEST_P(InstructionTraceReplay, ReplaysToTheFinalRegisters) {
  const TraceRun run = trace_run(GetParam().keep, GetParam().limit, GetParam().name);
  ASSERT_FALSE(run.text.empty());

  std::map<std::string, std::uint32_t> regs;
  const auto apply = [&](const std::string& changes) {
    std::istringstream words(changes);
    for (std::string w; words >> w;) {
      const auto eq = w.find('=');
      if (eq != std::string::npos) regs[w.substr(0, eq)] = static_cast<std::uint32_t>(std::stoul(w.substr(eq + 1), nullptr, 16));
    }
  };
  std::uint64_t instructions = 0, exceptions = 0;
  for (const std::string& line : lines_of(run.text)) {
    const auto semi = line.find(';');
    if (line.find(" start:") != std::string::npos) {
      apply(line.substr(line.find(" start:") + 7));
      continue;
    }
    if (line[0] == '#') {
      if (line.find("exception") != std::string::npos) ++exceptions;
      if (const auto more = line.find(" more passes, "); more != std::string::npos) {
        instructions += std::stoull(line.substr(more + 14));
      }
      if (const auto before = line.find("# the first "); before == 0) instructions += std::stoull(line.substr(12));
      if (semi != std::string::npos) apply(line.substr(semi + 1));
      continue;
    }
    // "cycle 0xPC hw1 [hw2] text ; changes": the PC must be where the replay is.
    std::istringstream fields(line);
    std::string cycle, pc, hw1, hw2;
    fields >> cycle >> pc >> hw1 >> hw2;
    ASSERT_EQ(std::stoul(pc, nullptr, 16), regs["pc"]) << line;
    const bool wide = std::stoul(hw1, nullptr, 16) >> 11 >= 0x1D;
    regs["pc"] += wide ? 4 : 2;
    if (semi != std::string::npos) apply(line.substr(semi + 1));
    ++instructions;
  }
  EXPECT_EQ(instructions, run.instructions);
  EXPECT_GT(exceptions, 0u);
  for (int n = 0; n < core_reg::kCount; ++n) {
    EXPECT_EQ(regs[InstructionTrace::register_name(n)], run.final[n]) << InstructionTrace::register_name(n);
  }
}

INSTANTIATE_TEST_SUITE_P(Keep, InstructionTraceReplay,
                         ::testing::Values(KeepCase{"All", InstructionTrace::Keep::First, 1'000'000},
                                           KeepCase{"Last", InstructionTrace::Keep::Last, 20'000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The last N instructions are the end of the whole trace, line for line, and
// the summary says how many of the run's instructions the file holds; with
// room for the whole run, keeping the last is keeping everything.
TEST(InstructionTrace, KeepingTheLastIsTheEndOfTheWholeTrace) {
  const TraceRun whole = trace_run(InstructionTrace::Keep::First, ~0ull, "whole");
  const TraceRun last = trace_run(InstructionTrace::Keep::Last, 20'000, "last");
  const TraceRun roomy = trace_run(InstructionTrace::Keep::Last, ~0ull, "roomy");
  ASSERT_GT(whole.instructions, 60'000u) << "more than the 20000 kept";
  EXPECT_EQ(roomy.text, whole.text);
  EXPECT_NE(whole.summary.find("instruction trace all " + std::to_string(whole.instructions) + " instructions"),
            std::string::npos) << whole.summary;

  const auto all = lines_of(whole.text), end = lines_of(last.text);
  const auto start = std::find_if(end.begin(), end.end(), [](const std::string& l) { return l.find(" start:") != std::string::npos; });
  ASSERT_NE(start, end.end());
  const std::size_t kept = static_cast<std::size_t>(end.end() - start - 1);
  ASSERT_LT(kept, all.size() / 2);
  EXPECT_TRUE(std::equal(start + 1, end.end(), all.end() - static_cast<std::ptrdiff_t>(kept)));
  std::uint64_t not_kept = 0;
  ASSERT_EQ(std::sscanf(end[1].c_str(), "# the first %" SCNu64 " instructions are not kept", &not_kept), 1) << end[1];
  const std::string said = "instruction trace the last " + std::to_string(whole.instructions - not_kept) + " of " +
                           std::to_string(whole.instructions) + " instructions";
  EXPECT_NE(last.summary.find(said), std::string::npos) << last.summary;
  EXPECT_GE(whole.instructions - not_kept, 20'000u);
}

}  // namespace
}  // namespace orlix::sim
