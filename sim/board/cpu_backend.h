// The Cortex-M3 core as the board sees it, whichever engine executes the
// instructions: run for a time or to an address, stop on request, registers
// by their architectural names, the host memory behind flash and RAM, the
// exception being handled and the counters of the run.
//
// A back end owns the host arrays behind flash and RAM and executes from
// them; it makes every other access through the board's Bus, and takes
// exceptions from the interrupt controller (Nvic) at instruction boundaries.
// Time is the VirtualClock's: the back end advances it as it executes and
// fires the models' events that fall due, so that every model sees its
// events at the cycle they are scheduled for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arm/core.h"
#include "arm/debug_hooks.h"
#include "board/run_observer.h"
#include "arm/stop_reason.h"
#include "board/elf_image.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

// Registers by architectural name. r13 is the stack pointer in use (MSP or
// PSP, as CONTROL.SPSEL and the mode select); kMsp and kPsp name the banked
// copies. kXpsr is the combined APSR, IPSR and EPSR.
namespace core_reg {
inline constexpr int kR0 = 0, kR12 = 12, kSp = 13, kLr = 14, kPc = 15, kXpsr = 16, kMsp = 17, kPsp = 18,
                     kPrimask = 19, kBasepri = 20, kFaultmask = 21, kControl = 22, kCount = 23;
}

// The stop condition of a run: the caller's function, which it keeps alive
// while the run lasts, and the flag that holds what its last call returned.
struct RunPoll {
  const std::function<bool()>* condition = nullptr;
  bool* met = nullptr;
  explicit operator bool() const { return condition != nullptr; }
  bool operator()() const { return *met = (*condition)(); }
};

class CpuBackend {
 public:
  virtual ~CpuBackend() = default;
  CpuBackend() = default;
  CpuBackend(const CpuBackend&) = delete;
  CpuBackend& operator=(const CpuBackend&) = delete;

  // Host memory behind flash and RAM. After changing flash (or code in RAM),
  // call flush_code().
  virtual std::uint8_t* flash_memory() = 0;
  virtual std::uint8_t* ram_memory() = 0;
  // A pointer to `len` bytes of flash or RAM at `addr`, or null.
  virtual std::uint8_t* host(std::uint32_t addr, std::uint32_t len) = 0;
  // Forget translated or decoded code: all of it, or that of `len` bytes at
  // `addr` (a write into flash or RAM from outside the program).
  virtual void flush_code() = 0;
  virtual void flush_code(std::uint32_t addr, std::uint32_t len) = 0;

  // Core registers as after reset: SP and PC from the vector table at 0,
  // thread mode on the main stack, privileged, nothing active or masked.
  virtual void reset_core() = 0;

  // Runs until the clock reaches `limit`, the PC reaches `until`, a stop is
  // asked for, or the core halts or locks up.
  virtual StopReason run(Cycles limit, std::optional<std::uint32_t> until = std::nullopt) = 0;
  // Stops soon (at the next instruction or block boundary, Kind::Interrupted);
  // safe from signal handlers and from model callbacks.
  void stop_soon() { stop_requested_.store(true, std::memory_order_relaxed); }
  // Called after model events fired or a peripheral was accessed; true stops
  // the run (Kind::Interrupted).
  virtual void set_poll(RunPoll poll) = 0;
  virtual void set_loop_skip(bool on) = 0;
  // Our core's block translation (an engine without it ignores this).
  virtual void set_translation(bool) {}
  virtual void set_timing(Timing timing) = 0;

  // Registers by core_reg number. Writing kPc branches there (bit 0 ignored:
  // the core stays in Thumb state); writing kSp writes the stack pointer in use.
  virtual std::uint32_t reg(int n) const = 0;
  virtual void set_reg(int n, std::uint32_t value) = 0;
  // The address of the next instruction to execute (bit 0 clear).
  std::uint32_t pc() const { return reg(core_reg::kPc); }
  void set_pc(std::uint32_t pc) { set_reg(core_reg::kPc, pc); }

  // The PC of the instruction making the bus access to `access_address` now in
  // progress (for traces and guest errors); outside an access, the PC.
  virtual std::uint32_t precise_pc(std::uint32_t access_address) = 0;
  // An access reached no peripheral: a bus fault (imprecise) is taken soon after.
  virtual void raise_imprecise_bus_fault(std::uint32_t address) = 0;
  // Number of the exception being handled, 0 in thread mode.
  virtual int current_exception() const = 0;

  // Reports every retired instruction and exception to `o` (null: none).
  virtual void set_run_observer(RunObserver* o) = 0;

  // Debugger support. Breakpoints (by address, the code unchanged) and
  // watchpoints replace the whole set each time; watchpoints outside RAM are
  // the bus's, which reports their accesses through watch_hit().
  virtual void set_breakpoints(const std::vector<std::uint32_t>& addresses) = 0;
  virtual void set_ram_watchpoints(const std::vector<WatchRange>& ranges) = 0;
  virtual void watch_hit(std::uint32_t address, bool write) = 0;
  // One instruction, or the entry into an exception taken before it.
  virtual StopReason step(Cycles limit) = 0;
  // What BKPT #imm at `pc` does; without a handler, BkptAction::Stop.
  virtual void set_bkpt_handler(std::function<BkptAction(std::uint8_t imm, std::uint32_t pc)> h) = 0;

  // Counters since construction. instructions() counts the passes of
  // polling loops that the loop skip jumped over as retired;
  // skipped_instructions() is how many of them were not executed.
  virtual std::uint64_t instructions() const = 0;
  virtual std::uint64_t skipped_instructions() const = 0;
  virtual Cycles skipped_cycles() const = 0;  // jumped over by the loop skip (and asleep)
  virtual std::uint64_t exceptions_taken() const = 0;
  virtual std::uint64_t interrupts_taken() const = 0;  // device interrupts among them

 protected:
  // True once after stop_soon().
  bool take_stop_request() {
    return stop_requested_.load(std::memory_order_relaxed) && stop_requested_.exchange(false);
  }

 private:
  std::atomic<bool> stop_requested_{false};
};

}  // namespace orlix::sim
