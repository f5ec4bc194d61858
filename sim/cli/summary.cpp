#include "cli/summary.h"

#include <csignal>
#include <cstdio>
#include <string.h>

namespace orlix::sim::cli {
namespace {

std::string seconds(Cycles at) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f s", static_cast<double>(at) / kCoreClockHz);
  return buf;
}

// What --until found: "'A' at 0.5 s, then 'B' at 1.2 s".
std::string matches(const std::vector<UntilMatcher::Match>& until) {
  std::string line;
  for (const auto& m : until) line += (line.empty() ? "'" : ", then '") + m.pattern + "' at " + seconds(m.at);
  return line;
}

// The summary's first line, and the exit status it stands for unless the
// board's stop decides (kExitOk).
std::pair<std::string, int> stop_line(const RunEnd& end) {
  if (end.stdout_closed) return {"standard output was closed (broken pipe): stopped; the other files are written out", kExitOk};
  if (!end.stdout_error.empty()) return {"cannot write standard output: " + end.stdout_error, kExitOutput};
  if (!end.file_error.empty()) return {end.file_error, kExitOutput};
  if (!end.uart_error.empty()) return {end.uart_error, kExitOutput};
  if (!end.until.empty() && !end.until_missing) return {"the UART text matched --until " + matches(end.until), kExitOk};
  if (end.stop_signal != 0) {
    const char* abbrev = sigabbrev_np(end.stop_signal);
    std::string line = "stopped by " + (abbrev ? "SIG" + std::string(abbrev) : "signal " + std::to_string(end.stop_signal));
    if (end.stdout_abandoned) line += "; standard output was blocked, and the UART text it had not taken is dropped";
    return {line, kExitOk};
  }
  return {end.reason.message, kExitOk};
}

void print_figures(const RunEnd& end, const Semihosting* semihosting) {
  const BoardFigures& f = end.figures;
  const double virt = static_cast<double>(f.cycles) / kCoreClockHz;
  std::fprintf(stderr, "  virtual time      %.6f s", virt);
  if (end.debugger_resets) {
    std::fprintf(stderr, " over %d runs of the program (the debugger reset the board %d %s; every figure is the sum)",
                 end.debugger_resets + 1, end.debugger_resets, end.debugger_resets == 1 ? "time" : "times");
  }
  std::fputc('\n', stderr);
  std::fprintf(stderr, "  instructions      %llu executed, %llu skipped in polling loops; %llu cycles skipped (loops and sleep)\n",
               static_cast<unsigned long long>(f.instructions - f.skipped_instructions),
               static_cast<unsigned long long>(f.skipped_instructions),
               static_cast<unsigned long long>(f.skipped_cycles));
  std::fprintf(stderr, "  interrupts taken  %llu (exceptions %llu)\n", static_cast<unsigned long long>(f.interrupts),
               static_cast<unsigned long long>(f.exceptions));
  std::fprintf(stderr, "  UART              %llu characters, %zu result lines",
               static_cast<unsigned long long>(f.uart_characters), end.result_lines);
  if (end.stdout_characters && *end.stdout_characters < f.uart_characters) {
    std::fprintf(stderr, "; %llu characters reached standard output",
                 static_cast<unsigned long long>(*end.stdout_characters));
  }
  std::fputc('\n', stderr);
  std::fprintf(stderr, "  guest errors      %llu\n", static_cast<unsigned long long>(f.guest_errors));
  if (semihosting && semihosting->notes() > Semihosting::kNotesShown) {
    std::fprintf(stderr, "  semihosting notes %llu\n", static_cast<unsigned long long>(semihosting->notes()));
  }
  std::fprintf(stderr, "  wall time         %.3f s\n", end.wall_seconds);
  std::fprintf(stderr, "  real-time factor  %.1fx\n", end.wall_seconds > 0 ? virt / end.wall_seconds : 0.0);
}

// The status the board's stop and the program decide, the run's outputs
// being fine.
int board_status(const RunEnd& end, const Semihosting* semihosting) {
  if (end.program_status && *end.program_status != 0) return *end.program_status;
  // A program that made calls this model does not know has not done what it
  // meant, whatever status it exits with.
  if (semihosting && semihosting->unsupported_calls()) {
    std::fprintf(stderr, "orlix-sim: the program made %llu semihosting calls orlix-sim does not support: status %d\n",
                 static_cast<unsigned long long>(semihosting->unsupported_calls()), kExitStrict);
    return kExitStrict;
  }
  if (end.program_status) return *end.program_status;
  switch (end.reason.kind) {
    case StopReason::Kind::Halted:
    case StopReason::Kind::Lockup:
    case StopReason::Kind::Bkpt: return kExitHalted;
    case StopReason::Kind::GuestError: return kExitStrict;
    default: return kExitOk;
  }
}

}  // namespace

BoardFigures BoardFigures::of(Board& board) {
  return {board.clock().now(),     board.instructions(),       board.skipped_instructions(),
          board.skipped_cycles(),  board.interrupts_taken(),   board.exceptions_taken(),
          board.uart_characters(), board.errors().count()};
}

BoardFigures& BoardFigures::operator+=(const BoardFigures& b) {
  cycles += b.cycles;
  instructions += b.instructions;
  skipped_instructions += b.skipped_instructions;
  skipped_cycles += b.skipped_cycles;
  interrupts += b.interrupts;
  exceptions += b.exceptions;
  uart_characters += b.uart_characters;
  guest_errors += b.guest_errors;
  return *this;
}

int summarize(const RunEnd& end, const RunSettings& settings, RunRecorders* recorders,
              const Semihosting* semihosting) {
  auto [line, status] = stop_line(end);
  if (end.until_missing) {
    line += "; the UART text never matched --until '" + *end.until_missing + "'";
    if (!end.until.empty()) line += " (it matched " + matches(end.until) + ")";
  }
  std::fprintf(stderr, "%sorlix-sim: %s\n", end.line_open ? "\n" : "", line.c_str());
  print_figures(end, semihosting);

  const bool fault = end.reason.kind == StopReason::Kind::Halted || end.reason.kind == StopReason::Kind::Lockup;
  if (fault && settings.recorders.itrace.empty()) {
    std::fprintf(stderr, "  (the same run with --itrace FILE lists the instructions that led here)\n");
  }
  if (recorders) {
    if (fault) {
      const auto last = recorders->recent_instructions();
      if (!last.empty()) std::fprintf(stderr, "  last instructions (cycle after, address, encoding):\n");
      for (const auto& instruction : last) std::fprintf(stderr, "    %s\n", instruction.c_str());
    }
    const std::string why = recorders->finish(stderr);
    if (!why.empty()) {
      std::fprintf(stderr, "orlix-sim: %s\n", why.c_str());
      return kExitOutput;
    }
  }

  if (status != kExitOk) return status;
  const int decided = board_status(end, semihosting);
  return decided == kExitOk && end.until_missing ? kExitNoMatch : decided;
}

}  // namespace orlix::sim::cli
