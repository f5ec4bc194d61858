#include "cli/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include "cli/until.h"
#include "host/output_file.h"

namespace orlix::sim::cli {
namespace {

constexpr const char* kVersion = "orlix-sim 1.0";

constexpr const char* kFooter = R"(A result line is a line of UART text that starts "\r\n Ch"; it is complete once
its eighth field and the closing space have been sent.

Exit status: 0 normal stop (also Ctrl-C); 1 the core halted in a fault or
default handler, or locked up; 2 bad usage or a bad image; 3 a guest error
under --strict, or a semihosting call orlix-sim does not support; 4 standard
output, the trace or the waveform could not be written (a closed standard
output, as in "| head", stops the run with 0); 5 the run ended (--time,
--lines, Ctrl-C, ...) before the UART text matched every --until. With
--semihosting, the program's own exit status when it exits.)";

constexpr std::size_t kHelpWidth = 80, kNameWidth = 26;

// Help text from the option table, each description wrapped to the width of
// a terminal beside the option names.
class WrappingFormatter final : public CLI::Formatter {
 public:
  WrappingFormatter() { column_width(kNameWidth); }
  std::string make_option_desc(const CLI::Option* opt) const override {
    std::string out, line;
    std::istringstream words(CLI::Formatter::make_option_desc(opt));
    for (std::string w; words >> w;) {
      if (!line.empty() && line.size() + 1 + w.size() > kHelpWidth - kNameWidth) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + w;
    }
    return out + line;
  }
};

// Checks an option's text and stores what it means; returns an empty string
// when the value is taken, else one line saying what is wrong with it.
using Parse = std::function<std::string(const std::string&)>;

// An option with one value per occurrence; a later occurrence replaces an
// earlier one unless the option is repeatable (each value then counts).
CLI::Option* value_option(CLI::App& app, const std::string& name, const std::string& value_name,
                          const std::string& help, Parse parse, bool repeatable = false) {
  CLI::Option* o = app.add_option(name, help)->type_name(value_name)->expected(1)->allow_extra_args(false);
  o->multi_option_policy(repeatable ? CLI::MultiOptionPolicy::TakeAll : CLI::MultiOptionPolicy::TakeLast);
  o->each([parse = std::move(parse)](const std::string& text) {
    const std::string why = parse(text);
    if (!why.empty()) throw CLI::ValidationError(why);
  });
  return o;
}

// The option table. An option belongs to one group; a new option is one
// entry here and, where it needs one, a field of RunSettings.
void add_options(CLI::App& app, RunSettings& s) {
  app.add_option("IMAGE", s.image, "firmware image: ELF, Intel HEX or raw binary (.bin)")->required()->type_name("");

  const std::string run = "Run";
  value_option(app, "--time", "DURATION", "stop after this much virtual time: 2s, 500ms, 10us, 250ns",
               [&s](const std::string& v) {
                 std::string why;
                 s.time_limit = parse_duration(v, &why);
                 return why;
               })
      ->group(run);
  value_option(app, "--lines", "N", "stop after N result lines (see below)",
               [&s](const std::string& v) -> std::string {
                 const auto n = parse_unsigned(v);
                 if (!n || *n == 0) return "'" + v + "' is no positive decimal number";
                 s.lines = *n;
                 return {};
               })
      ->group(run);
  value_option(app, "--until", "REGEX",
               "stop once the UART text matches REGEX (ECMAScript syntax; line ends are \\r\\n, a match spans at "
               "most 512 characters); repeatable: each looked for after the one before matched; exit status 5 if "
               "the run ends before",
               [&s](const std::string& v) {
                 std::string why;
                 if (UntilMatcher::compile(v, &why)) s.until.push_back(v);
                 return why;
               },
               true)
      ->group(run);
  app.add_flag("--realtime", s.realtime, "pace the run to the wall clock")->group(run);
  app.add_flag("--strict", s.board.strict, "the first guest error ends the run (exit status 3)")->group(run);
  app.add_flag_callback("--no-loop-skip", [&s] { s.board.loop_skip = false; },
                        "execute polling loops instead of jumping over them")
      ->group(run);

  const std::string core = "Core";
  value_option(app, "--timing", "cycles|instructions",
               "what an instruction costs: the Cortex-M3's cycle counts (default), or one cycle each",
               [&s](const std::string& v) -> std::string {
                 if (v == "cycles") {
                   s.board.timing = Timing::Cycles;
                 } else if (v == "instructions") {
                   s.board.timing = Timing::Instructions;
                 } else {
                   return "'" + v + "' is no timing: cycles or instructions";
                 }
                 return {};
               })
      ->group(core);
  app.add_flag_callback("--no-translate", [&s] { s.board.translate = false; },
                        "our core interprets every instruction instead of running translated blocks "
                        "(the same results, slower)")
      ->group(core);
  value_option(app, "--ram-fill", "zero|random|0xNN",
               "RAM at power-on: zeros, a fixed pseudo-random pattern (default, the same every run), or "
               "one byte value everywhere",
               [&s](const std::string& v) -> std::string {
                 if (v == "zero") {
                   s.board.ram_fill = {RamFill::Kind::Zero};
                 } else if (v == "random") {
                   s.board.ram_fill = {RamFill::Kind::Random};
                 } else if (const auto n = parse_unsigned(v); n && *n <= 0xFF) {
                   s.board.ram_fill = {RamFill::Kind::Byte, static_cast<std::uint8_t>(*n)};
                 } else {
                   return "'" + v + "' is no RAM fill: zero, random or a byte value such as 0xA5";
                 }
                 return {};
               })
      ->group(core);

  const std::string board = "Board";
  value_option(app, "--converter", "2|4|8", "converter variant (default: the one the image is built for)",
               [&s](const std::string& v) -> std::string {
                 if (v != "2" && v != "4" && v != "8") return "'" + v + "' is no converter variant: 2, 4 or 8";
                 s.board.converter_channels = v[0] - '0';
                 return {};
               })
      ->group(board);
  value_option(app, "--load-address", "ADDR", "where a raw binary image (.bin) goes in flash (default: its start, 0)",
               [&s](const std::string& v) -> std::string {
                 const auto n = parse_unsigned(v);
                 if (!n || *n > 0xFFFFFFFFu) return "'" + v + "' is no address: a 32-bit number such as 0x4000";
                 s.board.load_address = static_cast<std::uint32_t>(*n);
                 return {};
               })
      ->group(board);
  value_option(app, "--input", "CH=FORM",
               "converter input CH (0..7): a 13-bit code (3=0x1234), a full-scale sine (3=sine:2Hz) or a "
               "saw-tooth from 0 to 0x1FFF (3=ramp:500ms); repeatable",
               [&s](const std::string& v) {
                 std::string why;
                 if (auto input = parse_input(v, &why)) s.inputs.push_back(std::move(*input));
                 return why;
               },
               true)
      ->group(board);
  value_option(app, "--uart-rx", "TEXT",
               "bytes arriving on the UART's receive line, one 9600-baud character time apart from the start; "
               "escapes \\r \\n \\\\ \\xHH, line errors \\{overrun} \\{parity} \\{framing} \\{break}; repeatable",
               [&s](const std::string& v) {
                 std::string why;
                 if (auto events = parse_uart_rx(v, &why)) s.uart_rx.insert(s.uart_rx.end(), events->begin(), events->end());
                 return why;
               },
               true)
      ->group(board);

  const std::string output = "Output";
  value_option(app, "--trace", "FILE", "every peripheral access as CSV: time_ns,pc,op,width,address,register,value",
               [&s](const std::string& v) -> std::string {
                 if (v.empty()) return "needs a file name";
                 s.board.trace_csv = v;
                 return {};
               })
      ->group(output);
  value_option(app, "--vcd", "FILE", "waveform of convst, cs, sclk, mosi, miso, uart_tx",
               [&s](const std::string& v) -> std::string {
                 if (v.empty()) return "needs a file name";
                 s.board.vcd = v;
                 return {};
               })
      ->group(output);

  const std::string debug = "Debug";
  value_option(app, "--gdb", "[HOST:]PORT",
               "GDB server for gdb-multiarch and IDEs (target remote :PORT), on 127.0.0.1 unless a host is given",
               [&s](const std::string& v) -> std::string {
                 s.gdb = parse_listen_address(v);
                 return s.gdb ? std::string() : "'" + v + "' is no [HOST:]PORT";
               })
      ->group(debug);
  app.add_flag("--gdb-wait", s.gdb_wait, "hold the core at the reset vector until a debugger connects and continues it")
      ->group(debug);
  app.add_flag("--gdb-allow-files", s.gdb_allow_files,
               "let the debugger's monitor commands write host files (monitor trace FILE), checked as the "
               "command line's outputs are; without it a client writes none")
      ->group(debug);
  app.add_flag("--gdb-unlimited-points", s.gdb_unlimited_points,
               "as many breakpoints and watchpoints as the debugger asks for, not the Cortex-M3's 6 and 4 "
               "comparators")
      ->group(debug);
  value_option(app, "--uart", "stdio|pty[:LINK][,wait]|tcp:[HOST:]PORT[,wait]|file:PATH|none",
               "where the UART's other end is (default stdio: its text on standard output); pty and tcp carry "
               "both directions and run the board at wall-clock speed; LINK: a symbolic link to the pty; ,wait: "
               "hold the board until a terminal or client comes",
               [&s](const std::string& v) -> std::string {
                 const auto e = parse_uart_endpoint(v);
                 if (!e) return "'" + v + "' is none of stdio, pty[:LINK][,wait], tcp:[HOST:]PORT[,wait], file:PATH, none";
                 s.uart = *e;
                 return {};
               })
      ->group(debug);
  app.add_flag("--semihosting", s.semihosting,
               "BKPT 0xAB is an ARM semihosting call: console output on standard output and error, console "
               "input from standard input, the program's exit status as orlix-sim's, its arguments after IMAGE --")
      ->group(debug);
  value_option(app, "--semihosting-root", "DIR",
               "semihosting programs may open, create, rename and remove host files beneath DIR, and nowhere "
               "else (without it: no host files)",
               [&s](const std::string& v) -> std::string {
                 if (v.empty()) return "needs a directory";
                 std::error_code error;
                 if (!std::filesystem::is_directory(v, error)) return "'" + v + "' is not a directory";
                 s.semihosting_root = v;
                 return {};
               })
      ->group(debug);

  const std::string observability = "Observability";
  const auto file_option = [&](const char* name, const char* help, std::string& into) {
    value_option(app, name, "FILE", help,
                 [&into](const std::string& v) -> std::string {
                   if (v.empty()) return "needs a file name";
                   into = v;
                   return {};
                 })
        ->group(observability);
  };
  file_option("--coverage", "line, function and branch coverage of the image's sources as an lcov tracefile "
              "(genhtml FILE renders it)", s.recorders.coverage);
  file_option("--profile", "cycles per call stack in the collapsed-stack format of flame graphs and speedscope; "
              "the top functions go to standard error", s.recorders.profile);
  file_option("--itrace", "every instruction: cycle, address, encoding, disassembly, registers changed",
              s.recorders.itrace);
  value_option(app, "--itrace-limit", "N", "instructions the --itrace file holds at most (default 1000000)",
               [&s](const std::string& v) -> std::string {
                 const auto n = parse_unsigned(v);
                 if (!n || *n == 0) return "'" + v + "' is no positive decimal number";
                 s.recorders.itrace_limit = *n;
                 return {};
               })
      ->group(observability);
  value_option(app, "--itrace-keep", "first|last",
               "which instructions the --itrace file keeps when there are more: the first (default) or the last, "
               "written at the end",
               [&s](const std::string& v) -> std::string {
                 if (v != "first" && v != "last") return "'" + v + "' is neither first nor last";
                 s.recorders.itrace_keep = v == "first" ? InstructionTrace::Keep::First : InstructionTrace::Keep::Last;
                 return {};
               })
      ->group(observability);
}

// True when standard output is the file at `path` (orlix-sim IMAGE >>IMAGE).
// (A terminal or /dev/null does not count: what two writers send there is
// neither lost nor garbled in a file.)
bool stdout_is(const std::string& path) {
  struct stat out {}, file {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && !S_ISCHR(out.st_mode) && ::stat(path.c_str(), &file) == 0 &&
         out.st_dev == file.st_dev && out.st_ino == file.st_ino;
}

}  // namespace

std::string clashing_output(const RunSettings& s, const std::string& later) {
  static const std::string kNoFile;
  const bool uart_on_stdout = s.uart.kind == UartEndpoint::Kind::Stdio;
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
    // Standard output carries the UART text: a file that is standard output
    // too (> FILE, /dev/stdout) would mix the two or overwrite the text.
    if (uart_on_stdout && stdout_is(file)) {
      return std::string(option) + " " + file + " is standard output, which carries the UART text: refused (--uart none or --uart file:PATH frees it)";
    }
    for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
      if (!outputs[j].second.empty() && same_file(file, outputs[j].second)) {
        return std::string(option) + " and " + outputs[j].first + " would write one file, " + file;
      }
    }
  }
  return {};
}

std::variant<RunSettings, int> parse_command_line(int argc, const char* const* argv) {
  RunSettings s;
  s.board.stop_on_reset = false;
  // The run reports as it goes and reads no history back, but for a
  // debugger's `monitor uart` (set once the options are parsed).
  s.board.history = 0;
  CLI::App app{"Runs a firmware image on the simulated board. The UART's text goes to standard output\n"
               "as each character leaves the wire; notes, guest errors and a summary go to standard error.\n",
               "orlix-sim"};
  app.set_version_flag("--version", kVersion);
  app.footer(kFooter);
  app.formatter(std::make_shared<WrappingFormatter>());
  add_options(app, s);
  // After "--": the semihosting program's own arguments.
  int ours = argc;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      ours = i;
      s.program_args.assign(argv + i + 1, argv + argc);
      break;
    }
  }
  try {
    app.parse(ours, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "orlix-sim: %s (try --help)\n", e.what());
    return kExitUsage;
  }
  for (const auto& [flag, set] : {std::pair{"--gdb-wait", s.gdb_wait}, std::pair{"--gdb-allow-files", s.gdb_allow_files},
                                   std::pair{"--gdb-unlimited-points", s.gdb_unlimited_points}}) {
    if (set && !s.gdb) {
      std::fprintf(stderr, "orlix-sim: %s: needs --gdb (try --help)\n", flag);
      return kExitUsage;
    }
  }
  if (s.gdb) s.board.history = kDebuggerHistory;
  if ((!s.semihosting_root.empty() || ours < argc) && !s.semihosting) {
    std::fprintf(stderr, "orlix-sim: %s: needs --semihosting (try --help)\n",
                 s.semihosting_root.empty() ? "program arguments after --" : "--semihosting-root");
    return kExitUsage;
  }
  if (const std::string clash = clashing_output(s); !clash.empty()) {
    std::fprintf(stderr, "orlix-sim: %s\n", clash.c_str());
    return kExitUsage;
  }
  if (stdout_is(s.image)) {
    std::fprintf(stderr, "orlix-sim: standard output goes to the image %s: refused, so as not to overwrite it\n",
                 s.image.c_str());
    return kExitUsage;
  }
  return s;
}

}  // namespace orlix::sim::cli
