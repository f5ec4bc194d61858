// orlix-bench: the simulator's speed and the UART's wire utilisation on each
// image, with the polling-loop skip on and off, in one run.
//
//   orlix-bench [--only on|off] [IMAGE.elf...]
//
// For each image and setting the board runs from reset until 100 result lines
// (see result_lines.h) are complete. The two settings of an image are
// interleaved: each repeat runs both, starting with the next in turn. The
// figures are medians over the repeats; the ratio is the median of the
// ratios within one repeat. Real-time factor = virtual time / wall time of the
// run (loading and reset excluded). Utilisation is measured over the same 100
// lines, from the start bit of the first character of the first result line
// to the stop bit of the last character of the 100th: characters × 10 bits ÷
// (span × 9600 baud).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board.h"
#include "cli/result_lines.h"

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

const char* skip_name(bool skip) { return skip ? "on" : "off"; }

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
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> images;
  std::vector<bool> settings = {true, false};  // the loop skip
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--only" && i + 1 < argc) {
      // One loop-skip setting, for a profiler: --only on.
      const std::string which = argv[++i];
      std::erase_if(settings, [&](bool skip) { return which != skip_name(skip); });
      if (settings.empty()) {
        std::fprintf(stderr, "orlix-bench: --only on|off\n");
        return 2;
      }
    } else if (a == "--help" || a == "-h") {
      std::printf(
          "usage: orlix-bench [--only on|off] [IMAGE.elf...]\n"
          "Runs each image (default: the three bench-test images) to %zu result lines, loop skip\n"
          "on and off, %d interleaved runs, and prints the medians: real-time factor, UART\n"
          "utilisation and baud rate.\n",
          kLines, kRepeats);
      return 0;
    } else if (a.starts_with("-")) {
      std::fprintf(stderr, "orlix-bench: unknown option %s (try --help)\n", a.c_str());
      return 2;
    } else {
      images.push_back(a);
    }
  }
  if (images.empty()) {
    for (int ch : {2, 4, 8}) images.push_back(std::string(ORLIX_IMAGE_DIR) + "/Tesmar" + std::to_string(ch) + "test.elf");
  }
  std::printf("%zu result lines per run, medians of %d interleaved runs\n\n", kLines, kRepeats);
  std::printf("%-16s %-5s %10s %9s %10s %8s %12s %6s\n", "image", "skip", "virtual s", "wall s",
              "real-time", "chars", "utilisation", "baud");
  int status = 0;
  for (const auto& path : images) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    // samples[r][k]: repeat r of setting k; failed[k]: why setting k stopped.
    std::vector<std::vector<Sample>> samples(kRepeats, std::vector<Sample>(settings.size()));
    std::vector<std::vector<bool>> ok(kRepeats, std::vector<bool>(settings.size(), false));
    std::vector<bool> failed(settings.size(), false);
    for (int r = 0; r < kRepeats; ++r) {
      for (std::size_t n = 0; n < settings.size(); ++n) {
        const std::size_t k = (r + n) % settings.size();
        if (failed[k]) continue;
        if (!measure(path, settings[k], samples[r][k])) {
          std::fprintf(stderr, "orlix-bench: %s, skip %s: no figures\n", name.c_str(), skip_name(settings[k]));
          failed[k] = true;
          status = 1;
          continue;
        }
        ok[r][k] = true;
      }
    }
    auto factor = [](const Sample& s) { return s.virtual_s / s.wall_s; };
    for (std::size_t k = 0; k < settings.size(); ++k) {
      std::vector<double> virt, wall, rtf, util;
      const Sample* last = nullptr;
      for (int r = 0; r < kRepeats; ++r) {
        if (!ok[r][k]) continue;
        const Sample& s = samples[r][k];
        virt.push_back(s.virtual_s);
        wall.push_back(s.wall_s);
        rtf.push_back(factor(s));
        util.push_back(s.utilisation);
        last = &s;
      }
      if (!last) {
        std::printf("%-16s %-5s cannot run the image\n", name.c_str(), skip_name(settings[k]));
        continue;
      }
      std::printf("%-16s %-5s %10.3f %9.4f %9.0fx %8zu %11.3f%% %6u\n", name.c_str(), skip_name(settings[k]),
                  median(virt), median(wall), median(rtf), last->chars,
                  100 * median(util), static_cast<unsigned>(last->baud));
    }
    // Skip on over off: the median over the repeats of the ratio of their factors.
    if (settings.size() == 2) {
      std::vector<double> v;
      for (int r = 0; r < kRepeats; ++r)
        if (ok[r][0] && ok[r][1]) v.push_back(factor(samples[r][0]) / factor(samples[r][1]));
      if (!v.empty()) std::printf("%-16s %-32s %6.2fx\n", "", "skip on / off", median(v));
    }
    std::printf("\n");
  }
  return status;
}
