// recorder-cost: what each recorder of a run (--coverage, --profile, --itrace)
// costs in real-time factor, on our core, in one run of this program.
//
// Each setting runs the 8-channel image from reset to 20 result lines; the
// settings take turns (none, coverage, profile, itrace, all, none, ...) so
// that a change of the machine's speed hits them alike, and each figure is
// the median of its runs. Pin it to one core: taskset -c 2 build/bin/recorder-cost
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "observe/run_recorders.h"
#include "cli/result_lines.h"

using namespace orlix::sim;

namespace {

constexpr std::size_t kLines = 20;
constexpr int kRepeats = 5;

struct Setting {
  const char* name;
  RecorderOptions recorders;
};

double run_once(const std::string& image, const RecorderOptions& recorders, bool& ok) {
  BoardOptions o;
  auto loaded = Board::load(image, o);
  if (auto* e = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "recorder-cost: %s\n", e->c_str());
    ok = false;
    return 0;
  }
  Board& b = *std::get<std::unique_ptr<Board>>(loaded);
  std::unique_ptr<RunRecorders> r;
  if (recorders.any()) {
    auto attached = RunRecorders::attach(b, recorders);
    if (auto* e = std::get_if<std::string>(&attached)) {
      std::fprintf(stderr, "recorder-cost: %s\n", e->c_str());
      ok = false;
      return 0;
    }
    r = std::move(std::get<std::unique_ptr<RunRecorders>>(attached));
  }
  ResultLines lines;
  b.set_uart_listener([&](std::uint8_t ch, Cycles) { lines.feed(static_cast<char>(ch)); });
  const auto start = std::chrono::steady_clock::now();
  b.run_until([&] { return lines.complete() >= kLines; }, Cycles{kCoreClockHz} * 60);
  if (r) r->finish(nullptr);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(b.clock().now()) / kCoreClockHz / wall;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf";
  const std::string dir = "/tmp";
  RecorderOptions coverage, profile, itrace, all;
  coverage.coverage = all.coverage = dir + "/recorder-cost.info";
  profile.profile = all.profile = dir + "/recorder-cost.folded";
  itrace.itrace = all.itrace = dir + "/recorder-cost.itrace";
  itrace.itrace_limit = all.itrace_limit = ~0ull;
  const std::vector<Setting> settings = {
      {"none", {}}, {"--coverage", coverage}, {"--profile", profile}, {"--itrace", itrace}, {"all three", all}};
  std::vector<std::vector<double>> rtf(settings.size());
  bool ok = true;
  for (int r = 0; r < kRepeats && ok; ++r) {
    for (std::size_t i = 0; i < settings.size() && ok; ++i) rtf[i].push_back(run_once(image, settings[i].recorders, ok));
  }
  if (!ok) return 1;
  std::printf("%s, %zu result lines, medians of %d interleaved runs\n\n", image.substr(image.find_last_of('/') + 1).c_str(),
              kLines, kRepeats);
  std::printf("%-12s %12s %14s\n", "recorders", "real-time", "vs none");
  const double none = median(rtf[0]);
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const double m = median(rtf[i]);
    std::printf("%-12s %11.0fx %13.2fx\n", settings[i].name, m, none / m);
  }
  return 0;
}
