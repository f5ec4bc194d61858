// The DebugTarget of the simulated board: registers, memory and run control
// through Board, with the command line's run limits (--time, --lines) and a
// program's own exit (semihosting) reported as the program's end.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "board/board.h"
#include "scs/dwt.h"
#include "gdb/target.h"
#include "gdb/target_xml.h"

namespace orlix::sim::gdb {

inline constexpr std::uint32_t kFlashBlock = 512;  // the erase unit GDB's load works in

struct RunLimits {
  Cycles end = ~Cycles{0};         // virtual time at which the program ends
  std::function<bool()> done;      // the program is finished (--lines reached)
  std::function<std::optional<int>()> exit_status;  // the program's own exit, once it made one
  // The debugger starts the program again (reset, run, kill in extended
  // mode): called before the board is reset, so it sees what the run did.
  std::function<void()> restart;
  // The debugger turns semihosting on or off; the line to show. Unset: the
  // run has no semihosting to offer.
  std::function<std::string(bool on)> semihosting;
};

// The comparators a debugger has on a Cortex-M3: the FPB's six instruction
// comparators (breakpoints; the FPB itself is not modelled: breakpoints never
// change the image) and the DWT's watchpoint comparators (its NUMCOMP), so
// that a debugging session that works here also works on a probe.
inline constexpr std::size_t kBreakpointComparators = 6;
inline constexpr std::size_t kWatchpointComparators = Dwt::kNumComp >> 28;

// What a client of the GDB server may do beyond debugging the board. Anyone
// who can reach the port is a client, so by default it writes no host file.
struct ClientRights {
  // Checks a host file that a monitor command would write, as the command
  // line checks its own outputs: empty when it may be written, else one line
  // saying why not. Unset: monitor commands write no host files.
  std::function<std::string(const std::string& path)> output_file;
  // Breakpoints and watchpoints at once; 0 lifts the limit.
  std::size_t breakpoints = kBreakpointComparators;
  std::size_t watchpoints = kWatchpointComparators;
};

class BoardTarget final : public DebugTarget {
 public:
  BoardTarget(Board& board, RunLimits limits, ClientRights rights = {})
      : board_(board), limits_(std::move(limits)), rights_(std::move(rights)) {}

  static MemoryLayout layout() { return {kFlash.base, kFlash.size, kFlashBlock, kRam.base, kRam.size}; }
  // Where to say what the user should know about a debugger's request (a
  // load of other code, which keeps the board's converter variant).
  void set_note(std::function<void(const std::string&)> note) { note_ = std::move(note); }

  std::uint32_t read_register(int n) override;
  void write_register(int n, std::uint32_t value) override;
  bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
  bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  std::uint32_t flash_block_size() const override { return kFlashBlock; }
  bool flash_erase(std::uint32_t address, std::uint32_t length) override;
  bool flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
  void flash_done() override;
  bool set_breakpoint(std::uint32_t address, bool on) override;
  bool set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on) override;
  void clear_points() override;
  StopReason step() override;
  StopReason resume(Cycles budget) override;
  void request_stop() override { board_.request_stop(); }
  void reset() override;
  Cycles now() const override { return board_.clock().now(); }
  std::string uart_text() const override { return board_.uart_text(); }
  std::string set_trace_file(const std::string& path) override;
  std::string set_semihosting(bool on) override {
    return limits_.semihosting ? limits_.semihosting(on) : "this run offers no semihosting";
  }

 private:
  StopReason for_debugger(StopReason r);
  bool erased(std::uint32_t address, std::size_t length) const;

  Board& board_;
  RunLimits limits_;
  ClientRights rights_;
  std::set<std::uint32_t> breakpoints_;
  std::vector<WatchRange> watches_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> erased_;  // blocks erased since the last flash_done
  std::function<void(const std::string&)> note_;
};

}  // namespace orlix::sim::gdb
