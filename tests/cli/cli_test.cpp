// The image loader and the command line: every bad image gives exit status 2
// and one line on standard error; a core that faults gives 1 and names its
// handler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "board/board.h"
#include "board/image.h"
#include "cli_run.h"
#include "test_elf.h"

namespace orlix::sim {
namespace {

using namespace testing_cli;
using namespace testing_elf;

std::vector<std::uint8_t> minimal_image() {
  std::vector<std::uint8_t> flash(0x44, 0);
  put32(flash, 0, 0x20001000);
  put32(flash, 4, 0x41);
  put16(flash, 0x40, 0xE7FE);
  return make_elf(0, flash);
}

struct BadImage {
  const char* name;
  std::function<std::string(const std::string& own)> make;  // makes the file; the path to load
  const char* says;
  const char* never_says = "";
};

void PrintTo(const BadImage& b, std::ostream* os) { *os << b.name; }

std::function<std::string(const std::string&)> file_of(std::vector<std::uint8_t> bytes) {
  return [bytes](const std::string& path) {
    write_file(path, bytes);
    return path;
  };
}

// A one-segment image whose segment is loaded at `paddr` and runs at `vaddr`.
std::vector<std::uint8_t> moved_segment(std::uint32_t paddr, std::uint32_t vaddr, std::uint32_t memsz) {
  auto b = make_elf(paddr, std::vector<std::uint8_t>(16, 0));
  put32(b, 60, vaddr);
  put32(b, 72, memsz);
  return b;
}

// An image whose `count` program headers all load the same `size` bytes of
// the file at 0.
std::vector<std::uint8_t> repeated_segment(std::uint32_t size, std::uint32_t count) {
  auto b = make_elf(0, std::vector<std::uint8_t>(size, 0));
  const std::vector<std::uint8_t> header(b.begin() + 52, b.begin() + 84);
  put32(b, 28, static_cast<std::uint32_t>(b.size()));
  put16(b, 44, count);
  for (std::uint32_t n = 0; n < count; ++n) b.insert(b.end(), header.begin(), header.end());
  return b;
}

std::vector<BadImage> bad_images() {
  std::vector<BadImage> v;
  v.push_back({"Missing", [](const std::string& p) { return p; }, "cannot open"});
  v.push_back({"Directory",
               [](const std::string& p) {
                 std::filesystem::create_directory(p);
                 return p;
               },
               "directory"});
  v.push_back({"DevZero", [](const std::string&) { return std::string("/dev/zero"); }, "not a regular file"});
  v.push_back({"Fifo",
               [](const std::string& p) {
                 mkfifo(p.c_str(), 0600);
                 return p;
               },
               "not a regular file"});
  v.push_back({"LargerThanTheCap",
               [](const std::string& p) {
                 write_file(p, minimal_image());
                 std::filesystem::resize_file(p, kMaxImageBytes + 1);
                 return p;
               },
               "32 MiB"});
  v.push_back({"NotElf", file_of({'h', 'e', 'l', 'l', 'o', '\n'}), "not an ELF"});
  auto wide = minimal_image();
  wide[4] = 2;
  v.push_back({"SixtyFourBit", file_of(wide), "64-bit"});
  auto x86 = minimal_image();
  put16(x86, 18, 62);
  v.push_back({"NotArm", file_of(x86), "not an ARM image"});
  v.push_back({"SegmentOutsideMemory", file_of(make_elf(0x10000000, std::vector<std::uint8_t>(16, 0))),
               "outside flash and RAM"});
  v.push_back({"SegmentPastRamEnd", file_of(make_elf(0x20001FF0, std::vector<std::uint8_t>(32, 0))),
               "outside flash and RAM"});
  // Loaded into flash, but run where no memory is: the message names the
  // run-time range, not the load range.
  v.push_back({"RunTimeRangeOutsideMemory", file_of(moved_segment(0, 0x30000000, 16)),
               "runs at 0x30000000..0x3000000F", "0x00000000..0x0000000F lies"});
  v.push_back({"RangePastTheAddressSpace", file_of(make_elf(0xFFFFFFF0, std::vector<std::uint8_t>(0x100, 0))),
               "0xFFFFFFF0 + 0x00000100 bytes (past the end of the address space)", "..0x000000EF"});
  v.push_back({"SegmentsOverOneAnother", file_of(repeated_segment(16, 2)),
               "segments loaded at 0x00000000..0x0000000F and 0x00000000..0x0000000F overlap"});
  // Copied once each, they would be 4 GiB: refused before that.
  v.push_back({"ManySegmentsOverOneRange", file_of(repeated_segment(0x10000, 0xFFFF)),
               "the segments hold more bytes than flash and RAM together"});
  auto cut = minimal_image();
  cut.resize(0x120);
  v.push_back({"TruncatedSegment", file_of(cut), "truncated"});
  auto header_only = minimal_image();
  header_only.resize(40);
  v.push_back({"TruncatedHeader", file_of(header_only), "truncated"});
  return v;
}

class BadImageTest : public testing::TestWithParam<BadImage> {};

TEST_P(BadImageTest, ExitTwoWithOneLine) {
  const BadImage& b = GetParam();
  const std::string own = own_file(".elf");
  std::filesystem::remove_all(own);
  const std::string path = b.make(own);

  const auto loaded = Board::load(path);
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  const std::string& why = std::get<std::string>(loaded);
  EXPECT_NE(why.find(b.says), std::string::npos) << why;
  if (*b.never_says) {
    EXPECT_EQ(why.find(b.never_says), std::string::npos) << why;
  }

  const CliResult r = run_cli(path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
  std::filesystem::remove_all(own);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadImageTest, testing::ValuesIn(bad_images()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Image, LoadsSegmentsAndSymbols) {
  const std::string path = own_file(".elf");
  write_file(path, faulting_image());
  auto loaded = Image::load(path, {{0, 0x20000}, {0x20000000, 0x2000}});
  ASSERT_TRUE(std::holds_alternative<Image>(loaded)) << std::get<std::string>(loaded);
  const Image& img = std::get<Image>(loaded);
  ASSERT_EQ(img.segments().size(), 1u);
  EXPECT_EQ(img.segments()[0].bytes.size(), 0x90u);
  ASSERT_NE(img.find("HardFault_Handler"), nullptr);
  EXPECT_EQ(img.find("HardFault_Handler")->address, 0x80u) << "Thumb bit dropped";
  EXPECT_EQ(img.function_at(0x46)->name, "Reset_Handler");
  EXPECT_EQ(img.describe(0x44), "Reset_Handler+0x4");
  EXPECT_EQ(img.describe(0x80), "HardFault_Handler");
}

// Symbol names reach messages as printable text of bounded length.
TEST(Image, SymbolNamesArePrintableAndBounded) {
  const std::string path = own_file(".elf");
  const std::string long_name(1000, 'n');
  write_file(path, make_elf(0, std::vector<std::uint8_t>(0x20, 0),
                            {{"Evil\x1B[2J\n", 0x11, 8, true}, {long_name, 0x18, 4, false}}));
  auto loaded = Image::load(path, {{0, 0x20000}, {0x20000000, 0x2000}});
  ASSERT_TRUE(std::holds_alternative<Image>(loaded)) << std::get<std::string>(loaded);
  const Image& img = std::get<Image>(loaded);
  EXPECT_EQ(img.describe(0x12), "Evil\\x1B[2J\\x0A+0x2");
  ASSERT_EQ(img.symbols().size(), 2u);
  EXPECT_EQ(img.symbols()[1].name, long_name.substr(0, kMaxSymbolName));
}

// Section headers that all name the same symbol table: the table is read
// once, not once per header.
TEST(Image, ManySectionHeadersOnOneSymbolTable) {
  constexpr int kSymbols = 2000, kHeaders = 2000;
  std::vector<Sym> syms;
  for (int n = 0; n < kSymbols; ++n) syms.push_back({std::to_string(n), 0x10 + 2 * std::uint32_t(n) + 1, 2, true});
  auto b = make_elf(0, std::vector<std::uint8_t>(0x1000, 0), syms);
  const std::uint32_t shoff = b[32] | b[33] << 8 | b[34] << 16 | b[35] << 24;
  const std::vector<std::uint8_t> headers(b.begin() + shoff, b.begin() + shoff + 4 * 40);
  const std::vector<std::uint8_t> symtab_header(headers.begin() + 40, headers.begin() + 80);
  const auto new_shoff = static_cast<std::uint32_t>(b.size());
  b.insert(b.end(), headers.begin(), headers.end());
  for (int n = 0; n < kHeaders; ++n) b.insert(b.end(), symtab_header.begin(), symtab_header.end());
  put32(b, 32, new_shoff);
  put16(b, 48, 4 + kHeaders);
  const std::string path = own_file(".elf");
  write_file(path, b);

  auto loaded = Image::load(path, {{0, 0x20000}, {0x20000000, 0x2000}});
  ASSERT_TRUE(std::holds_alternative<Image>(loaded)) << std::get<std::string>(loaded);
  EXPECT_EQ(std::get<Image>(loaded).symbols().size(), std::size_t{kSymbols});
}

// Output files never overwrite the image, however it is named.
TEST(Cli, OutputsThatWouldOverwriteTheImageAreRefused) {
  const std::string path = own_file(".elf");
  const auto image = faulting_image();
  write_file(path, image);
  const std::string dir = std::filesystem::path(path).parent_path().string();
  const std::string other_name = dir + "/./" + std::filesystem::path(path).filename().string();
  const std::string both = own_file(".x");
  const std::vector<std::vector<std::string>> cases = {{"--trace", path},
                                                       {"--vcd", other_name},
                                                       {"--coverage", other_name},
                                                       {"--uart", "file:" + path},
                                                       {"--trace", both, "--vcd", both},
                                                       {"--profile", both, "--itrace", both}};
  for (const auto& options : cases) {
    std::string args;
    for (const auto& word : options) args += word + ' ';
    const CliResult r = run_cli(args + "--time 1ms " + path);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    EXPECT_EQ(slurp(path), std::string(image.begin(), image.end())) << args;
  }
  const int raw = std::system((std::string(ORLIX_SIM_PATH) + " --time 1ms " + path + " >>" + path + " 2>/dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 2) << "standard output appended to the image";
  EXPECT_EQ(slurp(path), std::string(image.begin(), image.end()));
}

// Standard output carries the UART text: an output that is standard
// output's file as well would overwrite or garble it.
TEST(Cli, OutputsThatAreStandardOutputAreRefused) {
  const std::string image = std::string(ORLIX_IMAGE_DIR) + "/Tesmar2test.elf";
  const std::string out = own_file(".txt");
  const auto run = [&](const std::string& options) {
    const int raw = std::system((std::string(ORLIX_SIM_PATH) + " --lines 1 " + options + " " + image + " >" + out +
                                 " 2>" + out + ".err")
                                    .c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  for (const std::string& options : {"--vcd " + out, std::string("--trace /dev/stdout"), "--itrace " + out}) {
    EXPECT_EQ(run(options), 2) << options;
    EXPECT_NE(slurp(out + ".err").find("is standard output, which carries the UART text"), std::string::npos)
        << options << ": " << slurp(out + ".err");
  }
  // With the UART text elsewhere, standard output is free for the trace.
  EXPECT_EQ(run("--uart none --trace /dev/stdout"), 0) << slurp(out + ".err");
  EXPECT_EQ(slurp(out).rfind("time_ns,pc,op,width,address,register,value\n", 0), 0u);
}

TEST(Cli, FaultHaltsWithExitOneNamingTheHandler) {
  const std::string path = own_file(".elf");
  write_file(path, faulting_image());
  const CliResult r = run_cli("--time 10ms " + path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("HardFault_Handler"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("faulting PC 0x30000000"), std::string::npos) << r.err;
}

TEST(Cli, StrictMakesTheFirstGuestErrorFatal) {
  // ldr r0,=0xE000E100 ; strb r0,[r0] (a byte write to a word register) ; b .
  std::vector<std::uint8_t> flash(0x4C, 0);
  put32(flash, 0, 0x20001000);
  put32(flash, 4, 0x41);
  const std::uint16_t code[] = {0x4801, 0x7000, 0xE7FE, 0xBF00};
  for (int n = 0; n < 4; ++n) put16(flash, 0x40 + 2 * n, code[n]);
  put32(flash, 0x48, 0xE000E100);
  const std::string path = own_file(".elf");
  write_file(path, make_elf(0, flash, {{"Reset_Handler", 0x41, 8, true}}));

  const CliResult strict = run_cli("--strict --time 10ms " + path);
  EXPECT_EQ(strict.status, 3);
  EXPECT_NE(strict.err.find("NVIC.ISER0"), std::string::npos) << strict.err;
  EXPECT_EQ(strict.err.find("NVIC.ISER0"), strict.err.rfind("NVIC.ISER0")) << "the error shown once: " << strict.err;
  EXPECT_NE(strict.err.find("Reset_Handler+0x2"), std::string::npos) << "the PC of the store" << strict.err;
  // The same with a GDB server that no debugger is attached to.
  const CliResult served = run_cli("--gdb 0 --strict --time 10ms " + path);
  EXPECT_EQ(served.status, 3) << served.err;
  EXPECT_EQ(served.err.find("--itrace"), std::string::npos) << "no fault: " << served.err;
  const CliResult lenient = run_cli("--time 10ms " + path);
  EXPECT_EQ(lenient.status, 0);
  EXPECT_NE(lenient.err.find("guest errors      1"), std::string::npos) << lenient.err;
  EXPECT_EQ(lenient.err.find("\n\n"), std::string::npos) << "no blank line before a note: " << lenient.err;
}

// A note or the summary starts a line of its own only where the UART text
// left one open on the same file: the result line's closing space.
TEST(Cli, NotesStartANewLineOnlyAfterOpenText) {
  const std::string image = std::string(ORLIX_IMAGE_DIR) + "/Tesmar2test.elf";
  const CliResult apart = run_cli("--lines 1 " + image);
  EXPECT_EQ(apart.err.rfind("orlix-sim: 1 result line sent\n", 0), 0u) << apart.err;
  const std::string both = own_file(".txt");
  ASSERT_EQ(std::system((std::string(ORLIX_SIM_PATH) + " --lines 1 " + image + " >" + both + " 2>&1").c_str()), 0);
  const std::string text = slurp(both);
  EXPECT_NE(text.find(" Ch0: 0x0 \norlix-sim: 1 result line sent\n"), std::string::npos) << text;
}

TEST(Cli, UsageErrorsExitTwoWithOneLine) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"", "IMAGE is required"},
      {"--frobnicate x.elf", "--frobnicate"},
      {"--time 5parsecs x.elf", "a number and a unit"},
      {"--time 1e7s x.elf", "shorter than 10000000 s"},
      {"--input 3=ramp:2e7s x.elf", "shorter than 10000000 s"},
      {"--converter 3 x.elf", "2, 4 or 8"},
      {"--lines 0 x.elf", "positive decimal"},
      {"--lines -1 x.elf", "positive decimal"},
      {"--input 9=1 x.elf", "CH 0..7"},
      {"--uart-rx '\\q' x.elf", "character 1"},
      {"a.elf b.elf", "b.elf"},
      {"--timing wall x.elf", "cycles or instructions"},
      {"--ram-fill 0x100 x.elf", "a byte value"},
      {"--ram-fill ones x.elf", "a byte value"},
      {"--semihosting --semihosting-root /nonexistent x.elf", "'/nonexistent' is not a directory"},
      {"--semihosting-root / x.elf", "--semihosting-root: needs --semihosting"},
      {"x.elf -- one two", "program arguments after --: needs --semihosting"},
      {"--until 'Ch(' x.elf", "'Ch(' is no regular expression"},
      {"--itrace-keep middle x.elf", "'middle' is neither first nor last"},
  };
  for (const auto& c : cases) {
    const CliResult r = run_cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST(Cli, HelpListsEveryOptionOfTheTable) {
  const CliResult help = run_cli("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* option : {"--time", "--lines", "--until", "--realtime", "--strict", "--no-loop-skip", "--converter",
                             "--input", "--uart-rx", "--trace", "--vcd", "--timing", "--no-translate",
                             "--ram-fill", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

TEST(Cli, CoreOptionsAreTaken) {
  const std::string image = std::string(ORLIX_IMAGE_DIR) + "/Tesmar2test.elf";
  for (const char* args : {"--timing instructions --ram-fill 0xA5", "--ram-fill zero",
                           "--timing cycles --ram-fill random", "--no-translate"}) {
    const CliResult r = run_cli(std::string(args) + " --lines 1 " + image);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_NE(r.out.find(" Ch0: 0x"), std::string::npos) << args;
  }
}

// Whoever reaches the GDB port controls the board: a server reachable from
// other machines is said so; loopback, the default, is not.
TEST(Cli, GdbServerBeyondLoopbackIsWarnedOf) {
  const std::string image = " --time 1ms " + std::string(ORLIX_IMAGE_DIR) + "/Tesmar2test.elf";
  for (const auto& [where, warned] : {std::pair{"0", false}, std::pair{"127.0.0.2:0", false}, std::pair{"0.0.0.0:0", true}}) {
    const CliResult r = run_cli(std::string("--gdb ") + where + image);
    EXPECT_EQ(r.status, 0) << where << ": " << r.err;
    EXPECT_EQ(r.err.find("warning: the GDB server listens beyond this machine") != std::string::npos, warned)
        << where << ": " << r.err;
  }
  EXPECT_NE(run_cli("--gdb-allow-files" + image).err.find("--gdb-allow-files: needs --gdb"), std::string::npos);
}

// Numbers are decimal even with a leading zero, and an input the converter
// variant does not have is named in a note.
TEST(Cli, DecimalLinesAndAnInputTheConverterLacks) {
  const CliResult r =
      run_cli("--lines 010 --converter 2 --input 7=0x100 " + std::string(ORLIX_IMAGE_DIR) + "/Tesmar2test.elf");
  EXPECT_EQ(r.status, 0) << r.err;
  int lines = 0;
  for (auto at = r.out.find("\r\n Ch"); at != std::string::npos; at = r.out.find("\r\n Ch", at + 1)) ++lines;
  EXPECT_EQ(lines, 10);
  EXPECT_NE(r.err.find("no channel 7"), std::string::npos) << r.err;
}

// --until ends the run once the text has matched each pattern in turn, and
// the summary names them; a run that ends first exits with 5.
TEST(Cli, UntilStopsAtTheTextOrExitsFiveWithoutIt) {
  const std::string image = std::string(ORLIX_IMAGE_DIR) + "/Tesmar2test.elf";
  const std::string until = "--until 'Config Register is 0x[0-9A-F]+ \\r\\n' --until 'Ch1: 0x246' ";
  const CliResult met = run_cli(until + "--time 10s " + image);
  EXPECT_EQ(met.status, 0) << met.err;
  EXPECT_NE(met.err.find("matched --until 'Config Register is 0x[0-9A-F]+ \\r\\n' at 0.0"), std::string::npos) << met.err;
  EXPECT_NE(met.err.find(", then 'Ch1: 0x246' at 0.1"), std::string::npos) << met.err;
  EXPECT_NE(met.out.find("Ch1: 0x246"), std::string::npos);
  EXPECT_LT(met.out.size(), 400u) << "the run ends at the first result line";

  const struct {
    const char* limit;
    const char* says;
  } early[] = {
      {"--time 80ms ", "time limit reached; the UART text never matched --until 'Ch1: 0x246' (it matched 'Config"},
      {"--lines 2 --until NEVER ", "2 result lines sent; the UART text never matched --until 'NEVER' (it matched"},
  };
  for (const auto& c : early) {
    const CliResult r = run_cli(until + c.limit + image);
    EXPECT_EQ(r.status, 5) << c.limit << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.limit << r.err;
  }
}

}  // namespace
}  // namespace orlix::sim
