// orlix-sim: runs a firmware image on the simulated board, the UART's text on
// standard output as it leaves the wire, a summary on standard error.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board.h"
#include "result_lines.h"
#include "stimulus.h"

using namespace orlix::sim;

namespace {

constexpr const char* kVersion = "orlix-sim 1.0";
constexpr int kExitOk = 0, kExitHalted = 1, kExitUsage = 2, kExitStrict = 3;
constexpr int kErrorsShown = 20;
constexpr Cycles kSlice = kCoreClockHz / 100;  // 10 ms of virtual time between checks
constexpr Cycles kRxCharacterCycles = kCoreClockHz * 10 / 9600;

const char* kHelp = R"(usage: orlix-sim [options] IMAGE.elf

Runs a firmware image on the simulated board. The UART's text goes to standard
output as each character leaves the wire; a summary goes to standard error.

options:
  --time DURATION     stop after this much virtual time (2s, 500ms, 10us, 250ns)
  --lines N           stop after N result lines (a line "\r\n Ch...", complete
                      once its eighth field and closing space have been sent)
  --converter 2|4|8   converter variant (default: the one the image is built for)
  --input CH=VALUE    converter input CH (0..7): a 13-bit code (3=0x1234), a
                      full-scale sine (3=sine:2Hz) or a saw-tooth from 0 to
                      0x1FFF (3=ramp:500ms); repeatable
  --uart-rx TEXT      bytes arriving on the UART's receive line, one character
                      time apart from the start; escapes \r, \n, \\, \xHH, and
                      line errors \{overrun} \{parity} \{framing} \{break}
  --trace FILE        every peripheral access as CSV:
                      time_ns,pc,op,width,address,register,value
  --vcd FILE          waveform of convst, cs, sclk, mosi, miso, uart_tx
  --realtime          pace the run to the wall clock
  --strict            stop at the first guest error (exit status 3)
  --no-loop-skip      execute polling loops instead of jumping over them
  --help, --version

exit status: 0 normal stop (also Ctrl-C), 1 core halted in a fault or default
handler, 2 bad usage or bad image, 3 guest error under --strict.
)";

Board* g_board = nullptr;

void on_sigint(int) {
  if (g_board) g_board->request_stop();
}

int usage_error(const std::string& what) {
  std::fprintf(stderr, "orlix-sim: %s (try --help)\n", what.c_str());
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  BoardOptions options;
  std::string image;
  std::optional<Cycles> time_limit;
  std::optional<unsigned long> lines;
  bool realtime = false;
  std::vector<InputStimulus> inputs;
  std::vector<RxEvent> rx_events;

  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    } else if (a == "--version") {
      std::puts(kVersion);
      return kExitOk;
    } else if (a == "--time") {
      const auto c = value(v) ? parse_duration(v) : std::nullopt;
      if (!c) return usage_error("--time needs a duration such as 2s, 500ms or 10us");
      time_limit = *c;
    } else if (a == "--lines") {
      const auto n = value(v) ? parse_unsigned(v) : std::nullopt;
      if (!n || *n == 0) return usage_error("--lines needs a positive number");
      lines = *n;
    } else if (a == "--converter") {
      if (!value(v) || (v != "2" && v != "4" && v != "8")) return usage_error("--converter takes 2, 4 or 8");
      options.converter_channels = std::stoi(v);
    } else if (a == "--input") {
      auto input = value(v) ? parse_input(v) : std::nullopt;
      if (!input) {
        return usage_error("--input takes CH=VALUE, CH=sine:FREQHz or CH=ramp:DURATION, with CH 0..7 and VALUE 0..0x1FFF");
      }
      inputs.push_back(std::move(*input));
    } else if (a == "--uart-rx") {
      auto events = value(v) ? parse_uart_rx(v) : std::nullopt;
      if (!events) return usage_error("--uart-rx takes text with \\r, \\n, \\\\, \\xHH and \\{framing}-style escapes");
      rx_events.insert(rx_events.end(), events->begin(), events->end());
    } else if (a == "--trace") {
      if (!value(options.trace_csv)) return usage_error("--trace needs a file name");
    } else if (a == "--vcd") {
      if (!value(options.vcd)) return usage_error("--vcd needs a file name");
    } else if (a == "--realtime") {
      realtime = true;
    } else if (a == "--strict") {
      options.strict = true;
    } else if (a == "--no-loop-skip") {
      options.loop_skip = false;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a);
    } else if (image.empty()) {
      image = a;
    } else {
      return usage_error("one image only (" + image + " and " + a + ")");
    }
  }
  if (image.empty()) return usage_error("no image given");
  options.stop_on_reset = false;

  auto loaded = Board::load(image, options);
  if (auto* err = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "orlix-sim: %s\n", err->c_str());
    return kExitUsage;
  }
  Board& board = *std::get<std::unique_ptr<Board>>(loaded);
  for (const auto& note : board.notes()) std::fprintf(stderr, "orlix-sim: note: %s\n", note.c_str());
  for (const auto& input : inputs) board.converter().set_input_waveform(input.channel, input.code);
  for (std::size_t n = 0; n < rx_events.size(); ++n) {
    const RxEvent e = rx_events[n];
    board.clock().schedule_at((n + 1) * kRxCharacterCycles, [&board, e] {
      if (e.is_error) {
        board.uart().inject_line_error(e.error);
      } else {
        board.uart().inject_rx(e.byte);
      }
    });
  }

  ResultLines results;
  board.set_uart_listener([&](std::uint8_t ch, Cycles) {
    std::fputc(ch, stdout);
    if (ch == '\n' || realtime) std::fflush(stdout);
    results.feed(static_cast<char>(ch));
  });
  std::size_t errors_seen = 0;
  board.set_error_listener([&](const GuestError& e) {
    if (++errors_seen <= kErrorsShown) {
      std::fprintf(stderr, "\norlix-sim: guest error at %.6f s, PC %s: %s: %s\n",
                   static_cast<double>(e.when) / kCoreClockHz, board.image().describe(e.pc).c_str(), e.source.c_str(),
                   e.message.c_str());
    } else if (errors_seen == kErrorsShown + 1) {
      std::fprintf(stderr, "\norlix-sim: further guest errors are counted, not shown\n");
    }
  });

  g_board = &board;
  std::signal(SIGINT, on_sigint);
  std::signal(SIGTERM, on_sigint);

  const auto wall_start = std::chrono::steady_clock::now();
  const Cycles end = time_limit ? *time_limit : std::numeric_limits<Cycles>::max() / 4;
  const auto lines_done = [&] { return lines && results.complete() >= *lines; };
  StopReason reason{StopReason::Kind::TimeLimit};
  int resets_reported = 0;
  while (true) {
    const Cycles now = board.clock().now();
    if (now >= end) {
      reason = {StopReason::Kind::TimeLimit, 0, {}, 0, 0, "time limit reached"};
      break;
    }
    reason = board.run_until(lines_done, std::min(kSlice, end - now));
    std::fflush(stdout);
    if (board.resets() > resets_reported) {
      resets_reported = board.resets();
      std::fprintf(stderr, "\norlix-sim: the board was reset (watchdog or software reset) at %.6f s\n",
                   static_cast<double>(board.clock().now()) / kCoreClockHz);
    }
    if (reason.kind != StopReason::Kind::TimeLimit) break;
    if (realtime) {
      const auto due = wall_start + std::chrono::nanoseconds(cycles_to_ns(board.clock().now()));
      std::this_thread::sleep_until(due);
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  g_board = nullptr;
  std::signal(SIGINT, SIG_DFL);

  const double virt = static_cast<double>(board.clock().now()) / kCoreClockHz;
  std::fprintf(stderr, "\norlix-sim: %s\n", reason.message.c_str());
  std::fprintf(stderr, "  virtual time      %.6f s\n", virt);
  std::fprintf(stderr, "  instructions      %llu executed, %llu cycles of polling loops skipped\n",
               static_cast<unsigned long long>(board.instructions()),
               static_cast<unsigned long long>(board.skipped_cycles()));
  std::fprintf(stderr, "  interrupts taken  %llu (exceptions %llu)\n",
               static_cast<unsigned long long>(board.interrupts_taken()),
               static_cast<unsigned long long>(board.exceptions_taken()));
  std::fprintf(stderr, "  UART              %zu characters, %zu result lines\n", board.uart_text().size(),
               results.complete());
  std::fprintf(stderr, "  guest errors      %zu\n", board.errors().entries().size());
  std::fprintf(stderr, "  wall time         %.3f s\n", wall);
  std::fprintf(stderr, "  real-time factor  %.1fx\n", wall > 0 ? virt / wall : 0.0);

  switch (reason.kind) {
    case StopReason::Kind::Halted:
    case StopReason::Kind::Lockup: return kExitHalted;
    case StopReason::Kind::GuestError: return kExitStrict;
    default: return kExitOk;
  }
}
