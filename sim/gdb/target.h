// What the GDB server needs from a simulated core and its board: registers,
// memory without side effects, flash programming, breakpoints, watchpoints,
// run, step and stop, and the board-level services the monitor commands
// offer. BoardTarget (board_target.h) implements it on the Board; the
// protocol layer (session.h) knows nothing else of the simulator.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "arm/debug_hooks.h"
#include "arm/stop_reason.h"
#include "clock/virtual_clock.h"

namespace orlix::sim::gdb {

// Register numbers as the target description lists them.
namespace reg {
inline constexpr int kSp = 13, kLr = 14, kPc = 15, kXpsr = 16, kMsp = 17, kPsp = 18, kPrimask = 19,
                     kBasepri = 20, kFaultmask = 21, kControl = 22;
inline constexpr int kCount = 23;
}  // namespace reg

// How the debugger takes a stop (StopReason): after these the target runs on
// (its run slice ended, or the board reset and goes on);
constexpr bool runs_on(StopReason::Kind k) { return k == StopReason::Kind::TimeLimit || k == StopReason::Kind::Reset; }
// after these the program cannot go on: GDB sees a SIGSEGV.
constexpr bool faulted(StopReason::Kind k) {
  using K = StopReason::Kind;
  return k == K::Halted || k == K::Lockup || k == K::Fault || k == K::GuestError || k == K::OutputError;
}

class DebugTarget {
 public:
  virtual ~DebugTarget() = default;

  virtual std::uint32_t read_register(int n) = 0;
  virtual void write_register(int n, std::uint32_t value) = 0;

  // Reads without side effects: no peripheral model changes, no trace
  // record, no guest error. False if any byte is mapped to nothing.
  virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
  // RAM and flash are written directly; peripheral registers through their
  // models, as a store of the core would.
  virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;

  // Flash programming for GDB's `load`: erase whole blocks, write erased
  // flash, then done (after which the code caches are flushed).
  virtual std::uint32_t flash_block_size() const = 0;
  virtual bool flash_erase(std::uint32_t address, std::uint32_t length) = 0;
  virtual bool flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
  virtual void flash_done() = 0;

  // Breakpoints stop before the instruction at `address` executes; the image
  // is not changed. Watchpoints stop after the access that touched
  // [address, address + length). False: the target cannot set it.
  virtual bool set_breakpoint(std::uint32_t address, bool on) = 0;
  virtual bool set_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind, bool on) = 0;
  // Forgets every breakpoint and watchpoint: the debugger that set them has
  // detached or gone, and the board must not stop at them later.
  virtual void clear_points() = 0;

  // One instruction (an exception entry taken before it ends the step at the
  // handler's first instruction).
  virtual StopReason step() = 0;
  // Runs for at most `budget` cycles of virtual time, or until a stop; Exited
  // when the program ended (a run limit, or its own exit).
  virtual StopReason resume(Cycles budget) = 0;
  // Asks a resume() in progress to return Interrupted (signal-safe).
  virtual void request_stop() = 0;

  // Monitor services.
  virtual void reset() = 0;  // the core at the reset vector, the models at their reset values
  virtual Cycles now() const = 0;
  virtual std::string uart_text() const = 0;
  // Turns the program's semihosting calls (BKPT 0xAB) on or off, as a
  // probe's `arm semihosting enable|disable` does; the line to show.
  virtual std::string set_semihosting(bool on) = 0;
  // Streams the bus trace to `path` as CSV; an empty path stops it. Returns
  // an error message (a refusal among them: a client may write host files
  // only where the user allowed it), or empty on success.
  virtual std::string set_trace_file(const std::string& path) = 0;
};

}  // namespace orlix::sim::gdb
