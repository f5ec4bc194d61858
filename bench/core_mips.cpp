// core-mips: how fast each engine executes the compute-bound benchmark image
// (bench/image/core_mips.c: the result line's snprintf, memset, memcpy, word
// stores), in millions of instructions a second: our core, unicorn, and QEMU's
// mps2-an385 when qemu-system-arm and gdb-multiarch are on the PATH.
//
// Every engine runs the image from reset to bench_start untimed (the start-up),
// then the timed interval from bench_start to bench_done. Repeats are
// interleaved, each repeat starting with the next engine in turn; the figures
// are medians over the repeats, and each ratio is the median of the ratios of
// the runs of one repeat.
//
//   ours: wall time of Board::run_to("bench_done") from bench_start, on the
//     board as the simulator runs it (default options: cycle timing, loop
//     skip on; the image touches no peripheral, so no model event falls
//     inside); instructions = the core's count over the interval.
//   unicorn: the bare engine with the image's flash and RAM mapped, no hook
//     (the image touches nothing else): wall time of uc_emu_start from
//     bench_start to bench_done. It does not count instructions: our core's
//     count is used, the image executing the same instructions on both.
//   QEMU: gdb starts QEMU on a pipe and stops it at bench_start; the interval
//     is timed by gdb's clock from resuming there to the report of the stop
//     at bench_done (QEMU's translation and execution, plus one resume and
//     one stop over the gdb protocol). QEMU does not count instructions either.
//
// The checksum each engine leaves in bench_checksum must agree, and the
// instruction counts of our core's runs too; otherwise the figures are not
// printed as agreed and the exit status is 1.
//
//   core-mips [--rounds N] [--repeats N] [--no-qemu] [--only ours|unicorn|qemu] [IMAGE.elf]
// (--only runs one engine, for a profiler.)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "board/board.h"

using namespace orlix::sim;

namespace {

// Enough for the image's default rounds under cycle timing, and short of the
// watchdog's reset at 32 s, which the image (touching no peripheral) leaves on.
constexpr Cycles kLimit = Cycles{kCoreClockHz} * 30;

struct Run {
  bool ok = false;
  std::string why;  // !ok: one line
  double seconds = 0;
  std::uint64_t instructions = 0;  // 0 where the engine does not count them
  std::uint32_t checksum = 0;
  std::uint32_t rounds = 0;
};

enum class Engine { Ours, Unicorn, Qemu };

const char* engine_name(Engine e) {
  switch (e) {
    case Engine::Ours: return "ours";
    case Engine::Unicorn: return "unicorn";
    case Engine::Qemu: return "qemu";
  }
  return "?";
}

Run run_on_board(const std::string& elf, std::uint32_t rounds) {
  Run run;
  auto loaded = Board::load(elf);
  if (auto* e = std::get_if<std::string>(&loaded)) {
    run.why = *e;
    return run;
  }
  Board& b = *std::get<std::unique_ptr<Board>>(loaded);
  const auto* rounds_word = b.symbol("bench_rounds");
  const auto* checksum_word = b.symbol("bench_checksum");
  if (!rounds_word || !checksum_word) {
    run.why = "no bench_rounds or bench_checksum in " + elf;
    return run;
  }
  StopReason r = b.run_to("bench_start", kLimit);
  if (r.kind != StopReason::Kind::Reached) {
    run.why = "no stop at bench_start: " + r.message;
    return run;
  }
  if (rounds) b.write_u32(rounds_word->address, rounds);
  const std::uint64_t before = b.instructions();
  const auto start = std::chrono::steady_clock::now();
  r = b.run_to("bench_done", kLimit);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.kind != StopReason::Kind::Reached) {
    run.why = "no stop at bench_done: " + r.message;
    return run;
  }
  run.instructions = b.instructions() - before;
  run.checksum = b.read_u32(checksum_word->address);
  run.rounds = b.read_u32(rounds_word->address);
  run.ok = true;
  return run;
}

// Unicorn from reset to bench_start, then the timed interval to bench_done.
Run run_on_unicorn(const std::string& elf, std::uint32_t rounds) {
  Run run;
  auto loaded = Image::load(elf, {kFlash, kRam});
  if (auto* e = std::get_if<std::string>(&loaded)) {
    run.why = *e;
    return run;
  }
  const Image& image = std::get<Image>(loaded);
  const Symbol* start = image.find("bench_start");
  const Symbol* done = image.find("bench_done");
  const Symbol* rounds_word = image.find("bench_rounds");
  const Symbol* checksum_word = image.find("bench_checksum");
  if (!start || !done || !rounds_word || !checksum_word) {
    run.why = "no bench_start, bench_done, bench_rounds or bench_checksum in " + elf;
    return run;
  }
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK) {
    run.why = "cannot open unicorn";
    return run;
  }
  const auto fail = [&](const char* what, uc_err err) {
    run.why = std::string(what) + ": " + uc_strerror(err);
    uc_close(uc);
    return run;
  };
  uc_err err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M3);
  if (!err) err = uc_mem_map(uc, kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC);
  if (!err) err = uc_mem_map(uc, kRam.base, kRam.size, UC_PROT_ALL);
  for (const Segment& s : image.segments()) {
    if (!err && !s.bytes.empty()) err = uc_mem_write(uc, s.paddr, s.bytes.data(), s.bytes.size());
  }
  if (err) return fail("cannot set up the engine", err);
  std::uint32_t vectors[2] = {};
  uc_mem_read(uc, kFlash.base, vectors, sizeof vectors);
  uc_reg_write(uc, UC_ARM_REG_SP, &vectors[0]);
  if ((err = uc_emu_start(uc, vectors[1], start->address, 0, 0))) return fail("no stop at bench_start", err);
  if (rounds) uc_mem_write(uc, rounds_word->address, &rounds, 4);
  const auto begin = std::chrono::steady_clock::now();
  err = uc_emu_start(uc, start->address | 1u, done->address, 0, 0);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (err) return fail("no stop at bench_done", err);
  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  if (pc != done->address) {
    run.why = "no stop at bench_done";
    uc_close(uc);
    return run;
  }
  uc_mem_read(uc, checksum_word->address, &run.checksum, 4);
  uc_mem_read(uc, rounds_word->address, &run.rounds, 4);
  uc_close(uc);
  run.ok = true;
  return run;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The full path of a program on the PATH, or empty.
std::string on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Qemu {
  std::string qemu, gdb;
};

Run run_on_qemu(const Qemu& tools, const std::string& elf, std::uint32_t rounds) {
  Run run;
  const std::string qemu =
      tools.qemu + " -M mps2-an385 -display none -serial null -monitor none -kernel " + elf + " -gdb stdio -S";
  const std::string command = "timeout -s INT -k 5 120 " + tools.gdb + " -nx -batch -ex " +
                              quoted("target remote | exec " + qemu) + " -ex " +
                              quoted("set $bench_rounds = " + std::to_string(rounds)) + " -x " +
                              quoted(CORE_MIPS_GDB_SCRIPT) + " " + quoted(elf) + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    run.why = "cannot start gdb";
    return run;
  }
  std::string out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = pclose(pipe);

  std::optional<std::uint32_t> pc, done;
  bool timed = false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    std::uint32_t word = 0;
    if (key == "bench-seconds") {
      timed = static_cast<bool>(in >> run.seconds);
    } else if (key == "bench-pc" && in >> std::hex >> word) {
      pc = word;
    } else if (key == "bench-done" && in >> std::hex >> word) {
      done = word;
    } else if (key == "bench-rounds") {
      in >> run.rounds;
    } else if (key == "bench-checksum") {
      in >> std::hex >> run.checksum;
    }
  }
  if (!timed || !pc || pc != done) {
    std::string first_lines;
    std::istringstream again(out);
    for (int k = 0; k < 3 && std::getline(again, line); ++k) first_lines += (k ? " | " : "") + line;
    run.why = "no stop at bench_done (gdb status " +
              std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "): " + first_lines;
    return run;
  }
  run.ok = true;
  return run;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

bool parse_count(const char* text, std::uint32_t& out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (!*text || *end || v == 0 || v > 0xFFFFFFFFul) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: core-mips [--rounds N] [--repeats N] [--no-qemu] [--only ours|unicorn|qemu] [IMAGE.elf]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t rounds = 0;  // 0: the image's own
  std::uint32_t repeats = 5;
  bool with_qemu = true;
  std::string only;
  std::string elf = std::string(ORLIX_BENCH_IMAGE_DIR) + "/core-mips.elf";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      if (!parse_count(argv[++i], rounds)) return usage();
    } else if (a == "--repeats" && i + 1 < argc) {
      if (!parse_count(argv[++i], repeats)) return usage();
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
      if (only != "ours" && only != "unicorn" && only != "qemu") return usage();
    } else if (a == "--no-qemu") {
      with_qemu = false;
    } else if (!a.empty() && a[0] != '-') {
      elf = a;
    } else {
      return usage();
    }
  }

  std::vector<Engine> engines = {Engine::Ours, Engine::Unicorn};
  Qemu tools{on_path("qemu-system-arm"), on_path("gdb-multiarch")};
  if (only == "ours" || only == "unicorn") {
    engines = {only == "ours" ? Engine::Ours : Engine::Unicorn};
  } else if (!with_qemu) {
    std::printf("qemu: left out (--no-qemu)\n");
  } else if (tools.qemu.empty() || tools.gdb.empty()) {
    std::printf("qemu: not measured: %s not on the PATH\n", tools.qemu.empty() ? "qemu-system-arm" : "gdb-multiarch");
  } else {
    engines.push_back(Engine::Qemu);
    if (only == "qemu") engines = {Engine::Qemu};
  }

  struct Series {
    std::vector<Run> runs;
    std::string failure;
  };
  std::vector<Series> series(engines.size());
  std::vector<std::vector<Run>> by_repeat(repeats, std::vector<Run>(engines.size()));
  for (std::uint32_t r = 0; r < repeats; ++r) {
    for (std::size_t k = 0; k < engines.size(); ++k) {
      const std::size_t e = (r + k) % engines.size();
      if (!series[e].failure.empty()) continue;
      Run run;
      switch (engines[e]) {
        case Engine::Ours: run = run_on_board(elf, rounds); break;
        case Engine::Unicorn: run = run_on_unicorn(elf, rounds); break;
        case Engine::Qemu: run = run_on_qemu(tools, elf, rounds); break;
      }
      if (!run.ok) {
        series[e].failure = run.why;
        continue;
      }
      series[e].runs.push_back(run);
      by_repeat[r][e] = run;
    }
  }

  // The instruction count of the image's work, from our core; all its runs
  // execute the same instructions.
  std::uint64_t instructions = 0;
  int status = 0;
  for (std::size_t e = 0; e < engines.size(); ++e) {
    for (const Run& run : series[e].runs) {
      if (!run.instructions) continue;
      if (instructions && run.instructions != instructions) {
        std::printf("MISMATCH: %s executed %llu instructions, another run %llu\n", engine_name(engines[e]),
                    static_cast<unsigned long long>(run.instructions), static_cast<unsigned long long>(instructions));
        status = 1;
      }
      instructions = run.instructions;
    }
  }
  std::optional<std::uint32_t> checksum;
  for (std::size_t e = 0; e < engines.size(); ++e) {
    for (const Run& run : series[e].runs) {
      if (checksum && run.checksum != *checksum) {
        std::printf("MISMATCH: %s left checksum 0x%08X, another run 0x%08X\n", engine_name(engines[e]), run.checksum,
                    *checksum);
        status = 1;
      }
      checksum = run.checksum;
    }
  }

  bool any_ran = false;
  for (const auto& s : series) any_ran = any_ran || !s.runs.empty();
  if (any_ran && !instructions) {
    // Our core did not run: one untimed run of it counts the instructions.
    const Run count = run_on_board(elf, rounds);
    if (count.ok) instructions = count.instructions;
  }
  std::uint32_t shown_rounds = 0;
  for (const auto& s : series)
    if (!s.runs.empty()) shown_rounds = s.runs.front().rounds;
  if (any_ran) {
    std::printf("image %s: %u rounds, %llu instructions from bench_start to bench_done; medians of %u interleaved runs\n\n",
                elf.c_str(), shown_rounds, static_cast<unsigned long long>(instructions), repeats);
  } else {
    std::printf("image %s: no engine ran it\n\n", elf.c_str());
  }
  std::printf("%-8s %10s %10s  %s\n", "engine", "wall s", "MIPS", "checksum");
  for (std::size_t e = 0; e < engines.size(); ++e) {
    if (series[e].runs.empty()) {
      std::printf("%-8s cannot run the image: %s\n", engine_name(engines[e]), series[e].failure.c_str());
      status = 1;
      continue;
    }
    std::vector<double> seconds, mips;
    for (const Run& run : series[e].runs) {
      seconds.push_back(run.seconds);
      mips.push_back(instructions / run.seconds / 1e6);
    }
    char mips_text[32] = "unknown";  // our core did not count the instructions
    if (instructions) std::snprintf(mips_text, sizeof mips_text, "%.1f", median(mips));
    std::printf("%-8s %10.4f %10s  0x%08X%s\n", engine_name(engines[e]), median(seconds), mips_text,
                series[e].runs.front().checksum,
                series[e].failure.empty() ? "" : ("  (later runs failed: " + series[e].failure + ")").c_str());
  }

  // Ratios of speed within one repeat: a over b = b's time / a's time.
  auto ratio = [&](std::size_t a, std::size_t b) {
    std::vector<double> v;
    for (const auto& runs : by_repeat)
      if (runs[a].ok && runs[b].ok) v.push_back(runs[b].seconds / runs[a].seconds);
    return median(v);
  };
  std::printf("\n");
  for (std::size_t a = 0; a < engines.size(); ++a) {
    for (std::size_t b = a + 1; b < engines.size(); ++b) {
      const double x = ratio(a, b);
      if (x > 0) {
        std::printf("%s / %s: %.2fx\n", engine_name(engines[a]), engine_name(engines[b]), x);
      } else {
        std::printf("%s / %s: not measured\n", engine_name(engines[a]), engine_name(engines[b]));
      }
    }
  }
  return status;
}
