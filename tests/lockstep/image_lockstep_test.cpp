// The three shipped images on both back ends, one cycle per instruction:
// the same UART text, and the same peripheral accesses from the same
// instructions in the same order, to the end of 200 result lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "board/board.h"
#include "cli/result_lines.h"

namespace orlix::sim {
namespace {

constexpr std::size_t kLines = 200;
constexpr Cycles kLimit = 16'000'000ull * 600;  // ten virtual minutes: far more than the lines take

// Unicorn charges a translated block's instructions when the next block
// starts, so its accesses carry the time of their block's start: ours come
// that many cycles later, never earlier, and the gap never grows.
constexpr long long kBlockSlack = 64;

struct ImageRun {
  std::string uart;
  std::vector<Cycles> char_times;
  std::vector<BusAccess> trace;
  StopReason stop;
  std::size_t lines = 0;
};

ImageRun run_image(const std::string& image, CpuKind cpu, bool loop_skip) {
  BoardOptions options;
  options.cpu = cpu;
  options.timing = Timing::Instructions;
  options.loop_skip = loop_skip;
  options.trace = true;
  ImageRun run;
  auto loaded = Board::load(std::string(ORLIX_IMAGE_DIR) + "/" + image + ".elf", options);
  if (auto* error = std::get_if<std::string>(&loaded)) {
    ADD_FAILURE() << image << ": " << *error;
    return run;
  }
  Board& board = *std::get<std::unique_ptr<Board>>(loaded);
  ResultLines lines;
  std::size_t fed = 0;
  run.stop = board.run_until(
      [&] {
        const std::string& text = board.uart_text();
        while (fed < text.size()) lines.feed(text[fed++]);
        return lines.complete() >= kLines;
      },
      kLimit);
  run.uart = board.uart_text();
  run.char_times = board.uart_char_times();
  run.trace = board.trace();
  run.lines = lines.complete();
  return run;
}

std::string record(const BusAccess& a) {
  char buf[112];
  std::snprintf(buf, sizeof buf, "%llu %c%u 0x%08X %s = 0x%X (pc 0x%08X)", static_cast<unsigned long long>(a.time),
                a.op, a.width, a.address, a.reg.c_str(), a.value, a.pc);
  return buf;
}

struct Variant {
  const char* image;
  bool loop_skip;
};

class ImageLockstep : public testing::TestWithParam<Variant> {};

TEST_P(ImageLockstep, SameTextAndAccessesOnBothCores) {
  const ImageRun ref = run_image(GetParam().image, CpuKind::Unicorn, GetParam().loop_skip);
  const ImageRun ours = run_image(GetParam().image, CpuKind::Ours, GetParam().loop_skip);
  ASSERT_EQ(ref.lines, kLines) << ref.stop.message;
  ASSERT_EQ(ours.lines, kLines) << ours.stop.message;
  EXPECT_EQ(ours.uart, ref.uart);
  ASSERT_EQ(ours.trace.size(), ref.trace.size());
  for (std::size_t i = 0; i < ref.trace.size(); ++i) {
    const BusAccess& a = ref.trace[i];
    const BusAccess& b = ours.trace[i];
    const long long late = static_cast<long long>(b.time) - static_cast<long long>(a.time);
    if (a.pc == b.pc && a.op == b.op && a.width == b.width && a.address == b.address && a.value == b.value &&
        a.reg == b.reg && late >= 0 && late <= kBlockSlack)
      continue;
    std::string context;
    for (std::size_t k = i >= 3 ? i - 3 : 0; k < std::min(ref.trace.size(), i + 4); ++k)
      context += (k == i ? "> " : "  ") + record(ref.trace[k]) + "   |   " + record(ours.trace[k]) + "\n";
    FAIL() << "access " << i << " of " << ref.trace.size() << " differs (reference | ours):\n" << context;
  }
  ASSERT_EQ(ours.char_times.size(), ref.char_times.size());
  for (std::size_t i = 0; i < ref.char_times.size(); ++i) {
    const long long late = static_cast<long long>(ours.char_times[i]) - static_cast<long long>(ref.char_times[i]);
    ASSERT_TRUE(late >= 0 && late <= kBlockSlack) << "character " << i << ": ours " << late << " cycles later";
  }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageLockstep,
                         testing::Values(Variant{"Tesmar2test", true}, Variant{"Tesmar4test", true},
                                         Variant{"Tesmar8test", true}, Variant{"Tesmar8test", false}),
                         [](const auto& info) {
                           return std::string(info.param.image) + (info.param.loop_skip ? "" : "_no_loop_skip");
                         });

}  // namespace
}  // namespace orlix::sim
