// Write errors and stop signals: a full disk ends the run with status 4 and
// the file's name; a closed standard output stops it cleanly with the other
// files complete; SIGINT and SIGTERM give the summary even while standard
// output blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"

namespace orlix::sim {
namespace {

const std::string kImage = std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf";

std::string own_file(const std::string& suffix) {
  const auto* t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(t->test_suite_name()) + "." + t->name();
  for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return ::testing::TempDir() + "/" + name + suffix;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// orlix-sim with `args`, standard output on `out_fd`, standard error to a file.
pid_t spawn(const std::vector<std::string>& args, int out_fd, const std::string& err_path) {
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, STDOUT_FILENO);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, STDERR_FILENO);
    closefrom(3);  // the child must not hold the pipe's read end open
    signal(SIGPIPE, SIG_DFL);
    std::vector<char*> argv{const_cast<char*>(ORLIX_SIM_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ORLIX_SIM_PATH, argv.data());
    _exit(127);
  }
  return pid;
}

// The exit status, or -1 when the process did not exit normally within
// `limit` (it is killed then).
int wait_exit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > give_up) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OutputErrors, FullDiskEndsTheRunWithStatusFourNamingTheFile) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool stdout_full;
    const char* says;
  } cases[] = {
      {"UART", {"--time", "2s", kImage}, true, "cannot write standard output: No space left on device"},
      {"trace", {"--time", "2s", "--trace", "/dev/full", kImage}, false,
       "cannot write the trace file /dev/full: No space left on device"},
      {"waveform", {"--time", "2s", "--vcd", "/dev/full", kImage}, false,
       "cannot write the waveform file /dev/full: No space left on device"},
      // Less than one buffer of trace: the failure shows when the file is closed.
      {"short trace", {"--time", "1ms", "--trace", "/dev/full", kImage}, false, "trace file /dev/full"},
  };
  for (const auto& c : cases) {
    const int out = open(c.stdout_full ? "/dev/full" : "/dev/null", O_WRONLY);
    const std::string err = own_file(".err");
    const int status = wait_exit(spawn(c.args, out, err));
    close(out);
    const std::string text = slurp(err);
    EXPECT_EQ(status, 4) << c.what << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.what << ": " << text;
    EXPECT_NE(text.find("virtual time"), std::string::npos) << c.what << ": the summary";
  }
}

TEST(OutputErrors, ClosedStandardOutputStopsCleanlyWithCompleteFiles) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const std::string trace = own_file(".csv"), vcd = own_file(".vcd"), err = own_file(".err");
  const pid_t pid = spawn({"--lines", "1000", "--trace", trace, "--vcd", vcd, kImage}, pipe_fds[1], err);
  close(pipe_fds[1]);
  char first[100];
  ASSERT_GT(read(pipe_fds[0], first, sizeof first), 0);
  close(pipe_fds[0]);  // what `| head -c 100` does
  EXPECT_EQ(wait_exit(pid), 0) << slurp(err);
  EXPECT_NE(slurp(err).find("broken pipe"), std::string::npos) << slurp(err);

  const std::string csv = slurp(trace);
  ASSERT_FALSE(csv.empty());
  EXPECT_EQ(csv.back(), '\n') << "the last record is whole";
  const std::string last = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
  EXPECT_EQ(std::count(last.begin(), last.end(), ','), 6) << last;
  // Where the run stops depends on when the reader left; wherever it is, the
  // waveform ends with a whole line: its final time, or a change at that time.
  const std::string wave = slurp(vcd);
  ASSERT_FALSE(wave.empty());
  EXPECT_EQ(wave.back(), '\n');
  const std::string wave_tail = wave.substr(wave.rfind('\n', wave.size() - 2) + 1);
  const bool time_stamp = wave_tail.size() > 2 && wave_tail[0] == '#' &&
                          wave_tail.find_first_not_of("0123456789", 1) == wave_tail.size() - 1;
  const bool digital_change = wave_tail.size() == 3 && (wave_tail[0] == '0' || wave_tail[0] == '1');
  const bool analog_change = wave_tail[0] == 'r' && std::count(wave_tail.begin(), wave_tail.end(), ' ') == 1;
  EXPECT_TRUE(time_stamp || digital_change || analog_change) << wave_tail;
  EXPECT_NE(wave.find("$enddefinitions"), std::string::npos);
}

// The reader stalls: once the pipe is full the simulator is blocked writing,
// and a stop signal must still end it with the summary.
TEST(OutputErrors, StopSignalsGiveTheSummaryWhileStandardOutputBlocks) {
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1}) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string err = own_file(".err");
    const pid_t pid = spawn({kImage}, pipe_fds[1], err);
    close(pipe_fds[1]);
    // Within a page of the pipe's capacity, the next line blocks.
    const int full = fcntl(pipe_fds[0], F_GETPIPE_SZ) - 4096;
    int queued = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ioctl(pipe_fds[0], FIONREAD, &queued) == 0 && queued < full &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(queued, full) << "the pipe never filled";
    kill(pid, sig);
    EXPECT_EQ(wait_exit(pid), 0) << strsignal(sig);
    const std::string text = slurp(err);
    EXPECT_NE(text.find("stopped by SIG" + std::string(sigabbrev_np(sig))), std::string::npos) << text;
    EXPECT_NE(text.find("real-time factor"), std::string::npos) << text;
    close(pipe_fds[0]);
  }
}

// True once the process catches `sig` (its handler is installed).
bool catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
  }
  return false;
}

// A stop signal as early as the process catches it — while the image is
// still loading — ends the run as any stop does: status 0, the summary, the
// waveform whole.
TEST(OutputErrors, AStopSignalDuringStartUpEndsTheRunCleanly) {
  for (const int sig : {SIGHUP, SIGTERM}) {
    const std::string out = own_file(".out"), err = own_file(".err"), vcd = own_file(".vcd");
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawn({"--time", "100000s", "--vcd", vcd, kImage}, out_fd, err);
    close(out_fd);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!catches(pid, sig) && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    kill(pid, sig);
    EXPECT_EQ(wait_exit(pid), 0) << sigabbrev_np(sig);
    const std::string text = slurp(err);
    EXPECT_NE(text.find("stopped by SIG" + std::string(sigabbrev_np(sig))), std::string::npos) << text;
    const std::string wave = slurp(vcd);
    EXPECT_NE(wave.find("$enddefinitions"), std::string::npos) << sigabbrev_np(sig);
  }
}

// The library stops a run at a failing write instead of running on.
TEST(OutputErrors, BoardStopsAtTheFirstFailingWrite) {
  BoardOptions o;
  o.trace_csv = "/dev/full";
  auto loaded = Board::load(kImage, o);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Board>>(loaded)) << std::get<std::string>(loaded);
  Board& b = *std::get<std::unique_ptr<Board>>(loaded);
  const StopReason r = b.run_for(3600 * Cycles{kCoreClockHz});
  EXPECT_EQ(r.kind, StopReason::Kind::OutputError);
  EXPECT_NE(r.message.find("/dev/full: No space left on device"), std::string::npos) << r.message;
  EXPECT_LT(b.clock().now(), 60 * Cycles{kCoreClockHz});
}

}  // namespace
}  // namespace orlix::sim
