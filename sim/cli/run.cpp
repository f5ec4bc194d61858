#include "cli/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <limits>

namespace orlix::sim::cli {
namespace {

constexpr int kErrorsShown = 20;
constexpr Cycles kSlice = kCoreClockHz / 100;  // 10 ms of virtual time between checks
constexpr Cycles kRxCharacterCycles = kCoreClockHz * 10 / 9600;

bool same_file(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) return false;
  if (isatty(a) && isatty(b)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Run::Run(const RunSettings& settings, std::unique_ptr<Board> board, const volatile std::sig_atomic_t& stop_signal)
    : settings_(settings),
      stop_signal_(stop_signal),
      board_(std::move(board)),
      progress_(settings.time_limit, settings.lines),
      stdout_is_stderr_(same_file(STDOUT_FILENO, STDERR_FILENO)) {
  if (!settings.until.empty()) until_.emplace(settings.until);
}

Run::~Run() {
  board_->set_uart_listener({});
  board_->set_error_listener({});
  board_->set_bkpt_handler({});
}

std::variant<std::unique_ptr<Run>, int> Run::open(const RunSettings& settings,
                                                  const volatile std::sig_atomic_t& stop_signal) {
  auto loaded = Board::load(settings.image, settings.board);
  if (auto* err = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "orlix-sim: %s\n", err->c_str());
    return kExitUsage;
  }
  std::unique_ptr<Run> run(new Run(settings, std::move(std::get<std::unique_ptr<Board>>(loaded)), stop_signal));
  if (const std::string why = run->open_host_ends(); !why.empty()) {
    std::fprintf(stderr, "orlix-sim: %s\n", why.c_str());
    return kExitUsage;
  }
  run->listen_to_board();
  run->set_bkpt_handler();
  return run;
}

// The UART's host end, the GDB server, the stimulus and the recorders, each
// with its note on stderr; the first that cannot be opened, why.
std::string Run::open_host_ends() {
  if (settings_.uart.kind != UartEndpoint::Kind::Stdio) {
    auto opened = UartHost::open(settings_.uart);
    if (auto* err = std::get_if<std::string>(&opened)) return *err;
    uart_host_ = std::move(std::get<std::unique_ptr<UartHost>>(opened));
    if (settings_.uart.interactive()) {
      const bool link = settings_.uart.kind == UartEndpoint::Kind::Pty && !settings_.uart.path.empty();
      std::fprintf(stderr, "orlix-sim: UART on %s%s%s%s\n", uart_host_->name().c_str(), link ? " (link " : "",
                   link ? settings_.uart.path.c_str() : "", link ? ")" : "");
      if (settings_.uart.wait) {
        std::fprintf(stderr, "orlix-sim: the board waits until %s\n",
                     settings_.uart.kind == UartEndpoint::Kind::Tcp ? "a client connects" : "a terminal opens the UART");
      }
    }
  }
  if (settings_.gdb) {
    auto listening = gdb::GdbServer::listen(*settings_.gdb);
    if (auto* err = std::get_if<std::string>(&listening)) return *err;
    gdb_server_ = std::move(std::get<std::unique_ptr<gdb::GdbServer>>(listening));
    std::fprintf(stderr, "orlix-sim: GDB server on %s\n", gdb_server_->name().c_str());
    if (!settings_.gdb->loopback()) {
      std::fprintf(stderr,
                   "orlix-sim: warning: the GDB server listens beyond this machine (%s): whoever reaches the port "
                   "controls the board\n",
                   settings_.gdb->host.c_str());
    }
  }
  if (settings_.recorders.any()) {
    auto attached = RunRecorders::attach(*board_, settings_.recorders);
    if (auto* why = std::get_if<std::string>(&attached)) return *why;
    recorders_ = std::move(std::get<std::unique_ptr<RunRecorders>>(attached));
  }
  // After the recorders, so that a refusal of theirs is the only line.
  for (const auto& note : board_->notes()) std::fprintf(stderr, "orlix-sim: note: %s\n", note.c_str());
  set_stimulus();
  return open_semihosting();
}

// The converter's inputs, and the bytes on the UART's receive line one
// character time apart from the start.
void Run::set_stimulus() {
  Board& board = *board_;
  for (const auto& input : settings_.inputs) {
    if (input.channel < board.converter_channels()) {
      board.converter().set_input_waveform(input.channel, input.code);
    } else {
      std::fprintf(stderr, "orlix-sim: note: the %d-channel converter has no channel %d: its --input is ignored\n",
                   board.converter_channels(), input.channel);
    }
  }
  for (std::size_t n = 0; n < settings_.uart_rx.size(); ++n) {
    const RxEvent e = settings_.uart_rx[n];
    board.clock().schedule_at((n + 1) * kRxCharacterCycles, [&board, e] {
      if (e.is_error) {
        board.uart().inject_line_error(e.error);
      } else {
        board.uart().inject_rx(e.byte);
      }
    });
  }
}

// The UART's text to standard output or its host end, counted in result
// lines; guest errors to stderr, the first kErrorsShown of them.
void Run::listen_to_board() {
  out_.attach(STDOUT_FILENO, "standard output");
  out_.set_stop_flag(&stop_signal_);
  out_.set_on_error([this] { board_->request_stop(); });
  board_->set_uart_listener([this](std::uint8_t ch, Cycles at) {
    if (uart_host_) {
      uart_host_->send(ch);
      if (!uart_host_->error().empty()) board_->request_stop();
    } else {
      out_.put(static_cast<char>(ch));
      if (ch == '\n' || settings_.paced()) out_.flush();
      stdout_line_open_ = ch != '\n';
    }
    results_.feed(static_cast<char>(ch));
    if (until_ && until_->feed(static_cast<char>(ch), at)) until_done_ = true;
  });
  board_->set_error_listener([this](const GuestError& e) {
    if (++errors_seen_ <= kErrorsShown) {
      begin_note();
      std::fprintf(stderr, "orlix-sim: guest error at %.6f s, PC %s: %s: %s\n",
                   static_cast<double>(e.when) / kCoreClockHz, board_->image().describe(e.pc).c_str(),
                   e.source.c_str(), e.message.c_str());
    } else if (errors_seen_ == kErrorsShown + 1) {
      note("further guest errors are counted, not shown");
    }
  });
}

// Semihosting's console: standard output through the UART text's stream,
// standard error and input as they are; why it cannot be set up, or empty.
std::string Run::open_semihosting() { return settings_.semihosting ? make_semihosting() : std::string(); }

std::string Run::make_semihosting() {
  Semihosting::Console console;
  console.write = [this](int fd, const std::string& bytes) {
    if (bytes.empty()) return;
    if (fd == 1) {
      for (const char c : bytes) out_.put(c);
      out_.flush();
      stdout_line_open_ = bytes.back() != '\n';
    } else {
      progress_.finish();
      if (stdout_is_stderr_) out_.flush();
      std::fwrite(bytes.data(), 1, bytes.size(), stderr);
      stderr_line_open_ = bytes.back() != '\n';
    }
  };
  console.read = [this] {
    out_.flush();
    return std::getchar();
  };
  console.note = [this](const std::string& line) { note(line); };
  Semihosting::Options options{settings_.semihosting_root, {settings_.image}};
  options.command_line.insert(options.command_line.end(), settings_.program_args.begin(), settings_.program_args.end());
  semihosting_ = std::make_unique<Semihosting>(*board_, std::move(console), std::move(options));
  return semihosting_->setup_error();
}

// BKPT: a semihosting call; any other stops the run there (for the
// debugger, when one is attached).
void Run::set_bkpt_handler() {
  if (!semihosting_) return;
  board_->set_bkpt_handler([this](std::uint8_t imm, std::uint32_t) {
    return imm == Semihosting::kBkptImmediate && semihosting_on_ ? semihosting_->call() : BkptAction::Stop;
  });
}

// A debugger's `arm semihosting enable|disable`: semihosting set up now if
// the command line did not ask for it (with its files beneath
// --semihosting-root, if given, as ever), or turned off.
std::string Run::switch_semihosting(bool on) {
  if (on && !semihosting_) {
    if (std::string why = make_semihosting(); !why.empty()) {
      semihosting_.reset();
      return "semihosting cannot be enabled: " + why;
    }
    set_bkpt_handler();
  }
  semihosting_on_ = on;
  return on ? "semihosting is enabled" : "semihosting is disabled";
}

bool Run::wait_for_uart_client() { return !uart_host_ || uart_host_->wait_for_client(); }

void Run::begin_note() {
  progress_.finish();
  if (stdout_is_stderr_) out_.flush();
  if ((stdout_is_stderr_ && stdout_line_open_) || stderr_line_open_) std::fputc('\n', stderr);
  stdout_line_open_ = stderr_line_open_ = false;
}

void Run::note(const std::string& line) {
  begin_note();
  std::fprintf(stderr, "orlix-sim: %s\n", line.c_str());
}

RunEnd Run::run() {
  const auto wall_start = Pacer::Clock::now();
  if (settings_.paced()) pacer_.emplace(wall_start);
  const auto exit_status = [this]() -> std::optional<int> {
    return semihosting_ ? semihosting_->exit_status() : std::nullopt;
  };
  gdb::RunLimits limits{settings_.time_limit ? *settings_.time_limit : std::numeric_limits<Cycles>::max() / 4,
                        [this] { return until_done_ || (settings_.lines && results_.complete() >= *settings_.lines); },
                        exit_status,
                        [this] {
                          earlier_ += BoardFigures::of(*board_);
                          ++debugger_resets_;
                          resets_reported_ = 0;
                          if (semihosting_) semihosting_->restart();
                        },
                        [this](bool on) { return switch_semihosting(on); }};
  gdb::ClientRights rights;
  if (settings_.gdb_allow_files) {
    rights.output_file = [this](const std::string& path) { return clashing_output(settings_, path); };
  }
  if (settings_.gdb_unlimited_points) rights.breakpoints = rights.watchpoints = 0;
  gdb::BoardTarget target(*board_, std::move(limits), std::move(rights));
  target.set_note([this](const std::string& line) { note(line); });
  if (gdb_server_) {
    gdb_server_->serve(target, gdb::BoardTarget::layout(), settings_.gdb_wait,
                       {[this](const std::string& line) { note(line); }, [this] { return stop_signal_ != 0; }});
  }
  RunEnd end;
  end.reason = loop(target);
  gdb_server_.reset();  // the debugger's session goes before the target it served

  progress_.finish();
  end.wall_seconds = std::chrono::duration<double>(Pacer::Clock::now() - wall_start).count();
  out_.flush();
  end.file_error = board_->close_outputs();
  end.program_status = exit_status();
  if (end.program_status) end.reason.message = semihosting_->exit_message();
  if (until_) {
    until_->finish();
    end.until = until_->matched();
    if (!until_->done()) end.until_missing = until_->looked_for();
  }
  const bool lines_done = settings_.lines && results_.complete() >= *settings_.lines;
  if (end.reason.kind == StopReason::Kind::Exited && !end.program_status && !until_done_ && lines_done) {
    end.reason.message = std::to_string(*settings_.lines) + (*settings_.lines == 1 ? " result line" : " result lines") + " sent";
  }
  // The guest error was shown as it came.
  if (end.reason.kind == StopReason::Kind::GuestError && errors_seen_ <= kErrorsShown) {
    end.reason.message = "the guest error above ends the run (--strict)";
  }
  if (end.reason.message.empty()) end.reason.message = "the program ended";
  end.stop_signal = stop_signal_;
  end.result_lines = results_.complete();
  end.figures = earlier_;
  end.figures += BoardFigures::of(*board_);
  end.debugger_resets = debugger_resets_;
  end.line_open = (stdout_is_stderr_ && stdout_line_open_) || stderr_line_open_;
  end.stdout_closed = out_.broken_pipe();
  end.stdout_error = out_.error();
  end.stdout_abandoned = out_.abandoned();
  if (!uart_host_) end.stdout_characters = out_.written();
  if (uart_host_) end.uart_error = uart_host_->error();
  return end;
}

// The run loop: slices of the board's time until the program ends; with a
// GDB server, the debugger decides before each slice.
StopReason Run::loop(gdb::BoardTarget& target) {
  using Next = gdb::GdbServer::Next;
  // The server looks at the socket between slices: shorter ones, so that a
  // debugger's Ctrl-C halts the target at once.
  const Cycles slice = gdb_server_ ? gdb::kRunSlice : kSlice;
  while (true) {
    const Next next = gdb_server_ ? gdb_server_->next() : Next::Run;
    if (next == Next::End) return gdb_server_->end();
    if (next == Next::Step) {
      const StopReason e = target.step();
      if (gdb_server_->stepped(e)) return e;
      continue;
    }
    StopReason e = target.resume(slice);
    const bool running = gdb::runs_on(e.kind);
    between_slices(running);
    if (running) continue;
    if (!gdb_server_ || gdb_server_->stopped(e)) return e;
  }
}

// Host I/O: the UART's text out, what its host end sent on the receive line,
// notes about its connection and a reset of the board; then, while the run
// goes on, the progress line and the wall-clock pace.
void Run::between_slices(bool running) {
  out_.flush();
  if (uart_host_) {
    uart_host_->poll(board_->clock(), board_->uart());
    const std::string notes = uart_host_->take_notes();
    for (std::size_t at = 0, end; at < notes.size(); at = end + 1) {
      end = std::min(notes.find('\n', at), notes.size());
      note(notes.substr(at, end - at));
    }
  }
  if (board_->resets() > resets_reported_) {
    resets_reported_ = board_->resets();
    char when[32];
    std::snprintf(when, sizeof when, "%.6f s", static_cast<double>(board_->clock().now()) / kCoreClockHz);
    note(std::string("the board was reset (watchdog or software reset) at ") + when);
  }
  if (!running) return;
  // Under a debugger the run has no share done to show: it halts and goes on
  // as the debugger says.
  if (!gdb_server_) progress_.update(board_->clock().now(), results_.complete());
  if (pacer_) pacer_->pace(board_->clock().now());
}

int Run::summarize(const RunEnd& end) {
  return cli::summarize(end, settings_, recorders_.get(), semihosting_.get());
}

}  // namespace orlix::sim::cli
