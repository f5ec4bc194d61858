// orlix-bench: the simulator's speed and the UART's wire utilisation on each
// image, with the polling-loop skip on and off, in one run.
//
// For each image and setting the board runs from reset until 100 result lines
// (see result_lines.h) are complete; this is repeated and the medians are
// printed. Real-time factor = virtual time / wall time of the run (loading and
// reset excluded). Utilisation is measured over the same 100 lines, from the
// start bit of the first character of the first result line to the stop bit of
// the last character of the 100th: characters × 10 bits ÷ (span × 9600 baud).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board.h"
#include "result_lines.h"

using namespace orlix::sim;

namespace {

constexpr std::size_t kLines = 100;
constexpr int kRepeats = 5;
constexpr Cycles kLimit = Cycles{kCoreClockHz} * 60;

struct Sample {
  double virtual_s, wall_s, utilisation;
  std::size_t chars;
  std::uint32_t baud;
};

bool measure(const std::string& path, bool skip, Sample& out) {
  BoardOptions o;
  o.loop_skip = skip;
  auto loaded = Board::load(path, o);
  if (auto* e = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "orlix-bench: %s\n", e->c_str());
    return false;
  }
  Board& b = *std::get<std::unique_ptr<Board>>(loaded);
  ResultLines lines;
  std::size_t first_line_start = 0, last_char = 0;
  bool in_first = false;
  b.set_uart_listener([&](std::uint8_t ch, Cycles) {
    const std::size_t index = b.uart_text().size() - 1;
    // The first result line starts at the CR that precedes " Ch".
    if (lines.complete() == 0 && !in_first && ch == '\r') first_line_start = index;
    if (lines.feed(static_cast<char>(ch))) {
      if (lines.complete() == 1) in_first = true;
      last_char = index;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  b.run_until([&] { return lines.complete() >= kLines; }, kLimit);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (lines.complete() < kLines) {
    std::fprintf(stderr, "orlix-bench: %s: only %zu result lines in %llu s\n", path.c_str(), lines.complete(),
                 static_cast<unsigned long long>(kLimit / kCoreClockHz));
    return false;
  }
  const auto& t = b.uart_char_times();
  const Cycles span = t[last_char] - (t[first_line_start] - b.uart().character_time());
  const std::size_t chars = last_char - first_line_start + 1;
  out.virtual_s = static_cast<double>(b.clock().now()) / kCoreClockHz;
  out.wall_s = wall;
  out.chars = chars;
  out.utilisation = chars * 10.0 / (static_cast<double>(span) / kCoreClockHz * 9600.0);
  out.baud = b.uart().baud_rate();
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> images;
  for (int i = 1; i < argc; ++i) images.emplace_back(argv[i]);
  if (images.empty()) {
    for (int ch : {2, 4, 8}) images.push_back(std::string(ORLIX_IMAGE_DIR) + "/Tesmar" + std::to_string(ch) + "test.elf");
  }
  std::printf("%zu result lines per run, medians of %d runs\n\n", kLines, kRepeats);
  std::printf("%-16s %-5s %10s %9s %10s %8s %12s %6s\n", "image", "skip", "virtual s", "wall s", "real-time", "chars",
              "utilisation", "baud");
  int status = 0;
  for (const auto& path : images) {
    double factor[2] = {0, 0};
    for (const bool skip : {true, false}) {
      std::vector<double> virt, wall, rtf, util;
      Sample s{};
      for (int r = 0; r < kRepeats; ++r) {
        if (!measure(path, skip, s)) {
          status = 1;
          break;
        }
        virt.push_back(s.virtual_s);
        wall.push_back(s.wall_s);
        rtf.push_back(s.virtual_s / s.wall_s);
        util.push_back(s.utilisation);
      }
      if (virt.empty()) continue;
      const std::string name = path.substr(path.find_last_of('/') + 1);
      factor[skip ? 0 : 1] = median(rtf);
      std::printf("%-16s %-5s %10.3f %9.4f %9.0fx %8zu %11.3f%% %6u\n", name.c_str(), skip ? "on" : "off",
                  median(virt), median(wall), median(rtf), s.chars, 100 * median(util), static_cast<unsigned>(s.baud));
    }
    if (factor[1] > 0) std::printf("%-16s skip on / off: %.1fx faster\n\n", "", factor[0] / factor[1]);
  }
  return status;
}
