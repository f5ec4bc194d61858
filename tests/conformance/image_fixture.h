// Fixtures that run the firmware on a freshly reset simulated board.
//
// ImageRun: one image, run to a condition (virtual time, a text on the UART,
// a number of converter frames or result lines), with the bus trace, the UART
// text, the converter's frames, the pin histories and the guest-error record
// at hand. A test chooses what the converter answers (register contents,
// result words) through converter() before or between runs.
//
// Both start from dirty RAM: the board's pseudo-random power-on fill
// (BoardOptions::ram_fill), with every byte that happens to hold already what
// the start-up path must write there changed (dirty_ram()), so that nothing
// passes only because RAM held the right value by chance.
//
// FunctionBench: the test-only image, which keeps every function of every
// module, run to the first instruction of main (initialised data in place, no
// peripheral touched yet); call() then runs one firmware function, found by
// its name in the symbol table, with chosen r0..r3, to its return, and keeps
// its result and the accesses it made.
//
// The images come from the build's images/ and test-images/ folders; the
// environment variables ORLIX_IMAGE_DIR and ORLIX_TEST_IMAGE_DIR point the
// suite at images built elsewhere (a firmware tree with a fault put in by
// hand, say).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/board.h"
#include "observe/coverage_session.h"

namespace conformance {

using orlix::sim::Board;
using orlix::sim::BusAccess;
using orlix::sim::Converter;
using orlix::sim::Cycles;
using orlix::sim::PinEdge;
using orlix::sim::StopReason;
using orlix::sim::Timing;

inline constexpr Cycles kMillisecond = 16'000;
inline constexpr Cycles kSecond = 16'000'000;
// Virtual time the configuration phase needs, with room to spare (its frames
// take a few milliseconds), and the time for the report and `lines` result
// lines (each at most 106 characters of about 1.04 ms). A stalled image
// fails at these limits instead of running on.
inline constexpr Cycles kConfigurationBudget = 50 * kMillisecond;
constexpr Cycles line_budget(std::size_t lines) { return (lines + 2) * 150 * kMillisecond; }

struct ShippedImage {
  const char* name;  // "Tesmar2test"
  int channels;
};
inline constexpr std::array<ShippedImage, 3> kShippedImages = {
    ShippedImage{"Tesmar2test", 2}, ShippedImage{"Tesmar4test", 4}, ShippedImage{"Tesmar8test", 8}};
std::string image_path(const std::string& name);
std::string test_image_path();
inline void PrintTo(const ShippedImage& image, std::ostream* os) { *os << image.name; }
// For INSTANTIATE_TEST_SUITE_P: "Tesmar2test".
std::string image_param_name(const ::testing::TestParamInfo<ShippedImage>& info);

// A run ended because its stop condition became true / the PC reached the
// address asked for; otherwise the failure says how it ended.
::testing::AssertionResult stopped_by_condition(const StopReason& r);
::testing::AssertionResult reached(const StopReason& r);

// Address (Thumb bit clear) of the function or object `name`: an exact symbol
// name first, else the C++ function whose demangled name reads `name(...)`.
// Fails the test (and returns 0) when the image has no such symbol.
std::uint32_t symbol_address(const Board& board, const std::string& name);
std::uint32_t symbol_size(const Board& board, const std::string& name);

// Number of CR LF pairs in the configuration report: a result line starts at
// every CR LF after these.
inline constexpr int kReportLineBreaks = 3;

// Changes every byte of RAM that holds what the start-up path must write
// there (zero in a zero-initialised section, the initial value in .data) to
// its complement; the rest of the power-on fill stays.
void dirty_ram(Board& board);

// RAM as the start-up path must hand it to main, checked against the image's
// sections: every loaded RAM section (.data) holds its load image, every
// zero-initialised one (.bss, the heap, the stack) is zero, and RAM outside
// the sections still holds what it held in `before` (all of RAM before the
// start-up path ran). A failure names the object at each wrong byte.
::testing::AssertionResult ram_as_start_up_leaves_it(const Board& board, const std::vector<std::uint8_t>& before);

// With ORLIX_CONFORMANCE_COVERAGE=FILE in the environment, every board the
// suite opens counts the lines its core executes (our core only), and FILE
// gets one lcov tracefile for all runs when the suite ends.
struct OpenBoard {
  std::unique_ptr<Board> board;
  std::string error;
  std::unique_ptr<orlix::sim::CoverageSession::Recording> coverage;  // dropped before the board
};
OpenBoard open_board(const std::string& path, bool loop_skip = true, bool trace = true,
                     Timing timing = Timing::Cycles);

class ImageRun {
 public:
  // `trace` off keeps long runs lean: no bus trace is recorded.
  explicit ImageRun(const std::string& path, bool loop_skip = true, bool trace = true,
                    Timing timing = Timing::Cycles);

  Board& board() { return *board_; }
  Converter& converter() { return board_->converter(); }
  // All of RAM as it was before the first instruction.
  const std::vector<std::uint8_t>& power_on_ram() const { return power_on_ram_; }

  StopReason run_for(Cycles duration);
  StopReason run_to_main();
  StopReason run_until(const std::function<bool()>& stop, Cycles limit) { return board_->run_until(stop, limit); }
  // Runs until the UART text contains `text` (after its last character left
  // the wire).
  StopReason run_until_text(const std::string& text, Cycles limit);
  // Runs until the converter has seen `n` frames with clocks in them.
  StopReason run_until_frames(std::size_t n, Cycles limit);
  // Runs until `n` result lines are complete (the next line has begun).
  StopReason run_until_lines(std::size_t n, Cycles limit);

  const std::string& uart_text() const { return board_->uart_text(); }
  // The configuration report (the text before the first result line) and the
  // complete result lines, each with its leading CR LF.
  std::string report() const;
  std::vector<std::string> result_lines() const;

  // Frames with clocks in them (a chip-select glitch with no clock is left out).
  std::vector<Converter::Frame> frames() const;
  // Edges of one pin.
  std::vector<PinEdge> pin_edges(int port, int pin) const;
  const std::vector<BusAccess>& trace() const { return board_->trace(); }
  // "" when the guest-error record is empty, else its entries, one a line.
  std::string guest_errors() const;

 private:
  std::unique_ptr<Board> board_;
  std::unique_ptr<orlix::sim::CoverageSession::Recording> coverage_;
  std::vector<std::uint8_t> power_on_ram_;
};

class FunctionBench {
 public:
  explicit FunctionBench(Timing timing = Timing::Cycles);

  Board& board() { return *board_; }
  // Runs the board bring-up (OrlixInitialize) and forgets its traffic: the
  // SPI link and the converter lines are then ready for the driver.
  void bring_up();
  struct Call {
    StopReason reason;
    std::uint32_t r0;
    Cycles cycles;
    std::vector<BusAccess> accesses;
    bool returned() const { return reason.kind == StopReason::Kind::Reached; }
  };
  Call call(const std::string& function, std::array<std::uint32_t, 4> args = {},
            Cycles limit = 20 * kMillisecond);
  std::uint32_t address(const std::string& name) const { return symbol_address(*board_, name); }
  std::string guest_errors() const;

 private:
  std::unique_ptr<Board> board_;
  std::unique_ptr<orlix::sim::CoverageSession::Recording> coverage_;
};

}  // namespace conformance
