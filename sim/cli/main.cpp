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

// SIGINT and SIGTERM stop the run at the next block, and also interrupt a
// write to standard output that blocks (no SA_RESTART), so that the summary
// comes even when the reader has stalled. SIGPIPE is ignored: a closed
// standard output shows as EPIPE and stops the run cleanly.
void catch_stop_signals(Board& board) {
  g_board = &board;
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = cli::parse_command_line(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const cli::RunSettings& settings = std::get<cli::RunSettings>(parsed);

  auto opened = cli::Run::open(settings, g_stop_signal);
  if (const int* status = std::get_if<int>(&opened)) return *status;
  cli::Run& run = *std::get<std::unique_ptr<cli::Run>>(opened);

  catch_stop_signals(run.board());
  if (!run.wait_for_uart_client()) return cli::kExitOk;
  const cli::RunEnd end = run.run();
  g_board = nullptr;
  return run.summarize(end);
}
