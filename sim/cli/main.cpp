// orlix-sim: runs a firmware image on the simulated board, the UART's text on
// standard output as it leaves the wire, a summary on standard error.
#include <csignal>

#include "cli/command_line.h"
#include "cli/run.h"

using namespace orlix::sim;

namespace {

Board* g_board = nullptr;
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int signal) {
  g_stop_signal = signal;
  if (g_board) g_board->request_stop();
}

// Every signal whose default would end the process (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGUSR1, ...) stops the run at the next block instead, so the
// files are complete and the summary comes; and interrupts a write to
// standard output that blocks (no SA_RESTART), so that the summary comes even
// when the reader has stalled. Installed first thing in main, before the
// image loads. A signal the caller ignores (nohup's SIGHUP) stays ignored;
// the profiling timers are left to profilers. SIGPIPE is ignored: a closed
// standard output shows as EPIPE and stops the run cleanly.
void catch_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGPWR}) {
    struct sigaction before {};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

// From now on a stop signal also stops the board; one that came while the
// image loaded stops it before it starts.
void stop_board_on_signals(Board& board) {
  g_board = &board;
  if (g_stop_signal) board.request_stop();
}

}  // namespace

int main(int argc, char** argv) {
  catch_stop_signals();
  auto parsed = cli::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const cli::RunSettings& settings = std::get<cli::RunSettings>(parsed);

  auto opened = cli::Run::open(settings, g_stop_signal);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  cli::Run& run = *std::get<std::unique_ptr<cli::Run>>(opened);

  stop_board_on_signals(run.board());
  if (!run.wait_for_uart_client()) return cli::kExitOk;
  const cli::RunEnd end = run.run();
  g_board = nullptr;
  return run.summarize(end);
}
