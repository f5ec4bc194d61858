// Long runs of each image: no character lost or changed while the receive
// line is flooded with bytes, line errors and modem changes; a clean
// guest-error record; the stack's high-water mark against its 1024 bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "board_map.h"
#include "expected.h"
#include "image_fixture.h"
#include "trace_match.h"

namespace conformance {
namespace {

using orlix::sim::Uart;

// Deterministic pseudo-random numbers (a 32-bit LCG).
class Lcg {
 public:
  explicit Lcg(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_;
};

// Noise on the receive side of the UART, from a virtual-time event that
// reschedules itself: on average one event per character time of the line,
// each a received byte, a line error or a change of the modem inputs.
class ReceiveNoise {
 public:
  static constexpr Cycles kCharacterTime = 16'667;  // ten bits at 9600 baud

  explicit ReceiveNoise(Board& board, std::uint32_t seed = 0x5EED) : board_(board), random_(seed) {}
  void start() { schedule(); }
  std::uint64_t events() const { return events_; }

 private:
  void schedule() {
    const Cycles delay = kCharacterTime / 2 + random_.next() % kCharacterTime;
    board_.clock().schedule_in(delay, [this] {
      fire();
      schedule();
    });
  }
  void fire() {
    Uart& uart = board_.uart();
    const std::uint32_t r = random_.next();
    switch (r % 8) {
      case 0: uart.inject_line_error(Uart::LineError::Overrun); break;
      case 1: uart.inject_line_error(Uart::LineError::Parity); break;
      case 2: uart.inject_line_error(Uart::LineError::Framing); break;
      case 3: uart.inject_line_error(Uart::LineError::Break); break;
      case 4: uart.set_modem_lines(static_cast<std::uint8_t>((r >> 8) & 0xF0)); break;
      default: uart.inject_rx(static_cast<std::uint8_t>(r >> 16)); break;
    }
    ++events_;
  }

  Board& board_;
  Lcg random_;
  std::uint64_t events_ = 0;
};

// The result words the converter will answer, and the lines they must make.
struct QueuedLines {
  std::vector<std::uint16_t> words;
  std::vector<std::string> lines;
};
QueuedLines queued_lines(int channels, std::size_t count, std::uint32_t seed) {
  QueuedLines q;
  Lcg random(seed);
  std::array<std::uint16_t, 8> slots{};  // slots past the build's channels stay 0
  for (std::size_t l = 0; l < count; ++l) {
    for (int k = 0; k < channels; ++k) {
      slots[k] = static_cast<std::uint16_t>(random.next());
      q.words.push_back(slots[k]);
    }
    q.lines.push_back(result_line(slots));
  }
  return q;
}

class RobustnessTest : public ::testing::TestWithParam<ShippedImage> {
 protected:
  RobustnessTest() : run(image_path(GetParam().name), /*loop_skip=*/true, /*trace=*/false) {}
  int channels() const { return GetParam().channels; }
  ImageRun run;
};

TEST_P(RobustnessTest, FloodedReceiveLineLosesOrChangesNoCharacter) {
  constexpr std::size_t kLines = 1000;
  ReceiveNoise noise(run.board());
  noise.start();
  ASSERT_TRUE(stopped_by_condition(run.run_until_frames(configuration_frames().size(), kConfigurationBudget)));
  const QueuedLines expected = queued_lines(channels(), kLines, 0xC0FFEE + channels());
  run.converter().queue_results(expected.words);
  // A firmware that stalls fails here, before the long run.
  ASSERT_TRUE(stopped_by_condition(run.run_until_lines(1, line_budget(1))));

  const StopReason r = run.run_until_lines(kLines, line_budget(kLines));
  ASSERT_TRUE(stopped_by_condition(r));
  EXPECT_EQ(run.report(), configuration_report({1, 0xC1, 1, 0x1EE, 0x1CC}));
  const auto lines = run.result_lines();
  ASSERT_GE(lines.size(), kLines);
  for (std::size_t l = 0; l < kLines; ++l) {
    ASSERT_EQ(lines[l], expected.lines[l]) << "line " << l;
  }
  EXPECT_GT(noise.events(), run.uart_text().size() * 8 / 10) << "about one event per character";
  EXPECT_EQ(run.guest_errors(), "");
  RecordProperty("noise_events", static_cast<int>(noise.events()));
}

TEST_P(RobustnessTest, GuestErrorRecordStaysEmpty) {
  ImageRun traced(image_path(GetParam().name));
  const StopReason r = traced.run_until_lines(50, line_budget(50));
  ASSERT_TRUE(stopped_by_condition(r));
  EXPECT_EQ(traced.guest_errors(), "");
  EXPECT_EQ(traced.board().resets(), 0);
  // Every access of the run at its register's declared width, and the
  // interrupt status read once per interrupt taken.
  EXPECT_TRUE(declared_widths(traced.trace()));
  EXPECT_EQ(only(traced.trace(), {kCOMIIR}).size(), traced.board().interrupts_taken());
}

TEST_P(RobustnessTest, StackHighWaterMarkStaysWithinTheStack) {
  ASSERT_TRUE(reached(run.run_to_main()));
  Board& b = run.board();
  // Paint from the bottom of the heap, below the stack, up to SP: a stack
  // that overflowed its 1024 bytes shows as well.
  const std::uint32_t top = symbol_address(b, "Stack_Mem") + 1024;
  const std::uint32_t bottom = symbol_address(b, "Heap_Mem");
  ASSERT_EQ(b.core_register(13), top);
  constexpr std::uint8_t kPaint = 0xA5;
  b.write_block(bottom, std::vector<std::uint8_t>(top - bottom, kPaint));

  ReceiveNoise noise(b, 0xBADD);
  noise.start();
  ASSERT_TRUE(stopped_by_condition(run.run_until_lines(1, line_budget(1))));
  const StopReason r = run.run_until_lines(200, line_budget(200));
  ASSERT_TRUE(stopped_by_condition(r));

  const auto memory = b.read_block(bottom, top - bottom);
  std::size_t lowest = 0;
  while (lowest < memory.size() && memory[lowest] == kPaint) ++lowest;
  const std::uint32_t peak = static_cast<std::uint32_t>(memory.size() - lowest);
  RecordProperty("stack_peak_bytes", static_cast<int>(peak));
  std::printf("%s: stack high-water mark %u of 1024 bytes\n", GetParam().name, peak);
  EXPECT_GT(peak, 0u);
  EXPECT_LE(peak + 256, 1024u) << "keep a quarter of the stack in reserve";
}

INSTANTIATE_TEST_SUITE_P(Images, RobustnessTest, ::testing::ValuesIn(kShippedImages), image_param_name);

}  // namespace
}  // namespace conformance
