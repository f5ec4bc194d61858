// The orlix-sim command line: one table of options (CLI11), in the groups the
// help shows, each option checking its own value and storing it in
// RunSettings. The help text is generated from the table.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/board.h"
#include "host/listener.h"
#include "host/uart_host.h"
#include "observe/run_recorders.h"
#include "board/stimulus.h"

namespace orlix::sim::cli {

inline constexpr int kExitOk = 0, kExitHalted = 1, kExitUsage = 2, kExitStrict = 3, kExitOutput = 4, kExitNoMatch = 5;

// Everything the command line decides about a run.
// UART text (and pin edges) kept for a debugger's `monitor uart`: the last
// 64 KiB at least, about a minute of text at 9600 baud.
inline constexpr std::size_t kDebuggerHistory = std::size_t{1} << 17;

struct RunSettings {
  std::string image;
  BoardOptions board;
  std::optional<Cycles> time_limit;
  std::optional<unsigned long> lines;
  std::vector<std::string> until;  // --until, in order
  bool realtime = false;
  std::vector<InputStimulus> inputs;
  std::vector<RxEvent> uart_rx;
  RecorderOptions recorders;
  std::optional<ListenAddress> gdb;  // --gdb
  bool gdb_wait = false;
  bool gdb_allow_files = false;       // --gdb-allow-files
  bool gdb_unlimited_points = false;  // --gdb-unlimited-points
  bool semihosting = false;
  std::string semihosting_root;           // --semihosting-root
  std::vector<std::string> program_args;  // after "--": the semihosting program's arguments
  UartEndpoint uart;                 // --uart

  // Paced to the wall clock: --realtime, or a terminal or a script on the
  // UART, which expect the board's own pace.
  bool paced() const { return realtime || uart.interactive(); }
};

// The settings of a run, or the exit status when the command line ends here:
// 0 after --help or --version (printed on standard output), 2 after one line
// on standard error saying what is wrong (an option's value, or an output
// file that would overwrite the image or another output).
std::variant<RunSettings, int> parse_command_line(int argc, const char* const* argv);

// An output file that is the image, or that two outputs share: one line, or
// empty. Board::load checks its own two again, for the library's callers.
// `later` is a file asked for while the run goes on (a debugger's monitor
// command), checked against the image, the run's outputs and standard output.
std::string clashing_output(const RunSettings& s, const std::string& later = {});

}  // namespace orlix::sim::cli
