// Our own Cortex-M3 behind the board's CpuBackend: the ARMv7-M core (core.h)
// with the exception model (exceptions.h), on the board's flash and RAM (host
// arrays the core accesses directly) and its Bus (everything else: the
// peripherals, the system control space, the bit-band aliases).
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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "arm/core.h"
#include "arm/core_state.h"
#include "arm/exceptions.h"
#include "arm/memory_port.h"
#include "bus/bus.h"
#include "board/cpu_backend.h"
#include "scs/nvic.h"
#include "clock/virtual_clock.h"

namespace orlix::sim::arm {

class Armv7mCpu final : public CpuBackend, private MemoryPort, private TimePort {
 public:
  Armv7mCpu(VirtualClock& clock, Nvic& nvic, Bus& bus, MemoryRegion flash, MemoryRegion ram);

  std::uint8_t* flash_memory() override { return flash_mem_.data(); }
  std::uint8_t* ram_memory() override { return ram_mem_.data(); }
  std::uint8_t* host(std::uint32_t addr, std::uint32_t len) override;
  void flush_code() override { core_.invalidate_all_code(); }
  void flush_code(std::uint32_t addr, std::uint32_t len) override { core_.invalidate_code(addr, len); }
  void reset_core() override;

  StopReason run(Cycles limit, std::optional<std::uint32_t> until = std::nullopt) override;
  void set_poll(RunPoll poll) override { poll_ = poll; }
  void set_loop_skip(bool on) override { core_.set_loop_skip(on); }
  void set_translation(bool on) override { core_.set_translation(on); }
  void set_timing(Timing timing) override { core_.set_timing(timing); }

  std::uint32_t reg(int n) const override;
  void set_reg(int n, std::uint32_t value) override;

  std::uint32_t precise_pc(std::uint32_t) override { return core_.current_pc(); }
  void raise_imprecise_bus_fault(std::uint32_t) override { exceptions_.imprecise_bus_fault(); }
  int current_exception() const override { return state_.ipsr; }
  void set_run_observer(RunObserver* o) override;

  // Debugger support: the core's own breakpoints, watchpoints and step.
  void set_breakpoints(const std::vector<std::uint32_t>& addresses) override;
  void set_ram_watchpoints(const std::vector<WatchRange>& ranges) override;
  void watch_hit(std::uint32_t address, bool write) override;
  StopReason step(Cycles limit) override;
  void set_bkpt_handler(std::function<BkptAction(std::uint8_t imm, std::uint32_t pc)> h) override {
    core_.set_bkpt_handler(std::move(h));
  }

  std::uint64_t instructions() const override { return core_.instructions(); }
  std::uint64_t skipped_instructions() const override { return core_.skipped_instructions(); }
  Cycles skipped_cycles() const override { return core_.skipped_cycles(); }
  std::uint64_t exceptions_taken() const override { return exceptions_.entries(); }
  std::uint64_t interrupts_taken() const override { return exceptions_.interrupts(); }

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
  std::vector<std::uint32_t> breakpoints_;
  std::vector<WatchRange> watches_;
  std::optional<std::pair<std::uint32_t, bool>> watch_hit_;  // a peripheral watchpoint the bus reported
  std::vector<std::uint8_t> peripheral_pages_;  // 1 KiB pages of the peripheral space that a window covers (1)
};

}  // namespace orlix::sim::arm
