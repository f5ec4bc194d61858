#include "runners.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace arch {
namespace {

constexpr std::uint32_t kBoardOurs = 1;
constexpr int kQemuSeconds = 10;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Output and exit status of a shell command.
std::pair<std::string, int> capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {"cannot start: " + command, -1};
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  const int status = pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

std::string program_path(const std::string& name) {
  const char* dir = std::getenv("ARCH_IMAGE_DIR");
  return std::string(dir && *dir ? dir : ARCH_IMAGE_DIR) + "/" + name + ".elf";
}

std::string qemu_path() { return ARCH_QEMU; }
std::string gdb_path() { return ARCH_GDB; }

ProgramRun run_on_qemu(const std::string& elf) {
  // gdb starts QEMU itself on a pipe (-gdb stdio): no port to pick, nothing
  // left running when gdb ends. A program that never reaches arch_done (a
  // lockup, a handler looping) is interrupted by SIGINT after the time limit,
  // as Ctrl-C would, and the script still prints where it stood and the
  // words so far; SIGKILL follows if gdb does not end by itself.
  const std::string qemu =
      qemu_path() + " -M mps2-an385 -display none -serial null -monitor none -kernel " + elf + " -gdb stdio -S";
  const std::string command = "timeout -s INT -k 5 " + std::to_string(kQemuSeconds) + " " + gdb_path() +
                              " -nx -batch -ex " + quoted("target remote | exec " + qemu) + " -x " +
                              quoted(ARCH_GDB_SCRIPT) + " " + quoted(elf);
  const auto [out, status] = capture(command);
  ProgramRun run;
  std::istringstream lines(out);
  std::string line;
  bool counted = false;
  std::uint32_t done = 0;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "arch-pc") {
      in >> std::hex >> run.pc;
    } else if (key == "arch-done") {
      in >> std::hex >> done;
    } else if (key == "arch-count") {
      counted = true;
    } else if (key == "arch-word") {
      std::uint32_t w;
      in >> std::hex >> w;
      run.words.push_back(w);
    }
  }
  run.reached_done = counted && run.pc == done;
  // QEMU ends at a lockup with "qemu: fatal: Lockup: ...".
  run.locked_up = out.find("fatal: Lockup") != std::string::npos;
  if (!run.reached_done) {
    std::ostringstream how;
    if (counted) {
      how << "no stop at arch_done within " << kQemuSeconds << " s: interrupted at pc 0x" << std::hex << run.pc;
    } else {
      how << "gdb/QEMU ended with status " << status;
    }
    run.how = how.str() + "; gdb's output:\n" + out;
  }
  return run;
}

ProgramRun run_on_board(const std::string& elf, orlix::sim::Cycles cycles) {
  using orlix::sim::Board;
  using orlix::sim::StopReason;
  ProgramRun run;
  auto loaded = Board::load(elf);
  if (auto* error = std::get_if<std::string>(&loaded)) {
    run.how = "cannot load: " + *error;
    return run;
  }
  Board& board = *std::get<std::unique_ptr<Board>>(loaded);
  const auto* board_word = board.symbol("arch_board");
  const auto* count = board.symbol("arch_count");
  const auto* results = board.symbol("arch_results");
  if (!board_word || !count || !results) {
    run.how = "no arch_board, arch_count or arch_results in " + elf;
    return run;
  }
  board.write_u32(board_word->address, kBoardOurs);
  const StopReason r = board.run_to("arch_done", cycles);
  run.pc = r.pc;
  run.reached_done = r.kind == StopReason::Kind::Reached;
  run.locked_up = r.kind == StopReason::Kind::Lockup;
  if (!run.reached_done) {
    std::ostringstream how;
    how << "stopped at pc 0x" << std::hex << r.pc << " (" << r.message << ")";
    run.how = how.str();
  }
  const std::uint32_t n = board.read_u32(count->address);
  for (std::uint32_t i = 0; i < n && i < results->size / 4; ++i)
    run.words.push_back(board.read_u32(results->address + 4 * i));
  return run;
}

}  // namespace arch
