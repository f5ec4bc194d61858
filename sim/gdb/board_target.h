// The DebugTarget of the simulated board: registers, memory and run control
// through Board, with the command line's run limits (--time, --lines) and a
// program's own exit (semihosting) reported as the program's end.
//
// Back ends: on the unicorn core, breakpoints are code hooks, steps a hook on
// every instruction, RAM watchpoints memory hooks; stops inside a translated
// block charge the instructions that ran (see cpu.h for the one difference
// this makes to when events fire).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "board/board.h"
#include "gdb/target.h"
#include "gdb/target_xml.h"

namespace orlix::sim::gdb {

inline constexpr std::uint32_t kFlashBlock = 512;  // the erase unit GDB's load works in

struct RunLimits {
  Cycles end = ~Cycles{0};         // virtual time at which the program ends
  std::function<bool()> done;      // the program is finished (--lines reached)
  std::function<std::optional<int>()> exit_status;  // the program's own exit, once it made one
};

class BoardTarget final : public DebugTarget {
 public:
  BoardTarget(Board& board, RunLimits limits) : board_(board), limits_(std::move(limits)) {}

  static MemoryLayout layout() { return {kFlash.base, kFlash.size, kFlashBlock, kRam.base, kRam.size}; }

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
  StopEvent step() override;
  StopEvent resume(Cycles budget) override;
  void request_stop() override { board_.request_stop(); }
  void reset() override;
  Cycles now() const override { return board_.clock().now(); }
  std::string uart_text() const override { return board_.uart_text(); }
  std::string set_trace_file(const std::string& path) override;

 private:
  StopEvent translate(const StopReason& r);
  bool erased(std::uint32_t address, std::size_t length) const;

  Board& board_;
  RunLimits limits_;
  std::set<std::uint32_t> breakpoints_;
  std::vector<WatchRange> watches_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> erased_;  // blocks erased since the last flash_done
};

}  // namespace orlix::sim::gdb
