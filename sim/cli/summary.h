// The end of a run of orlix-sim: what ended it (the most telling cause
// first: an output that failed, a signal, then the board's own stop), the
// figures on standard error, and the exit status.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/semihosting.h"
#include "cli/command_line.h"
#include "cli/until.h"
#include "observe/run_recorders.h"

namespace orlix::sim::cli {

// The figures of the summary. The board counts from its last power-on reset,
// which a debugger's `monitor reset` (or run, or kill in extended mode) is, so
// the run adds up what the board counted before each of those.
struct BoardFigures {
  Cycles cycles = 0;
  std::uint64_t instructions = 0, skipped_instructions = 0;
  Cycles skipped_cycles = 0;
  std::uint64_t interrupts = 0, exceptions = 0, uart_characters = 0, guest_errors = 0;

  static BoardFigures of(Board& board);
  BoardFigures& operator+=(const BoardFigures& b);
};

struct RunEnd {
  StopReason reason;                  // what stopped the board
  std::optional<int> program_status;  // the program's own exit status (semihosting)
  int stop_signal = 0;                // SIGINT or SIGTERM, if one came
  double wall_seconds = 0;
  BoardFigures figures;      // the whole run's
  int debugger_resets = 0;   // power-on resets the debugger asked for
  std::size_t result_lines = 0;
  // The UART text or the program's console left a line open on standard
  // error's terminal or file: the summary starts on a new line.
  bool line_open = false;
  // Standard output: closed by its reader, failed (why), blocked at a stop
  // request; the UART characters that reached it, when the text goes there.
  bool stdout_closed = false;
  std::string stdout_error;
  bool stdout_abandoned = false;
  std::optional<std::uint64_t> stdout_characters;
  std::string file_error;  // the trace or the waveform file
  std::string uart_error;  // the UART's host end (file:PATH)
  // --until: the patterns that matched, in order; the one looked for when the
  // run ended before the last matched.
  std::vector<UntilMatcher::Match> until;
  std::optional<std::string> until_missing;
};

// Prints the summary, writes out the recorders' files; the exit status.
int summarize(const RunEnd& end, const RunSettings& settings, RunRecorders* recorders,
              const Semihosting* semihosting);

}  // namespace orlix::sim::cli
