// The three images on our core and on the unicorn back end: the same UART
// text, and, with one cycle an instruction on both, the same peripheral
// accesses from the same instructions in the same order, loop skip on and off.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "board/board.h"
#include "cli/result_lines.h"

namespace orlix::sim {
namespace {

std::unique_ptr<Board> load(int channels, CpuKind cpu, bool skip, Timing timing = Timing::Instructions) {
  BoardOptions o;
  o.cpu = cpu;
  o.timing = timing;
  o.loop_skip = skip;
  o.trace = true;
  auto b = Board::load(std::string(ORLIX_IMAGE_DIR) + "/Tesmar" + std::to_string(channels) + "test.elf", o);
  if (auto* err = std::get_if<std::string>(&b)) throw std::runtime_error(*err);
  return std::move(std::get<std::unique_ptr<Board>>(b));
}

// Runs until `lines` result lines are complete.
void run_lines(Board& b, int lines) {
  ResultLines counter;
  std::size_t seen = 0;
  int done = 0;
  const auto r = b.run_until(
      [&] {
        for (; seen < b.uart_text().size(); ++seen) done += counter.feed(b.uart_text()[seen]);
        return done >= lines;
      },
      ns_to_cycles(30'000'000'000ull));
  ASSERT_EQ(r.kind, StopReason::Kind::Condition) << r.message;
}

struct Variant {
  int channels;
  bool skip;
};

class OnBothCores : public ::testing::TestWithParam<Variant> {};

TEST_P(OnBothCores, SendTheSameTextAndMakeTheSameAccesses) {
  const Variant v = GetParam();
  auto ours = load(v.channels, CpuKind::Ours, v.skip);
  auto reference = load(v.channels, CpuKind::Unicorn, v.skip);
  run_lines(*ours, 3);
  run_lines(*reference, 3);
  const std::size_t n = std::min(ours->uart_text().size(), reference->uart_text().size());
  EXPECT_EQ(ours->uart_text().substr(0, n), reference->uart_text().substr(0, n));
  EXPECT_TRUE(ours->errors().entries().empty());
  const auto& a = ours->trace();
  const auto& b = reference->trace();
  const std::size_t m = std::min(a.size(), b.size());
  ASSERT_GT(m, 100u);
  for (std::size_t i = 0; i < m; ++i) {
    ASSERT_EQ(format_csv({0, a[i].pc, a[i].op, a[i].width, a[i].address, a[i].reg, a[i].value}),
              format_csv({0, b[i].pc, b[i].op, b[i].width, b[i].address, b[i].reg, b[i].value}))
        << "access " << i;
  }
}

TEST_P(OnBothCores, SendTheSameTextWhenOursCountsTheProcessorsCycles) {
  const Variant v = GetParam();
  auto ours = load(v.channels, CpuKind::Ours, v.skip, Timing::Cycles);
  auto reference = load(v.channels, CpuKind::Unicorn, v.skip);
  run_lines(*ours, 3);
  run_lines(*reference, 3);
  const std::size_t n = std::min(ours->uart_text().size(), reference->uart_text().size());
  EXPECT_EQ(ours->uart_text().substr(0, n), reference->uart_text().substr(0, n));
  EXPECT_TRUE(ours->errors().entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Images, OnBothCores,
                         ::testing::Values(Variant{2, true}, Variant{4, true}, Variant{8, true}, Variant{8, false}),
                         [](const auto& info) {
                           return "Tesmar" + std::to_string(info.param.channels) + (info.param.skip ? "" : "_no_skip");
                         });

}  // namespace
}  // namespace orlix::sim
