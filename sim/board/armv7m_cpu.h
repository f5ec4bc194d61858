// The Cortex-M3 as the board sees it: the ARMv7-M core (core.h) with the
// exception model (exceptions.h) on the interrupt controller (Nvic), run for
// a time or to an address, stopped on request, its registers by their
// architectural names, the host memory behind flash and RAM, the counters of
// the run. It owns the host arrays behind flash and RAM, which the core
// accesses directly, and makes every other access through the board's Bus
// (the peripherals, the system control space, the bit-band aliases).
//
// Time: the core counts cycles; the VirtualClock follows it. Before every bus
// access the clock is brought to the core's count, so the models see the
// access at its instruction's time; events fire between instructions when
// the count reaches them; the core asks at least every kPollCycles for stop
// requests.
//
// Bus errors: a load from a 1 KiB page that no window covers is refused at
// once (a precise BusFault with BFAR); a store there completes, as through
// the write buffer, and is an imprecise BusFault; an access in a page that a
// window covers but no window answers is a guest error and an imprecise
// BusFault, as the Bus reports it.
// An unprivileged access to the system control space is refused (precise)
// unless the interrupt controller allows it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "arm/core.h"
#include "arm/core_state.h"
#include "arm/debug_hooks.h"
#include "arm/exceptions.h"
#include "arm/memory_port.h"
#include "arm/stop_reason.h"
#include "board/elf_image.h"
#include "board/run_observer.h"
#include "bus/bus.h"
#include "clock/virtual_clock.h"
#include "scs/nvic.h"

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

}  // namespace orlix::sim

namespace orlix::sim::arm {

class Armv7mCpu final : private MemoryPort, private TimePort {
 public:
  Armv7mCpu(VirtualClock& clock, Nvic& nvic, Bus& bus, MemoryRegion flash, MemoryRegion ram);
  Armv7mCpu(const Armv7mCpu&) = delete;
  Armv7mCpu& operator=(const Armv7mCpu&) = delete;

  // Host memory behind flash and RAM. After changing flash (or code in RAM),
  // call flush_code().
  std::uint8_t* flash_memory() { return flash_mem_.data(); }
  std::uint8_t* ram_memory() { return ram_mem_.data(); }
  // A pointer to `len` bytes of flash or RAM at `addr`, or null.
  std::uint8_t* host(std::uint32_t addr, std::uint32_t len);
  // Forget translated or decoded code: all of it, or that of `len` bytes at
  // `addr` (a write into flash or RAM from outside the program).
  void flush_code() { core_.invalidate_all_code(); }
  void flush_code(std::uint32_t addr, std::uint32_t len) { core_.invalidate_code(addr, len); }

  // Core registers as after reset: SP and PC from the vector table at 0,
  // thread mode on the main stack, privileged, nothing active or masked.
  void reset_core();

  // Runs until the clock reaches `limit`, the PC reaches `until`, a stop is
  // asked for, or the core halts or locks up.
  StopReason run(Cycles limit, std::optional<std::uint32_t> until = std::nullopt);
  // Stops soon (at the next instruction or block boundary, Kind::Interrupted);
  // safe from signal handlers and from model callbacks.
  void stop_soon() { stop_requested_.store(true, std::memory_order_relaxed); }
  // Called after model events fired or a peripheral was accessed; true stops
  // the run (Kind::Interrupted).
  void set_poll(RunPoll poll) { poll_ = poll; }
  void set_loop_skip(bool on) { core_.set_loop_skip(on); }
  void set_translation(bool on) { core_.set_translation(on); }
  void set_timing(Timing timing) { core_.set_timing(timing); }

  // Registers by core_reg number. Writing kPc branches there (bit 0 ignored:
  // the core stays in Thumb state); writing kSp writes the stack pointer in use.
  std::uint32_t reg(int n) const;
  void set_reg(int n, std::uint32_t value);
  // The address of the next instruction to execute (bit 0 clear).
  std::uint32_t pc() const { return state_.r[15]; }
  void set_pc(std::uint32_t pc) { set_reg(core_reg::kPc, pc); }

  // The PC of the instruction making the bus access now in progress (for
  // traces and guest errors); outside an access, the PC.
  std::uint32_t precise_pc() const { return core_.current_pc(); }
  // An access reached no peripheral: a bus fault (imprecise) is taken soon after.
  void raise_imprecise_bus_fault() { exceptions_.imprecise_bus_fault(); }
  // Number of the exception being handled, 0 in thread mode.
  int current_exception() const { return state_.ipsr; }

  // Reports every retired instruction and exception to `o` (null: none).
  void set_run_observer(RunObserver* o);

  // Debugger support: the core's own breakpoints (by address, the code
  // unchanged), watchpoints and step. Breakpoints and watchpoints replace the
  // whole set each time; watchpoints outside RAM are the bus's, which reports
  // their accesses through watch_hit().
  void set_breakpoints(const std::vector<std::uint32_t>& addresses);
  void set_ram_watchpoints(const std::vector<WatchRange>& ranges);
  void watch_hit(std::uint32_t address, bool write);
  // One instruction, or the entry into an exception taken before it.
  StopReason step(Cycles limit);
  // What BKPT #imm at `pc` does; without a handler, BkptAction::Stop.
  void set_bkpt_handler(std::function<BkptAction(std::uint8_t imm, std::uint32_t pc)> h) {
    core_.set_bkpt_handler(std::move(h));
  }

  // Counters since construction. instructions() counts the passes of
  // polling loops that the loop skip jumped over as retired;
  // skipped_instructions() is how many of them were not executed.
  std::uint64_t instructions() const { return core_.instructions(); }
  std::uint64_t skipped_instructions() const { return core_.skipped_instructions(); }
  Cycles skipped_cycles() const { return core_.skipped_cycles(); }  // jumped over by the loop skip (and asleep)
  std::uint64_t exceptions_taken() const { return exceptions_.entries(); }
  std::uint64_t interrupts_taken() const { return exceptions_.interrupts(); }  // device interrupts among them

  // The core itself, for debuggers, observers and tests.
  Core& core() { return core_; }
  CoreState& state() { return state_; }

  static constexpr Cycles kPollCycles = 1 << 20;

 private:
  AccessResult read(const Access& a, std::uint32_t& value) override;
  AccessResult write(const Access& a, std::uint32_t value) override;
  Cycles advance(Cycles now) override;
  [[gnu::noinline]] AccessResult read_elsewhere(const Access& a, std::uint32_t& value);
  [[gnu::noinline]] AccessResult write_elsewhere(const Access& a, std::uint32_t value);
  // Refused at once: a precise bus error (see the top of this file).
  bool refused(const Access& a, bool write) const;
  [[gnu::always_inline]] void after_access();
  // The core's stop with what the board adds: the stacked return address of
  // a halt or lockup and its reason, a watchpoint the bus reported.
  StopReason result(StopReason st);
  // The stop for the peripheral watchpoint the bus reported.
  StopReason watch_stop(StopReason st);
  StopReason stopped(StopReason::Kind kind) const { return {.kind = kind, .pc = state_.r[15]}; }
  // True once after stop_soon().
  bool take_stop_request() {
    return stop_requested_.load(std::memory_order_relaxed) && stop_requested_.exchange(false);
  }

  VirtualClock& clock_;
  Nvic& nvic_;
  Bus& bus_;
  MemoryRegion flash_, ram_;
  std::vector<std::uint8_t> flash_mem_, ram_mem_;
  CoreState state_;
  Core core_;
  Exceptions<Nvic> exceptions_;
  RunPoll poll_;
  bool poll_hit_ = false;
  std::atomic<bool> stop_requested_{false};
  std::vector<std::uint32_t> breakpoints_;
  std::vector<WatchRange> watches_;
  std::optional<std::pair<std::uint32_t, bool>> watch_hit_;  // a peripheral watchpoint the bus reported
  std::vector<std::uint8_t> peripheral_pages_;  // 1 KiB pages of the peripheral space that a window covers (1)
};

}  // namespace orlix::sim::arm
