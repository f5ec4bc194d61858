// The board with the real images: determinism, the loop skip's equivalence,
// calls into firmware functions, the stack high-water mark, the command line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "test_elf.h"

namespace orlix::sim {
namespace {

constexpr Cycles kMs = kCoreClockHz / 1000;

std::string image_path(int channels) {
  return std::string(ORLIX_IMAGE_DIR) + "/Tesmar" + std::to_string(channels) + "test.elf";
}

std::unique_ptr<Board> load(const std::string& path, BoardOptions o = {}) {
  auto b = Board::load(path, o);
  if (auto* e = std::get_if<std::string>(&b)) {
    ADD_FAILURE() << *e;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Board>>(b));
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ImageTest : public testing::TestWithParam<int> {
 protected:
  // The image under two settings, traced, for 400 ms: what the board shows
  // (text, character times, bus trace, pin edges) is the same.
  std::pair<std::unique_ptr<Board>, std::unique_ptr<Board>> run_both(BoardOptions a_options,
                                                                    BoardOptions b_options) {
    a_options.trace = b_options.trace = true;
    auto a = load(image_path(GetParam()), a_options);
    auto b = load(image_path(GetParam()), b_options);
    if (!a || !b) return {};
    a->run_for(400 * kMs);
    b->run_for(400 * kMs);
    EXPECT_FALSE(a->uart_text().empty());
    EXPECT_EQ(a->uart_text(), b->uart_text());
    EXPECT_EQ(a->uart_char_times(), b->uart_char_times());
    EXPECT_EQ(a->trace(), b->trace());
    EXPECT_EQ(a->pin_history(), b->pin_history());
    return {std::move(a), std::move(b)};
  }
};

TEST_P(ImageTest, LoopSkipChangesNothingTheBoardShows) {
  BoardOptions off;
  off.loop_skip = false;
  auto [a, b] = run_both({}, off);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->converter_channels(), GetParam()) << "variant read from the image";
  EXPECT_GT(a->skipped_cycles(), 100 * kMs) << "the skip never engaged";
  EXPECT_EQ(b->skipped_cycles(), 0u);
  EXPECT_EQ(a->uart_text().rfind("\r\nChannel Register is 0x1 \r\nConfig Register is 0xC1 ", 0), 0u);
  EXPECT_NE(a->uart_text().find("\r\n Ch0: 0x"), std::string::npos);
  EXPECT_TRUE(a->errors().empty()) << a->errors().entries().front().message;
}

// Translated blocks against the interpreter: every cycle and count the same.
TEST_P(ImageTest, TranslationChangesNothingTheBoardShows) {
  BoardOptions off;
  off.translate = false;
  auto [a, b] = run_both({}, off);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->instructions(), b->instructions());
  EXPECT_EQ(a->skipped_instructions(), b->skipped_instructions());
  EXPECT_EQ(a->skipped_cycles(), b->skipped_cycles());
}

INSTANTIATE_TEST_SUITE_P(Images, ImageTest, testing::Values(2, 4, 8),
                         [](const auto& info) { return "Tesmar" + std::to_string(info.param); });

TEST(Board, SameImageTwiceGivesIdenticalRecords) {
  const std::string dir = ::testing::TempDir();
  std::string vcd[2], csv[2], text[2];
  std::vector<BusAccess> trace[2];
  for (int n = 0; n < 2; ++n) {
    BoardOptions o;
    o.trace = true;
    o.trace_csv = dir + "/board-det" + std::to_string(n) + ".csv";
    o.vcd = dir + "/board-det" + std::to_string(n) + ".vcd";
    auto b = load(image_path(8), o);
    ASSERT_TRUE(b);
    b->run_for(250 * kMs);
    text[n] = b->uart_text();
    trace[n] = b->trace();
    b.reset();
    vcd[n] = slurp(o.vcd);
    csv[n] = slurp(o.trace_csv);
  }
  EXPECT_FALSE(trace[0].empty());
  EXPECT_EQ(trace[0], trace[1]);
  EXPECT_EQ(text[0], text[1]);
  EXPECT_EQ(csv[0], csv[1]);
  EXPECT_EQ(vcd[0], vcd[1]);
  EXPECT_EQ(csv[0].rfind("time_ns,pc,op,width,address,register,value\n", 0), 0u);
  EXPECT_NE(csv[0].find(",W,4,0xE000E100,NVIC.ISER0,0x20000\n"), std::string::npos);
  EXPECT_NE(csv[0].find(",W,1,0x40005000,UART.COMTX,0xD\n"), std::string::npos);
  for (const char* name : {"convst", "cs", "sclk", "mosi", "miso", "uart_tx"}) {
    EXPECT_NE(vcd[0].find(std::string(" ") + name + " $end"), std::string::npos) << name;
  }
  EXPECT_NE(vcd[0].find("$dumpvars"), std::string::npos);
}

// The waveform's analog inputs are what the converter sampled: every value
// a result line reports for channel 1 appears on ain1, in the same order.
TEST(Board, WaveformCarriesTheSampledInputs) {
  BoardOptions o;
  o.vcd = ::testing::TempDir() + "/board-analog.vcd";
  auto b = load(image_path(2), o);
  ASSERT_TRUE(b);
  b->converter().set_input_waveform(1, [](Cycles t) { return static_cast<std::uint16_t>(t / kMs); });
  b->run_for(600 * kMs);
  std::vector<unsigned> reported;
  const std::string& text = b->uart_text();
  for (auto at = text.find(", Ch1: 0x"); at != std::string::npos; at = text.find(", Ch1: 0x", at + 1)) {
    reported.push_back(static_cast<unsigned>(std::stoul(text.substr(at + 9), nullptr, 16)));
  }
  b.reset();
  const std::string vcd = slurp(o.vcd);
  const auto decl = vcd.find(" ain1 $end");
  ASSERT_NE(decl, std::string::npos);
  EXPECT_EQ(vcd.find(" ain2 $end"), std::string::npos) << "the 2-channel variant has no input 2";
  const std::string id = vcd.substr(vcd.rfind(' ', decl - 1) + 1, decl - vcd.rfind(' ', decl - 1) - 1);
  std::vector<unsigned> sampled;
  std::istringstream lines(vcd);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > id.size() + 2 && line[0] == 'r' && line.compare(line.size() - id.size() - 1, std::string::npos, " " + id) == 0) {
      sampled.push_back(static_cast<unsigned>(std::stod(line.substr(1))));
    }
  }
  ASSERT_GE(reported.size(), 3u);
  std::size_t next = 0;
  for (unsigned r : reported) {
    while (next < sampled.size() && sampled[next] != r) ++next;
    ASSERT_LT(next, sampled.size()) << "reported 0x" << std::hex << r << " never sampled on ain1";
  }
}

TEST(Board, ResetStartsAgainFromTheSameState) {
  auto b = load(image_path(4));
  ASSERT_TRUE(b);
  b->run_for(150 * kMs);
  const std::string first = b->uart_text();
  b->reset();
  EXPECT_EQ(b->clock().now(), 0u);
  EXPECT_TRUE(b->uart_text().empty());
  b->run_for(150 * kMs);
  EXPECT_EQ(b->uart_text(), first);
}

TEST(Board, CallsOneFirmwareFunction) {
  BoardOptions o;
  o.trace = true;
  auto b = load(image_path(8), o);
  ASSERT_TRUE(b);
  // UrtTx(pKVX_UART, 'A') on a UART fresh from reset: THRE is set, so it
  // writes the character and returns 1.
  const Symbol* tx = b->symbol("_Z5UrtTxP16KVX_UART_TypeDefi");
  ASSERT_NE(tx, nullptr);
  const std::uint32_t sp = b->core_register(13);
  const CallResult r = b->call_function(tx->address, {0x40005000, 'A', 0, 0}, 10'000);
  ASSERT_EQ(r.reason.kind, StopReason::Kind::Reached) << r.reason.message;
  EXPECT_EQ(r.r0, 1u);
  ASSERT_EQ(b->trace().size(), 2u);
  EXPECT_EQ(b->trace()[0].op, 'R');
  EXPECT_EQ(b->trace()[0].reg, "UART.COMLSR");
  EXPECT_EQ(b->trace()[1].op, 'W');
  EXPECT_EQ(b->trace()[1].width, 1);
  EXPECT_EQ(b->trace()[1].address, 0x40005000u);
  EXPECT_EQ(b->trace()[1].value, 'A');
  EXPECT_GE(b->trace()[1].pc, tx->address);
  EXPECT_LT(b->trace()[1].pc, tx->address + tx->size);
  EXPECT_EQ(b->core_register(13), sp) << "registers restored";

  const Symbol* len = b->symbol("strlen");
  ASSERT_NE(len, nullptr);
  const std::string s = "eleven char";
  b->write_block(0x20001000, std::vector<std::uint8_t>(s.begin(), s.end() + 1));
  EXPECT_EQ(b->call_function("strlen", {0x20001000, 0, 0, 0}, 10'000).r0, s.size());
}

TEST(Board, StackHighWaterStaysInsideTheStack) {
  auto b = load(image_path(8));
  ASSERT_TRUE(b);
  ASSERT_EQ(b->run_to("main", 10 * kMs).kind, StopReason::Kind::Reached);
  const auto region = b->stack_region();
  EXPECT_EQ(region.top - region.base, 1024u);
  b->paint_stack();
  b->run_for(300 * kMs);
  const std::uint32_t used = b->stack_high_water();
  EXPECT_GT(used, 32u);
  EXPECT_LT(used, 1024u);
}

// A ChNum that holds no variant is a bench-test image the board cannot
// read: it says so, and uses the 8-channel converter.
TEST(Board, AChNumOfNoVariantIsNoted) {
  using namespace testing_elf;
  std::vector<std::uint8_t> flash(0x44, 0);
  put32(flash, 0, 0x20001000);
  put32(flash, 4, 0x41);
  put16(flash, 0x40, 0xE7FE);
  flash[0x42] = 3;  // ChNum
  const std::string path = ::testing::TempDir() + "/board-chnum3.elf";
  write_file(path, make_elf(0, flash, {{"Reset_Handler", 0x41, 2, true}, {"ChNum", 0x42, 1, false}}));
  auto b = load(path);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->converter_channels(), 8);
  ASSERT_EQ(b->notes().size(), 1u);
  EXPECT_NE(b->notes()[0].find("ChNum holds no converter variant"), std::string::npos) << b->notes()[0];
}

TEST(Board, FaultStopsWithHandlerAndFaultingPc) {
  const std::string path = ::testing::TempDir() + "/board-fault.elf";
  testing_elf::write_file(path, testing_elf::faulting_image());
  auto b = load(path);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->notes().empty()) << "another program (no ChNum) gets the 8-channel converter quietly";
  EXPECT_EQ(b->converter_channels(), 8);
  const StopReason r = b->run_for(kMs);
  EXPECT_EQ(r.kind, StopReason::Kind::Halted);
  EXPECT_EQ(r.exception, exception::kHardFault);
  EXPECT_EQ(r.handler, "HardFault_Handler");
  EXPECT_EQ(r.fault_pc, 0x30000000u);
}

TEST(Board, WatchdogLeftAtItsResetValuesResetsTheBoard) {
  // An image that only spins: the watchdog, enabled from reset in reset mode
  // with 4096 counts at 32768 Hz / 256, resets the board after 32 s.
  std::vector<std::uint8_t> flash(0x44, 0);
  testing_elf::put32(flash, 0, 0x20001000);
  testing_elf::put32(flash, 4, 0x41);
  testing_elf::put16(flash, 0x40, 0xE7FE);
  const std::string path = ::testing::TempDir() + "/board-spin.elf";
  testing_elf::write_file(path, testing_elf::make_elf(0, flash));

  auto b = load(path);
  ASSERT_TRUE(b);
  const StopReason r = b->run_for(40 * kCoreClockHz);
  EXPECT_EQ(r.kind, StopReason::Kind::Reset) << r.message;
  EXPECT_EQ(b->resets(), 1);
  EXPECT_EQ(b->clock().now(), Cycles{32} * kCoreClockHz);
  EXPECT_EQ(b->core_register(15), 0x40u) << "the core restarted at the reset vector";

  BoardOptions go_on;
  go_on.stop_on_reset = false;
  auto c = load(path, go_on);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->run_for(70 * kCoreClockHz).kind, StopReason::Kind::TimeLimit);
  EXPECT_EQ(c->resets(), 2);
}

std::string spin_image() {
  std::vector<std::uint8_t> flash(0x44, 0);
  testing_elf::put32(flash, 0, 0x20001000);
  testing_elf::put32(flash, 4, 0x41);
  testing_elf::put16(flash, 0x40, 0xE7FE);
  const std::string path = ::testing::TempDir() + "/board-ram-fill.elf";
  testing_elf::write_file(path, testing_elf::make_elf(0, flash));
  return path;
}

TEST(Board, RamAtPowerOnHoldsTheFillAndASystemResetKeepsIt) {
  const std::string path = spin_image();
  const auto ram = [](Board& b) { return b.read_block(kRam.base, kRam.size); };

  BoardOptions zero, byte;
  zero.ram_fill = {RamFill::Kind::Zero};
  byte.ram_fill = {RamFill::Kind::Byte, 0x5C};
  auto z = load(path, zero);
  auto c = load(path, byte);
  auto r = load(path);
  auto r2 = load(path);
  ASSERT_TRUE(z && c && r && r2);
  EXPECT_EQ(ram(*z), std::vector<std::uint8_t>(kRam.size, 0));
  EXPECT_EQ(ram(*c), std::vector<std::uint8_t>(kRam.size, 0x5C));
  EXPECT_EQ(ram(*r), ram(*r2)) << "the default pattern is the same on every run";
  int zero_words = 0, repeats = 0;
  for (std::uint32_t a = kRam.base; a < kRam.base + kRam.size; a += 4) {
    zero_words += r->read_u32(a) == 0;
    repeats += a > kRam.base && r->read_u32(a) == r->read_u32(a - 4);
  }
  EXPECT_EQ(zero_words, 0);
  EXPECT_EQ(repeats, 0);

  const std::vector<std::uint8_t> before = ram(*r);
  r->write_u32(kRam.base + 0x100, 0x12345678);
  r->nvic().write(0xD0C, 4, 0x05FA0004);  // AIRCR.SYSRESETREQ
  EXPECT_EQ(r->run_for(1000).kind, StopReason::Kind::Reset);
  EXPECT_EQ(r->read_u32(kRam.base + 0x100), 0x12345678u) << "a system reset keeps RAM";
  r->reset();
  EXPECT_EQ(ram(*r), before) << "power-on fills RAM again";
}

// A bounded history holds the most recent part of what a full one holds, and
// counts the rest; none at all still counts every character.
TEST(Board, HistoryKeepsTheMostRecentEntriesWithinItsLimit) {
  BoardOptions small, none;
  small.history = 64;
  none.history = 0;
  auto full = load(image_path(2));
  auto a = load(image_path(2), small);
  auto b = load(image_path(2), none);
  ASSERT_TRUE(full && a && b);
  for (auto* board : {full.get(), a.get(), b.get()}) board->run_for(300 * kMs);

  const std::string& text = full->uart_text();
  ASSERT_GT(text.size(), 64u);
  EXPECT_LE(a->uart_text().size(), 64u);
  EXPECT_EQ(a->uart_characters(), text.size());
  EXPECT_EQ(a->uart_dropped() + a->uart_text().size(), text.size());
  EXPECT_EQ(a->uart_text(), text.substr(a->uart_dropped()));
  const std::vector<Cycles> recent_times(full->uart_char_times().end() - a->uart_char_times().size(),
                                         full->uart_char_times().end());
  EXPECT_EQ(a->uart_char_times(), recent_times);

  const auto& edges = full->pin_history();
  ASSERT_GT(edges.size(), 64u);
  EXPECT_LE(a->pin_history().size(), 64u);
  EXPECT_EQ(a->pin_edges_dropped() + a->pin_history().size(), edges.size());
  EXPECT_EQ(a->pin_history(), std::vector<PinEdge>(edges.end() - a->pin_history().size(), edges.end()));

  EXPECT_TRUE(b->uart_text().empty());
  EXPECT_TRUE(b->uart_char_times().empty());
  EXPECT_TRUE(b->pin_history().empty());
  EXPECT_EQ(b->uart_characters(), text.size());
}

TEST(GuestErrorLog, KeepsTheFirstEntriesAndCountsTheRest) {
  VirtualClock clock;
  GuestErrorLog log(clock);
  std::uint64_t heard = 0;
  log.set_listener([&](const GuestError&) { ++heard; });
  for (std::size_t n = 0; n < GuestErrorLog::kKept + 5; ++n) log.report("UART", "error " + std::to_string(n));
  EXPECT_EQ(log.entries().size(), GuestErrorLog::kKept);
  EXPECT_EQ(log.entries().front().message, "error 0");
  EXPECT_EQ(log.count(), GuestErrorLog::kKept + 5);
  EXPECT_EQ(heard, GuestErrorLog::kKept + 5);
}

// Code in RAM that has run, changed before it runs again: by a debugger's
// write (as GDB's memory writes make it), or by the program itself through
// the bit-band alias. The second call runs the changed instruction.
TEST(Board, CodeInRamChangedAfterItRanRunsAsChanged) {
  struct Case {
    const char* how;
    std::vector<std::uint16_t> thread;  // at 0x100: the first call returns to 0x104
    std::uint32_t end;
    bool debugger;  // the test writes the change between the calls
  };
  const Case cases[] = {
      // ldr r1, =0x20000201 ; blx r1 ; mov r4, r0 ; blx r1 ; b .
      {"debugger", {0x4902, 0x4788, 0x4604, 0x4788, 0xE7FE, 0xBF00, 0x0201, 0x2000}, 0x108, true},
      // ldr r1, =0x20000201 ; blx r1 ; mov r4, r0 ; ldr r2, =0x22004004 (bit 1 of 0x20000200) ;
      // movs r3, #1 ; str r3, [r2] ; blx r1 ; b .
      {"bit-band",
       {0x4903, 0x4788, 0x4604, 0x4A03, 0x2301, 0x6013, 0x4788, 0xE7FE, 0x0201, 0x2000, 0x4004, 0x2200},
       0x10E,
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> flash(0x200, 0);
    testing_elf::put32(flash, 0, 0x20001000);
    testing_elf::put32(flash, 4, 0x101);
    for (std::size_t i = 0; i < c.thread.size(); ++i) testing_elf::put16(flash, 0x100 + 2 * i, c.thread[i]);
    const std::string path = ::testing::TempDir() + "/board-ram-code.elf";
    testing_elf::write_file(path, testing_elf::make_elf(0, flash));
    SCOPED_TRACE(c.how);
    auto b = load(path);
    ASSERT_TRUE(b);
    b->write_block(0x20000200, {0x01, 0x20, 0x70, 0x47});  // movs r0, #1 ; bx lr
    ASSERT_EQ(b->run_to(0x104, kCoreClockHz).kind, StopReason::Kind::Reached);
    if (c.debugger) b->write_u8(0x20000200, 0x03);
    ASSERT_EQ(b->run_to(c.end, kCoreClockHz).kind, StopReason::Kind::Reached);
    EXPECT_EQ(b->read_u8(0x20000200), 0x03) << "movs r0, #3";
    EXPECT_EQ(b->core_register(4), 1u) << "the first call";
    EXPECT_EQ(b->core_register(0), 3u) << "the second call ran what was there before";
    EXPECT_TRUE(b->errors().empty());
  }
}

// A thread polling a RAM flag that the SysTick handler sets: the loop skip
// jumps to SysTick's event, and the run ends at the same
// cycle as when every pass executes.
TEST(Board, LoopSkipJumpsToTheSysTickException) {
  std::vector<std::uint8_t> flash(0x200, 0);
  testing_elf::put32(flash, 0, 0x20001000);
  testing_elf::put32(flash, 4, 0x101);
  testing_elf::put32(flash, 4 * exception::kSysTick, 0x181);
  // 0x100: ldr r5, =0x20000100 ; 1: ldrb r3, [r5] ; cmp r3, #0 ; beq 1b ; b .
  const std::uint16_t thread[] = {0x4D02, 0x782B, 0x2B00, 0xD0FC, 0xE7FE, 0xBF00, 0x0100, 0x2000};
  // 0x180: ldr r0, =0x20000100 ; movs r1, #1 ; strb r1, [r0] ; bx lr
  const std::uint16_t handler[] = {0x4801, 0x2101, 0x7001, 0x4770, 0x0100, 0x2000};
  for (int i = 0; i < 8; ++i) testing_elf::put16(flash, 0x100 + 2 * i, thread[i]);
  for (int i = 0; i < 6; ++i) testing_elf::put16(flash, 0x180 + 2 * i, handler[i]);
  const std::string path = ::testing::TempDir() + "/board-systick.elf";
  testing_elf::write_file(path, testing_elf::make_elf(0, flash));

  const auto exit_at = [&](bool skip) {
    BoardOptions o;
    o.loop_skip = skip;
    o.ram_fill = {RamFill::Kind::Zero};  // the flag starts clear
    auto b = load(path, o);
    b->nvic().write(0x014, 4, 200'000);  // SYST_RVR
    b->nvic().write(0x010, 4, 3);        // ENABLE, TICKINT
    EXPECT_EQ(b->run_to(0x108, kCoreClockHz).kind, StopReason::Kind::Reached);
    EXPECT_EQ(b->exceptions_taken(), 1u);
    return std::make_pair(b->clock().now(), b->skipped_cycles());
  };
  const auto plain = exit_at(false), skipped = exit_at(true);
  EXPECT_EQ(plain.first, skipped.first);
  EXPECT_GT(plain.first, 200'001u);
  EXPECT_EQ(plain.second, 0u);
  EXPECT_GT(skipped.second, 190'000u);
}

// WFI on our core: time goes straight to SysTick's event, and the handler
// that wakes the core runs at the cycle it is due.
TEST(Board, WaitForInterruptSleepsUntilSysTick) {
  std::vector<std::uint8_t> flash(0x200, 0);
  testing_elf::put32(flash, 0, 0x20001000);
  testing_elf::put32(flash, 4, 0x101);
  testing_elf::put32(flash, 4 * exception::kSysTick, 0x181);
  // 0x100: ldr r5, =0x20000100 ; 1: wfi ; ldrb r3, [r5] ; cmp r3, #0 ; beq 1b ; b .
  const std::uint16_t thread[] = {0x4D03, 0xBF30, 0x782B, 0x2B00, 0xD0FB, 0xE7FE, 0xBF00, 0xBF00, 0x0100, 0x2000};
  const std::uint16_t handler[] = {0x4801, 0x2101, 0x7001, 0x4770, 0x0100, 0x2000};
  for (int i = 0; i < 10; ++i) testing_elf::put16(flash, 0x100 + 2 * i, thread[i]);
  for (int i = 0; i < 6; ++i) testing_elf::put16(flash, 0x180 + 2 * i, handler[i]);
  const std::string path = ::testing::TempDir() + "/board-wfi.elf";
  testing_elf::write_file(path, testing_elf::make_elf(0, flash));

  BoardOptions o;
  o.ram_fill = {RamFill::Kind::Zero};  // the flag starts clear
  auto b = load(path, o);
  ASSERT_TRUE(b);
  b->nvic().write(0x014, 4, 200'000);  // SYST_RVR
  b->nvic().write(0x010, 4, 3);        // ENABLE, TICKINT
  EXPECT_EQ(b->run_to(0x10A, kCoreClockHz).kind, StopReason::Kind::Reached);
  EXPECT_EQ(b->exceptions_taken(), 1u);
  EXPECT_GT(b->skipped_cycles(), 199'000u) << "asleep, not executing";
  EXPECT_GT(b->clock().now(), 200'001u);
  EXPECT_LT(b->clock().now(), 200'100u);
}

TEST(Cli, StopsAfterTheResultLinesAsked) {
  const std::string dir = ::testing::TempDir();
  const std::string cmd = std::string(ORLIX_SIM_PATH) + " --lines 3 " + image_path(2) + " >" + dir +
                          "/board-lines.out 2>" + dir + "/board-lines.err";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 0);
  const std::string out = slurp(dir + "/board-lines.out");
  int lines = 0;
  for (std::size_t at = out.find("\r\n Ch"); at != std::string::npos; at = out.find("\r\n Ch", at + 1)) ++lines;
  EXPECT_EQ(lines, 3);
  EXPECT_EQ(out.back(), ' ') << "the third line is complete";
  const std::string err = slurp(dir + "/board-lines.err");
  EXPECT_NE(err.find("real-time factor"), std::string::npos);
  EXPECT_NE(err.find("interrupts taken"), std::string::npos);
}

// The summary's counts with the loop skip on and off: the skip executes
// fewer instructions, and since it jumps over whole passes of loops that
// change nothing, to stop at the same instruction, what it executed and
// what it skipped add up to the count without it.
TEST(Cli, SummaryCountsTheInstructionsExecutedAndSkipped) {
  const std::string dir = ::testing::TempDir();
  struct Counts {
    unsigned long long executed = 0, skipped = 0, cycles = 0;
  };
  const auto run = [&](const std::string& options) {
    const std::string err = dir + "/board-counts.err";
    const std::string cmd = std::string(ORLIX_SIM_PATH) + " --lines 2 " + options + " " + image_path(8) +
                            " >/dev/null 2>" + err;
    const int raw = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << cmd;
    const std::string text = slurp(err);
    Counts c;
    const auto at = text.find("  instructions ");
    EXPECT_NE(at, std::string::npos) << text;
    if (at != std::string::npos) {
      EXPECT_EQ(std::sscanf(text.c_str() + at,
                            " instructions %llu executed, %llu skipped in polling loops; %llu cycles skipped",
                            &c.executed, &c.skipped, &c.cycles),
                3)
          << text.substr(at, text.find('\n', at) - at);
    }
    return c;
  };
  const Counts on = run(""), off = run("--no-loop-skip");
  EXPECT_GT(on.skipped, 0u) << "the skip never engaged";
  EXPECT_GE(on.cycles, on.skipped);
  EXPECT_EQ(off.skipped, 0u);
  EXPECT_EQ(off.cycles, 0u);
  EXPECT_LT(on.executed, off.executed);
  EXPECT_EQ(on.executed + on.skipped, off.executed);
}

}  // namespace
}  // namespace orlix::sim
