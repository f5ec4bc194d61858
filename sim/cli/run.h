// One run of orlix-sim: the board loaded from the image, what the command
// line put around it (standard output or the UART's host end, the GDB
// server, semihosting, the recorders, the stimulus), and the one run loop.
//
// The loop runs the board in slices of virtual time. Between slices it
// flushes the UART's text, serves the UART's host end, notes a reset of the
// board, redraws the progress line and paces the run to the wall clock
// (Pacer). With a GDB server, the debugger says before each slice whether the
// target runs, steps or stays halted. Notes and guest errors go to standard
// error as they come.
#pragma once

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "board/board.h"
#include "board/semihosting.h"
#include "cli/command_line.h"
#include "cli/pacer.h"
#include "cli/progress.h"
#include "cli/result_lines.h"
#include "cli/summary.h"
#include "cli/until.h"
#include "gdb/board_target.h"
#include "gdb/server.h"
#include "host/output_file.h"
#include "host/uart_host.h"
#include "observe/run_recorders.h"

namespace orlix::sim::cli {

class Run {
 public:
  // Everything loaded, opened and set up, or the exit status (kExitUsage)
  // after one line on standard error. A stop request sets `stop_signal`.
  static std::variant<std::unique_ptr<Run>, int> open(const RunSettings& settings,
                                                      const volatile std::sig_atomic_t& stop_signal);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  Board& board() { return *board_; }
  // The UART's tcp end: blocks until a client connects; false if a signal
  // came first (the run then ends without a summary).
  bool wait_for_uart_client();
  // Runs the board until the program ends; the facts for the summary.
  RunEnd run();
  // Prints the summary; the exit status.
  int summarize(const RunEnd& end);

 private:
  Run(const RunSettings& settings, std::unique_ptr<Board> board, const volatile std::sig_atomic_t& stop_signal);
  std::string open_host_ends();
  void set_stimulus();
  void listen_to_board();
  std::string open_semihosting();
  std::string make_semihosting();
  std::string switch_semihosting(bool on);
  void set_bkpt_handler();
  StopReason loop(gdb::BoardTarget& target);
  void between_slices(bool running);
  void note(const std::string& line);
  void begin_note();

  const RunSettings& settings_;
  const volatile std::sig_atomic_t& stop_signal_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<UartHost> uart_host_;
  std::unique_ptr<gdb::GdbServer> gdb_server_;
  std::unique_ptr<RunRecorders> recorders_;
  std::unique_ptr<Semihosting> semihosting_;
  bool semihosting_on_ = true;  // a debugger's `arm semihosting disable` turns it off
  OutputFile out_;
  ResultLines results_;
  std::optional<UntilMatcher> until_;
  bool until_done_ = false;
  ProgressLine progress_;
  std::optional<Pacer> pacer_;
  std::size_t errors_seen_ = 0;
  int resets_reported_ = 0;
  BoardFigures earlier_;  // what the board counted before the debugger's power-on resets
  int debugger_resets_ = 0;
  // A note starts a new line only where text left one open: the UART's on
  // standard output when that is standard error's terminal or file too, or
  // the program's own on standard error.
  bool stdout_is_stderr_;
  bool stdout_line_open_ = false, stderr_line_open_ = false;
};

}  // namespace orlix::sim::cli
