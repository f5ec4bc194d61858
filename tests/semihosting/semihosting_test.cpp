// Semihosting calls made straight from the registers of a loaded board:
// the console, exit codes, calls whose memory the program may not use,
// host files beneath the root and nowhere else.
#include "board/semihosting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace orlix::sim {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05, kRead = 0x06,
                        kReadC = 0x07, kIsError = 0x08, kIsTty = 0x09, kSeek = 0x0A, kFlen = 0x0C, kTmpnam = 0x0D,
                        kRemove = 0x0E, kRename = 0x0F, kSystem = 0x12, kErrno = 0x13, kGetCmdline = 0x15,
                        kHeapInfo = 0x16, kExit = 0x18, kExitExtended = 0x20, kElapsed = 0x30, kTickFreq = 0x31;
constexpr std::uint32_t kApplicationExit = 0x20026, kRunTimeError = 0x20023;
constexpr std::uint32_t kFailed = 0xFFFFFFFF;
constexpr int kEfault = 14, kEbadf = 9, kEacces = 13;
// Scratch RAM above the image's own: parameter blocks, strings, buffers.
constexpr std::uint32_t kBlock = 0x20001F00, kText = 0x20001800, kBuffer = 0x20001A00;
constexpr std::uint32_t kRamEnd = 0x20002000;

class SemihostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = Board::load(std::string(ORLIX_IMAGE_DIR) + "/Tesmar8test.elf");
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Board>>(loaded));
    board_ = std::move(std::get<std::unique_ptr<Board>>(loaded));
    make();
  }
  void make(Semihosting::Options options = {}) {
    Semihosting::Console console;
    console.write = [this](int fd, const std::string& s) { (fd == 1 ? out_ : err_) += s; };
    console.read = [this]() -> int {
      if (in_.empty()) return -1;
      const int c = static_cast<unsigned char>(in_.front());
      in_.erase(0, 1);
      return c;
    };
    console.note = [this](const std::string& line) { notes_.push_back(line); };
    semi_ = std::make_unique<Semihosting>(*board_, std::move(console), std::move(options));
  }
  std::uint32_t call(std::uint32_t op, std::uint32_t arg) {
    board_->cpu().set_reg(0, op);
    board_->cpu().set_reg(1, arg);
    action_ = semi_->call();
    return board_->cpu().reg(0);
  }
  std::uint32_t block(const std::vector<std::uint32_t>& words) {
    for (std::size_t i = 0; i < words.size(); ++i) board_->write_u32(kBlock + 4 * static_cast<std::uint32_t>(i), words[i]);
    return kBlock;
  }
  std::uint32_t text(const std::string& s, std::uint32_t at = kText) {
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    board_->write_block(at, b);
    return at;
  }
  std::string memory(std::uint32_t at, std::uint32_t n) {
    const auto b = board_->read_block(at, n);
    return {b.begin(), b.end()};
  }
  std::uint32_t open(const std::string& name, std::uint32_t mode) {
    return call(kOpen, block({text(name), mode, static_cast<std::uint32_t>(name.size())}));
  }
  std::uint32_t error() { return call(kErrno, 0); }

  std::unique_ptr<Board> board_;
  std::unique_ptr<Semihosting> semi_;
  BkptAction action_ = BkptAction::Continue;
  std::string out_, err_, in_;
  std::vector<std::string> notes_;
};

TEST_F(SemihostingTest, ConsoleAndFeatures) {
  call(kWrite0, text("zero\n"));
  call(kWriteC, text("C"));
  const std::uint32_t stdout_handle = open(":tt", 4), stderr_handle = open(":tt", 8), stdin_handle = open(":tt", 0);
  EXPECT_EQ(call(kWrite, block({stdout_handle, text("out\n"), 4})), 0u);
  EXPECT_EQ(call(kWrite, block({stderr_handle, text("err\n"), 4})), 0u);
  EXPECT_EQ(out_, "zero\nCout\n");
  EXPECT_EQ(err_, "err\n");
  EXPECT_EQ(call(kIsTty, block({stdout_handle})), 1u);

  in_ = "ab\ncd";
  EXPECT_EQ(call(kRead, block({stdin_handle, kBuffer, 16})), 13u) << "a read ends with its line";
  EXPECT_EQ(memory(kBuffer, 3), "ab\n");
  EXPECT_EQ(call(kReadC, 0), static_cast<std::uint32_t>('c'));
  EXPECT_EQ(call(kRead, block({stdin_handle, kBuffer, 16})), 15u);
  EXPECT_EQ(call(kRead, block({stdin_handle, kBuffer, 16})), 16u) << "at the end nothing is read";

  // The extended features: EXIT_EXTENDED and standard error apart from output.
  const std::uint32_t features = open(":semihosting-features", 0);
  ASSERT_NE(features, kFailed);
  EXPECT_EQ(call(kFlen, block({features})), 5u);
  EXPECT_EQ(call(kRead, block({features, kBuffer, 8})), 3u);
  EXPECT_EQ(memory(kBuffer, 5), std::string("SHFB\x03", 5));
  EXPECT_EQ(call(kIsTty, block({features})), 0u);
  EXPECT_EQ(call(kClose, block({features})), 0u);
  EXPECT_EQ(call(kClose, block({features})), kFailed);
  EXPECT_EQ(error(), static_cast<std::uint32_t>(kEbadf));
  EXPECT_EQ(open(":semihosting-features", 4), kFailed) << "it cannot be written";
}

TEST_F(SemihostingTest, StatusTimeAndUnknownOperations) {
  EXPECT_NE(call(kIsError, block({kFailed})), 0u);
  EXPECT_EQ(call(kIsError, block({0})), 0u);
  EXPECT_EQ(call(kTickFreq, 0), kCoreClockHz);
  board_->run_for(12345);
  const Cycles now = board_->clock().now();
  EXPECT_EQ(call(kElapsed, kBlock), 0u);
  EXPECT_EQ(board_->read_u32(kBlock) | std::uint64_t{board_->read_u32(kBlock + 4)} << 32, now);

  board_->errors().clear();
  for (const std::uint32_t unknown : {0x0Bu, 0x14u, 0x17u, 0x100u}) {
    EXPECT_EQ(call(unknown, 0), kFailed) << unknown;
  }
  EXPECT_EQ(semi_->unsupported_calls(), 4u);
  ASSERT_EQ(board_->errors().count(), 4u);
  EXPECT_EQ(board_->errors().entries()[0].message, "operation 0x0000000B is not supported");

  // Refusals are notes, the first ones shown and the rest counted.
  for (int n = 0; n < 3 * Semihosting::kNotesShown; ++n) EXPECT_EQ(call(kSystem, block({text("rm -rf ~"), 8})), kFailed);
  EXPECT_EQ(notes_.size(), Semihosting::kNotesShown + 1u);
  EXPECT_EQ(semi_->notes(), 3u * Semihosting::kNotesShown);
  EXPECT_EQ(semi_->unsupported_calls(), 4u) << "SYS_SYSTEM is known, and refused";
}

struct ExitCase {
  const char* name;
  std::uint32_t operation;
  std::vector<std::uint32_t> block;  // empty: r1 is the reason itself
  std::uint32_t reason;
  int status;
  const char* message;
};

TEST_F(SemihostingTest, ExitStatus) {
  const ExitCase cases[] = {
      {"exit", kExit, {}, kApplicationExit, 0, "the program exited with status 0"},
      {"exit with an error reason", kExit, {}, kRunTimeError, 1, "ADP_Stopped_RunTimeErrorUnknown (0x00020023)"},
      {"exit with no known reason", kExit, {}, 7, 1, "no reason code (0x00000007)"},
      {"exit(5)", kExitExtended, {kApplicationExit, 5}, 0, 5, "the program exited with status 5"},
      {"exit(0x100)", kExitExtended, {kApplicationExit, 0x100}, 0, 1, "exit code 256 ends in a zero byte"},
      {"exit(-1)", kExitExtended, {kApplicationExit, kFailed}, 0, 255, "status 255"},
      {"abort()", kExitExtended, {kRunTimeError, 6}, 0, 1, "RunTimeErrorUnknown (0x00020023, subcode 6)"},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    call(c.operation, c.block.empty() ? c.reason : block(c.block));
    EXPECT_EQ(action_, BkptAction::Stop);
    EXPECT_EQ(semi_->exit_status(), c.status);
    EXPECT_NE(semi_->exit_message().find(c.message), std::string::npos) << semi_->exit_message();
  }
}

// Calls whose memory the program could not use itself: each fails with
// EFAULT as a guest error, before it takes input or changes any memory.
struct FaultCase {
  const char* name;
  std::uint32_t operation;
  std::vector<std::uint32_t> block;  // at kBlock; empty: r1 is kArgument
  std::uint32_t argument;
};

TEST_F(SemihostingTest, CallsOutsideTheProgramsMemoryFailBeforeTheyAct) {
  const std::uint32_t in = 0;  // standard input
  const FaultCase cases[] = {
      {"READ into the vector table", kRead, {in, 0x00000000, 8}, 0},
      {"READ past the end of RAM", kRead, {in, kRamEnd - 2, 4}, 0},
      {"READ into a peripheral", kRead, {in, 0x40005000, 1}, 0},
      {"READ of an enormous length", kRead, {in, kBuffer, 0xFFFFFFF0}, 0},
      {"HEAPINFO into flash", kHeapInfo, {0x00000100}, 0},
      {"HEAPINFO across the end of RAM", kHeapInfo, {kRamEnd - 8}, 0},
      {"GET_CMDLINE into flash", kGetCmdline, {0x00000200, 64}, 0},
      {"TMPNAM into flash", kTmpnam, {0x00000200, 1, 64}, 0},
      {"ELAPSED into flash", kElapsed, {}, 0x00000300},
      {"WRITE from unmapped memory", kWrite, {1, 0x30000000, 4}, 0},
      {"WRITE0 running off the end of RAM", kWrite0, {}, kRamEnd - 1},
      {"a parameter block nowhere", kRead, {}, 0x60000000},
      {"EXIT_EXTENDED with its block in a peripheral", kExitExtended, {}, 0x40006000},
  };
  const std::string flash = memory(0, 0x400);
  board_->write_u8(kRamEnd - 1, 'x');  // no terminating zero before the end of RAM
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    board_->errors().clear();
    in_ = "typed";
    EXPECT_EQ(call(c.operation, c.block.empty() ? c.argument : block(c.block)), kFailed);
    EXPECT_EQ(action_, BkptAction::Continue);
    EXPECT_EQ(error(), static_cast<std::uint32_t>(kEfault));
    EXPECT_EQ(board_->errors().count(), 1u);
    EXPECT_EQ(in_, "typed") << "input taken";
    EXPECT_EQ(out_, "");
    EXPECT_EQ(memory(0, 0x400), flash);
    EXPECT_EQ(memory(kRamEnd - 4, 4).back(), 'x');
  }
}

TEST_F(SemihostingTest, HeapInfoIsTheRamAboveTheImage) {
  board_->write_u32(kBlock, kBuffer);
  EXPECT_EQ(call(kHeapInfo, kBlock), 0u);
  // The image keeps its own stack at the top of its zero-initialised data,
  // so the rest of RAM, up to its end, is left.
  const std::uint32_t image_end = board_->symbol("__bss_end")->address;
  EXPECT_EQ(board_->read_u32(kBuffer), image_end);
  EXPECT_EQ(board_->read_u32(kBuffer + 4), kRamEnd);
  EXPECT_EQ(board_->read_u32(kBuffer + 8), kRamEnd);
  EXPECT_EQ(board_->read_u32(kBuffer + 12), image_end);
}

TEST_F(SemihostingTest, CommandLine) {
  make({{}, {"prog.elf", "-v", "in.txt"}});
  EXPECT_EQ(call(kGetCmdline, block({kBuffer, 64})), 0u);
  EXPECT_EQ(memory(kBuffer, 19), std::string("prog.elf -v in.txt\0", 19));
  EXPECT_EQ(board_->read_u32(kBlock + 4), 18u);

  text("untouched", kBuffer);
  EXPECT_EQ(call(kGetCmdline, block({kBuffer, 18})), kFailed) << "no room for the terminating zero";
  EXPECT_EQ(memory(kBuffer, 9), "untouched");
}

// Host files: a directory with a file, a subdirectory, symbolic links that
// stay inside and that lead out, and a file beside it that is outside.
class SemihostingFilesTest : public SemihostingTest {
 protected:
  void SetUp() override {
    SemihostingTest::SetUp();
    base_ = fs::temp_directory_path() / ("orlix-semihosting-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "root";
    fs::create_directories(root_ / "sub");
    std::ofstream(root_ / "in.txt") << "0123456789";
    std::ofstream(base_ / "secret") << "outside";
    fs::create_symlink("in.txt", root_ / "in-link");
    fs::create_symlink("../secret", root_ / "out-link");
    fs::create_symlink(base_ / "secret", root_ / "sub" / "absolute-link");
    fs::create_symlink("../created-through-link", root_ / "dangling-link");
    ASSERT_EQ(mkfifo((root_ / "fifo").c_str(), 0600), 0);
    make({root_.string(), {}});
    ASSERT_EQ(semi_->setup_error(), "");
  }
  void TearDown() override { fs::remove_all(base_); }
  std::string host_file(const fs::path& p) {
    std::ifstream f(p);
    return {std::istreambuf_iterator<char>(f), {}};
  }
  bool refused_with(const std::string& what) {
    for (const auto& n : notes_) {
      if (n.find(what) != std::string::npos) return true;
    }
    return false;
  }
  fs::path base_, root_;
};

TEST_F(SemihostingFilesTest, OpenBeneathTheRootOnly) {
  struct Case {
    const char* path;
    int kernel;    // 0: opens; else errno, with openat2
    int walking;   // the same, one component at a time
  };
  const Case cases[] = {
      {"in.txt", 0, 0},
      {"./sub/../in.txt", 0, EXDEV},
      {"in-link", 0, ELOOP},
      {"../secret", EXDEV, EXDEV},
      {"sub/../../secret", EXDEV, EXDEV},
      {"/etc/passwd", EXDEV, EXDEV},
      {"out-link", EXDEV, ELOOP},
      {"sub/absolute-link", EXDEV, ELOOP},
      {"missing", ENOENT, ENOENT},
  };
  const int root = ::open(root_.c_str(), O_PATH | O_DIRECTORY);
  for (const Case& c : cases) {
    for (const bool kernel : {true, false}) {
      SCOPED_TRACE(std::string(c.path) + (kernel ? " (openat2)" : " (by component)"));
      errno = 0;
      const int fd = semihosting_detail::open_beneath(root, c.path, O_RDONLY, kernel);
      const int expected = kernel ? c.kernel : c.walking;
      EXPECT_EQ(fd >= 0 ? 0 : errno, expected);
      if (fd >= 0) ::close(fd);
    }
  }
  ::close(root);
}

TEST_F(SemihostingFilesTest, FileCalls) {
  const std::uint32_t w = open("sub/out.txt", 4);
  ASSERT_NE(w, kFailed);
  EXPECT_EQ(call(kWrite, block({w, text("hello, file"), 11})), 0u);
  EXPECT_EQ(call(kIsTty, block({w})), 0u);
  EXPECT_EQ(call(kClose, block({w})), 0u);
  EXPECT_EQ(host_file(root_ / "sub" / "out.txt"), "hello, file");

  const std::uint32_t r = open("in.txt", 1);
  ASSERT_NE(r, kFailed);
  EXPECT_EQ(call(kFlen, block({r})), 10u);
  EXPECT_EQ(call(kSeek, block({r, 6})), 0u);
  EXPECT_EQ(call(kRead, block({r, kBuffer, 8})), 4u) << "four of eight bytes are left";
  EXPECT_EQ(memory(kBuffer, 4), "6789");
  EXPECT_EQ(call(kRead, block({r, kBuffer, 8})), 8u);
  EXPECT_EQ(call(kClose, block({r})), 0u);

  const std::uint32_t a = open("in.txt", 8);
  EXPECT_EQ(call(kWrite, block({a, text("AB"), 2})), 0u);
  call(kClose, block({a}));
  EXPECT_EQ(host_file(root_ / "in.txt"), "0123456789AB");

  EXPECT_EQ(call(kTmpnam, block({kBuffer, 7, 64})), 0u);
  const std::string temporary = memory(kBuffer, 64).c_str();
  const std::uint32_t t = open(temporary, 4);
  ASSERT_NE(t, kFailed) << temporary;
  call(kClose, block({t}));
  EXPECT_TRUE(fs::exists(root_ / temporary));

  const std::string from = "sub/out.txt", to = "moved.txt";
  EXPECT_EQ(call(kRename, block({text(from), 11, text(to, kText + 64), 9})), 0u);
  EXPECT_TRUE(fs::exists(root_ / "moved.txt"));
  EXPECT_EQ(call(kRemove, block({text("moved.txt"), 9})), 0u);
  EXPECT_FALSE(fs::exists(root_ / "moved.txt"));
  EXPECT_EQ(call(kRemove, block({text("moved.txt"), 9})), kFailed);
  EXPECT_EQ(error(), static_cast<std::uint32_t>(ENOENT));
  EXPECT_TRUE(notes_.empty());
}

// A debugger that starts the program again starts it afresh: no exit left
// over (it would end the new run at its first BKPT), no files still open.
TEST_F(SemihostingFilesTest, RestartForgetsTheExitAndClosesFiles) {
  const std::uint32_t r = open("in.txt", 0);
  ASSERT_NE(r, kFailed);
  call(kExitExtended, block({kApplicationExit, 5}));
  ASSERT_EQ(semi_->exit_status(), 5);
  semi_->restart();
  EXPECT_EQ(semi_->exit_status(), std::nullopt);
  EXPECT_EQ(semi_->exit_message(), "");
  EXPECT_EQ(call(kClose, block({r})), kFailed);  // gone with the old run
  EXPECT_EQ(error(), static_cast<std::uint32_t>(kEbadf));
  EXPECT_EQ(call(kWrite0, text("still here\n")), 0u);  // the console stays
  EXPECT_EQ(out_, "still here\n");
}

TEST_F(SemihostingFilesTest, RefusedPathsLeaveTheHostAlone) {
  EXPECT_EQ(open("../secret", 0), kFailed);
  EXPECT_TRUE(refused_with("SYS_OPEN \"../secret\" refused: it leads outside --semihosting-root"));
  EXPECT_EQ(open("out-link", 0), kFailed);
  EXPECT_EQ(open("/etc/passwd", 0), kFailed);
  EXPECT_TRUE(refused_with("\"/etc/passwd\" refused: an absolute path"));
  EXPECT_EQ(open("../created", 4), kFailed);
  EXPECT_FALSE(fs::exists(base_ / "created"));
  EXPECT_EQ(open("dangling-link", 4), kFailed) << "a file created through a link that leads out";
  EXPECT_FALSE(fs::exists(base_ / "created-through-link"));
  EXPECT_EQ(open("fifo", 0), kFailed) << "a FIFO would block the run";
  EXPECT_TRUE(refused_with("\"fifo\" refused: not a regular file"));
  EXPECT_EQ(open("sub", 0), kFailed);

  EXPECT_EQ(call(kRemove, block({text("../secret"), 9})), kFailed);
  EXPECT_EQ(call(kRemove, block({text("sub/.."), 6})), kFailed);
  EXPECT_EQ(call(kRename, block({text("in.txt"), 6, text("../stolen", kText + 64), 9})), kFailed);
  EXPECT_EQ(call(kRename, block({text("../secret"), 9, text("mine", kText + 64), 4})), kFailed);
  EXPECT_EQ(error(), static_cast<std::uint32_t>(kEacces));
  EXPECT_EQ(host_file(base_ / "secret"), "outside");
  EXPECT_TRUE(fs::exists(root_ / "in.txt"));
  EXPECT_FALSE(fs::exists(base_ / "stolen"));

  // Without a root there are no host files at all.
  make();
  notes_.clear();
  EXPECT_EQ(open("in.txt", 0), kFailed);
  EXPECT_TRUE(refused_with("SYS_OPEN \"in.txt\" refused: host files need --semihosting-root DIR"));
  EXPECT_EQ(call(kTmpnam, block({kBuffer, 1, 64})), kFailed);
  EXPECT_NE(open(":tt", 0), kFailed);
}

}  // namespace
}  // namespace orlix::sim
