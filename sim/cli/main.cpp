// orlix-sim: runs a firmware image on the simulated board, the UART's text on
// standard output as it leaves the wire, a summary on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "board/board.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "gdb/board_target.h"
#include "gdb/server.h"
#include "host/output_file.h"
#include "cli/result_lines.h"
#include "board/semihosting.h"
#include "host/uart_host.h"

using namespace orlix::sim;

namespace {

constexpr int kErrorsShown = 20;
constexpr Cycles kSlice = kCoreClockHz / 100;  // 10 ms of virtual time between checks
constexpr Cycles kRxCharacterCycles = kCoreClockHz * 10 / 9600;

Board* g_board = nullptr;
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) {
  g_stop_signal = signal;
  if (g_board) g_board->request_stop();
}

// SIGINT and SIGTERM stop the run at the next block, and also interrupt a
// write to standard output that blocks (no SA_RESTART), so that the summary
// comes even when the reader has stalled. SIGPIPE is ignored: a closed
// standard output shows as EPIPE and stops the run cleanly.
void catch_stop_signals(bool on) {
  struct sigaction sa {};
  sa.sa_handler = on ? on_stop_signal : SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (on) std::signal(SIGPIPE, SIG_IGN);
}

// True when standard output is the file at `path` (orlix-sim IMAGE >>IMAGE).
bool stdout_is(const std::string& path) {
  struct stat out {}, file {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && ::stat(path.c_str(), &file) == 0 &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

// An output file that is the image, or that two outputs share: one line, or
// empty. Board::load checks its own two again, for the library's callers.
// `later` is a file asked for while the run goes on (a debugger's monitor
// command), checked against the image, the run's outputs and standard output.
std::string clashing_output(const cli::RunSettings& s, const std::string& later = {}) {
  static const std::string kNoFile;
  if (!later.empty() && stdout_is(later)) return "standard output goes to " + later + ": refused, so as not to mix them";
  const std::pair<const char*, const std::string&> outputs[] = {
      {"monitor trace", later},
      {"--trace", s.board.trace_csv},     {"--vcd", s.board.vcd},           {"--coverage", s.recorders.coverage},
      {"--profile", s.recorders.profile}, {"--itrace", s.recorders.itrace},
      {"--uart", s.uart.kind == UartEndpoint::Kind::File ? s.uart.path : kNoFile},
  };
  for (std::size_t i = 0; i < std::size(outputs); ++i) {
    const auto& [option, file] = outputs[i];
    if (file.empty()) continue;
    if (same_file(file, s.image)) return std::string(option) + " " + file + " is the image: refused, so as not to overwrite it";
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[j].second.empty() && same_file(file, outputs[j].second)) {
        return std::string(option) + " and " + outputs[j].first + " would write one file, " + file;
      }
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = cli::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  cli::RunSettings& settings = std::get<cli::RunSettings>(parsed);
  const auto& time_limit = settings.time_limit;
  const auto& lines = settings.lines;
  // A terminal or a script on the UART expects the board's own pace.
  const bool realtime = settings.realtime || settings.uart.interactive();

  if (const std::string clash = clashing_output(settings); !clash.empty()) {
    std::fprintf(stderr, "orlix-sim: %s\n", clash.c_str());
    return cli::kExitUsage;
  }
  if (stdout_is(settings.image)) {
    std::fprintf(stderr, "orlix-sim: standard output goes to the image %s: refused, so as not to overwrite it\n",
                 settings.image.c_str());
    return cli::kExitUsage;
  }
  auto loaded = Board::load(settings.image, settings.board);
  if (auto* err = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "orlix-sim: %s\n", err->c_str());
    return cli::kExitUsage;
  }
  Board& board = *std::get<std::unique_ptr<Board>>(loaded);
  std::unique_ptr<UartHost> uart_host;
  if (settings.uart.kind != UartEndpoint::Kind::Stdio) {
    auto opened = UartHost::open(settings.uart);
    if (auto* err = std::get_if<std::string>(&opened)) {
      std::fprintf(stderr, "orlix-sim: %s\n", err->c_str());
      return cli::kExitUsage;
    }
    uart_host = std::move(std::get<std::unique_ptr<UartHost>>(opened));
    if (settings.uart.interactive()) {
      const bool link = settings.uart.kind == UartEndpoint::Kind::Pty && !settings.uart.path.empty();
      std::fprintf(stderr, "orlix-sim: UART on %s%s%s%s\n", uart_host->name().c_str(), link ? " (link " : "",
                   link ? settings.uart.path.c_str() : "", link ? ")" : "");
      if (settings.uart.wait) {
        std::fprintf(stderr, "orlix-sim: the board waits until %s\n",
                     settings.uart.kind == UartEndpoint::Kind::Tcp ? "a client connects" : "a terminal opens the UART");
      }
    }
  }
  std::unique_ptr<gdb::GdbServer> gdb_server;
  if (settings.gdb) {
    auto listening = gdb::GdbServer::listen(*settings.gdb);
    if (auto* err = std::get_if<std::string>(&listening)) {
      std::fprintf(stderr, "orlix-sim: %s\n", err->c_str());
      return cli::kExitUsage;
    }
    gdb_server = std::move(std::get<std::unique_ptr<gdb::GdbServer>>(listening));
    std::fprintf(stderr, "orlix-sim: GDB server on %s\n", gdb_server->name().c_str());
    if (!settings.gdb->loopback()) {
      std::fprintf(stderr,
                   "orlix-sim: warning: the GDB server listens beyond this machine (%s): whoever reaches the port "
                   "controls the board\n",
                   settings.gdb->host.c_str());
    }
  }
  for (const auto& note : board.notes()) std::fprintf(stderr, "orlix-sim: note: %s\n", note.c_str());
  for (const auto& input : settings.inputs) {
    if (input.channel < board.converter_channels()) {
      board.converter().set_input_waveform(input.channel, input.code);
    } else {
      std::fprintf(stderr, "orlix-sim: note: the %d-channel converter has no channel %d: its --input is ignored\n",
                   board.converter_channels(), input.channel);
    }
  }
  for (std::size_t n = 0; n < settings.uart_rx.size(); ++n) {
    const RxEvent e = settings.uart_rx[n];
    board.clock().schedule_at((n + 1) * kRxCharacterCycles, [&board, e] {
      if (e.is_error) {
        board.uart().inject_line_error(e.error);
      } else {
        board.uart().inject_rx(e.byte);
      }
    });
  }

  std::unique_ptr<RunRecorders> recorders;
  if (settings.recorders.any()) {
    auto attached = RunRecorders::attach(board, settings.recorders);
    if (auto* why = std::get_if<std::string>(&attached)) {
      std::fprintf(stderr, "orlix-sim: %s\n", why->c_str());
      return cli::kExitUsage;
    }
    recorders = std::move(std::get<std::unique_ptr<RunRecorders>>(attached));
  }

  OutputFile out;
  out.attach(STDOUT_FILENO, "standard output");
  out.set_stop_flag(&g_stop_signal);
  out.set_on_error([&board] { board.request_stop(); });

  ResultLines results;
  cli::ProgressLine progress(time_limit, lines);
  board.set_uart_listener([&](std::uint8_t ch, Cycles) {
    if (uart_host) {
      uart_host->send(ch);
      if (!uart_host->error().empty()) board.request_stop();
    } else {
      out.put(static_cast<char>(ch));
      if (ch == '\n' || realtime) out.flush();
    }
    results.feed(static_cast<char>(ch));
  });
  // Host I/O of the UART between slices: what the host sent goes on the
  // receive line; notes about the connection go to stderr.
  const auto serve_uart = [&] {
    if (!uart_host) return;
    uart_host->poll(board);
    const std::string notes = uart_host->take_notes();
    if (!notes.empty()) {
      progress.finish();
      std::fprintf(stderr, "\norlix-sim: %s", notes.c_str());
    }
  };
  std::size_t errors_seen = 0;
  board.set_error_listener([&](const GuestError& e) {
    if (++errors_seen <= kErrorsShown) {
      progress.finish();
      std::fprintf(stderr, "\norlix-sim: guest error at %.6f s, PC %s: %s: %s\n",
                   static_cast<double>(e.when) / kCoreClockHz, board.image().describe(e.pc).c_str(), e.source.c_str(),
                   e.message.c_str());
    } else if (errors_seen == kErrorsShown + 1) {
      std::fprintf(stderr, "\norlix-sim: further guest errors are counted, not shown\n");
    }
  });

  g_board = &board;
  catch_stop_signals(true);

  if (uart_host && !uart_host->wait_for_client()) return cli::kExitOk;
  const auto wall_start = std::chrono::steady_clock::now();
  const Cycles end = time_limit ? *time_limit : std::numeric_limits<Cycles>::max() / 4;
  const auto lines_done = [&] { return lines && results.complete() >= *lines; };
  StopReason reason{StopReason::Kind::TimeLimit};
  int resets_reported = 0;
  const auto report_resets = [&] {
    if (board.resets() > resets_reported) {
      progress.finish();
      resets_reported = board.resets();
      std::fprintf(stderr, "\norlix-sim: the board was reset (watchdog or software reset) at %.6f s\n",
                   static_cast<double>(board.clock().now()) / kCoreClockHz);
    }
  };
  // BKPT: a semihosting call; any other stops the run there (for the
  // debugger, when one is attached).
  std::unique_ptr<Semihosting> semihosting;
  if (settings.semihosting) {
    Semihosting::Console console;
    console.write = [&out](int fd, const std::string& bytes) {
      if (fd == 1) {
        for (const char c : bytes) out.put(c);
        out.flush();
      } else {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
      }
    };
    console.read = [&out] {
      out.flush();
      return std::getchar();
    };
    console.note = [](const std::string& line) { std::fprintf(stderr, "\norlix-sim: %s\n", line.c_str()); };
    Semihosting::Options options{settings.semihosting_root, {settings.image}};
    options.command_line.insert(options.command_line.end(), settings.program_args.begin(), settings.program_args.end());
    semihosting = std::make_unique<Semihosting>(board, std::move(console), std::move(options));
    if (!semihosting->setup_error().empty()) {
      std::fprintf(stderr, "orlix-sim: %s\n", semihosting->setup_error().c_str());
      return cli::kExitUsage;
    }
  }
  if (semihosting) {
    board.set_bkpt_handler([&](std::uint8_t imm, std::uint32_t) {
      return imm == Semihosting::kBkptImmediate ? semihosting->call() : BkptAction::Stop;
    });
  }
  const auto exit_status = [&]() -> std::optional<int> {
    return semihosting ? semihosting->exit_status() : std::nullopt;
  };
  std::optional<int> program_status;
  if (gdb_server) {
    gdb::ClientRights rights;
    if (settings.gdb_allow_files) {
      rights.output_file = [&](const std::string& path) { return clashing_output(settings, path); };
    }
    if (settings.gdb_unlimited_points) rights.breakpoints = rights.watchpoints = 0;
    const auto restart = [&] {
      if (semihosting) semihosting->restart();
    };
    gdb::BoardTarget target(board, {end, lines_done, exit_status, restart}, std::move(rights));
    gdb::GdbServer::Hooks hooks;
    auto paced_wall = wall_start;
    Cycles paced_virtual = 0;
    hooks.between_slices = [&] {
      out.flush();
      serve_uart();
      report_resets();
      if (realtime) {
        // Paced from the last resume: time spent halted by the debugger (or
        // reset by it) is not made up for by running flat out.
        const auto wall = std::chrono::steady_clock::now();
        const Cycles virt = board.clock().now();
        auto due = paced_wall + std::chrono::nanoseconds(cycles_to_ns(virt - std::min(virt, paced_virtual)));
        if (virt < paced_virtual || wall > due + std::chrono::milliseconds(100)) {
          paced_wall = due = wall;
          paced_virtual = virt;
        }
        std::this_thread::sleep_until(due);
      }
    };
    hooks.note = [&](const std::string& line) {
      progress.finish();
      std::fprintf(stderr, "\norlix-sim: %s\n", line.c_str());
    };
    hooks.interrupted = [] { return g_stop_signal != 0; };
    reason = gdb_server->run(target, gdb::BoardTarget::layout(), settings.gdb_wait, hooks);
    if (reason.message.empty()) reason.message = "the program ended";
    if (reason.kind == StopReason::Kind::Exited) program_status = reason.exit_status;
  }
  while (!gdb_server) {
    const Cycles now = board.clock().now();
    if (now >= end) {
      reason = {.kind = StopReason::Kind::TimeLimit, .message = "time limit reached"};
      break;
    }
    reason = board.run_until(lines_done, std::min(kSlice, end - now));
    out.flush();
    serve_uart();
    report_resets();
    if (reason.kind == StopReason::Kind::Bkpt && exit_status()) {
      program_status = exit_status();
      reason.message = semihosting->exit_message();
      break;
    }
    if (reason.kind != StopReason::Kind::TimeLimit) break;
    progress.update(board.clock().now(), results.complete());
    if (realtime) {
      const auto due = wall_start + std::chrono::nanoseconds(cycles_to_ns(board.clock().now()));
      std::this_thread::sleep_until(due);
    }
  }
  progress.finish();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  out.flush();
  const std::string file_error = board.close_outputs();
  g_board = nullptr;

  // What ended the run, most telling first.
  int status = cli::kExitOk;
  std::string stop = reason.message;
  if (out.broken_pipe()) {
    stop = "standard output was closed (broken pipe): stopped; the other files are written out";
  } else if (!out.error().empty()) {
    stop = "cannot write standard output: " + out.error();
    status = cli::kExitOutput;
  } else if (!file_error.empty()) {
    stop = file_error;
    status = cli::kExitOutput;
  } else if (uart_host && !uart_host->error().empty()) {
    stop = uart_host->error();
    status = cli::kExitOutput;
  } else if (g_stop_signal != 0) {
    stop = std::string("stopped by ") + (g_stop_signal == SIGTERM ? "SIGTERM" : "SIGINT");
    if (out.abandoned()) stop += "; standard output was blocked, and the UART text it had not taken is dropped";
  }

  const double virt = static_cast<double>(board.clock().now()) / kCoreClockHz;
  std::fprintf(stderr, "\norlix-sim: %s\n", stop.c_str());
  std::fprintf(stderr, "  virtual time      %.6f s\n", virt);
  std::fprintf(stderr, "  instructions      %llu executed, %llu skipped in polling loops; %llu cycles skipped (loops and sleep)\n",
               static_cast<unsigned long long>(board.instructions() - board.skipped_instructions()),
               static_cast<unsigned long long>(board.skipped_instructions()),
               static_cast<unsigned long long>(board.skipped_cycles()));
  std::fprintf(stderr, "  interrupts taken  %llu (exceptions %llu)\n",
               static_cast<unsigned long long>(board.interrupts_taken()),
               static_cast<unsigned long long>(board.exceptions_taken()));
  std::fprintf(stderr, "  UART              %llu characters, %zu result lines", static_cast<unsigned long long>(board.uart_characters()),
               results.complete());
  if (!uart_host && out.written() < board.uart_characters()) std::fprintf(stderr, "; %llu characters reached standard output", out.written());
  std::fputc('\n', stderr);
  std::fprintf(stderr, "  guest errors      %llu\n", static_cast<unsigned long long>(board.errors().count()));
  if (semihosting && semihosting->notes() > Semihosting::kNotesShown) {
    std::fprintf(stderr, "  semihosting notes %llu\n", static_cast<unsigned long long>(semihosting->notes()));
  }
  std::fprintf(stderr, "  wall time         %.3f s\n", wall);
  std::fprintf(stderr, "  real-time factor  %.1fx\n", wall > 0 ? virt / wall : 0.0);

  const bool fault = reason.kind == StopReason::Kind::Halted || reason.kind == StopReason::Kind::Lockup;
  if (fault && settings.recorders.itrace.empty()) {
    std::fprintf(stderr, "  (the same run with --itrace FILE lists the instructions that led here)\n");
  }
  if (recorders) {
    if (fault) {
      const auto last = recorders->recent_instructions();
      if (!last.empty()) std::fprintf(stderr, "  last instructions (cycle after, address, encoding):\n");
      for (const auto& line : last) std::fprintf(stderr, "    %s\n", line.c_str());
    }
    const std::string why = recorders->finish(stderr);
    if (!why.empty()) {
      std::fprintf(stderr, "orlix-sim: %s\n", why.c_str());
      return cli::kExitOutput;
    }
  }

  if (status != cli::kExitOk) return status;
  if (program_status && *program_status != 0) return *program_status;
  if (semihosting && semihosting->unsupported_calls()) {
    std::fprintf(stderr, "orlix-sim: the program made %llu semihosting calls orlix-sim does not support: status %d\n",
                 static_cast<unsigned long long>(semihosting->unsupported_calls()), cli::kExitStrict);
    return cli::kExitStrict;
  }
  if (program_status) return *program_status;
  switch (reason.kind) {
    case StopReason::Kind::Halted:
    case StopReason::Kind::Lockup:
    case StopReason::Kind::Bkpt: return cli::kExitHalted;
    case StopReason::Kind::GuestError: return cli::kExitStrict;
    default: return cli::kExitOk;
  }
}
