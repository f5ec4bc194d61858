// The ARMv7-M exception model of our core: ExceptionEntry (PushStack and
// ExceptionTaken), ExceptionReturn with its integrity checks, fault
// escalation and lockup, tail-chaining and late arrival.
//
// The core calls in through ExceptionModel (core.h) at instruction
// boundaries; the interrupt controller (interrupt_controller.h) holds the
// priorities, the pending and active bits, VTOR, CCR and the fault status
// registers.
//
// Rules, in the manual's terms:
// - Entry: the frame r0-r3, r12, LR, ReturnAddress, xPSR is pushed on the
//   stack in use (MSP in handler mode or with CONTROL.SPSEL clear, else PSP),
//   8-byte aligned when CCR.STKALIGN is set (stacked xPSR bit 9 records the
//   padding), 4-byte aligned otherwise. LR becomes EXC_RETURN: 0xFFFFFFF1
//   from handler mode, 0xFFFFFFF9 from thread mode on the MSP, 0xFFFFFFFD on
//   the PSP. The handler runs with IPSR = the exception, CONTROL.SPSEL = 0,
//   ITSTATE = 0, the exclusive monitor clear; EPSR.T is bit 0 of the vector
//   (0 makes the handler's first instruction fault INVSTATE).
// - Late arrival: the vector is chosen after the entry's cycles have passed;
//   an exception that became pending meanwhile with a higher priority is
//   entered instead, on the same frame, and the first stays pending.
// - Derived faults: a bus error while stacking sets STKERR, while unstacking
//   UNSTKERR (the return is abandoned and the fault tail-chained); a bus
//   error reading the vector is a HardFault with HFSR.VECTTBL.
// - Return: EXC_RETURN<27:4> must be ones, the returning exception active,
//   EXC_RETURN<3:0> one of 0001, 1001, 1101, a return to thread mode the last
//   active exception unless CCR.NONBASETHRDENA, and the stacked IPSR zero
//   exactly when returning to thread mode; a failed check is a UsageFault
//   INVPC taken on the frame in place with LR = EXC_RETURN. Every return but
//   NMI's clears FAULTMASK; the exclusive monitor is cleared. A stacked T of
//   0 makes the next instruction fault INVSTATE.
// - Tail-chaining: at a return, an exception pending that would preempt the
//   code returned to is entered at once, on the frame in place, with the
//   same EXC_RETURN.
// - Sleep on exit: with SCR.SLEEPONEXIT, the return from the last active
//   exception to thread mode sleeps instead, the frame in place; the next
//   exception that preempts is tail-chained from there, and one that only
//   PRIMASK masks wakes the core, which completes the return.
// - Escalation: MemManage, BusFault, UsageFault, SVCall and DebugMonitor
//   that are disabled (SHCSR) or cannot preempt the execution priority become
//   HardFault with HFSR.FORCED; a HardFault that cannot preempt (in NMI or
//   HardFault, or under FAULTMASK) locks the core up. An imprecise BusFault
//   is asynchronous: it waits for its priority and escalates only when
//   disabled.
// - Cycles (Cortex-M3): entry 12, return 10, tail-chain 6, charged under
//   either Timing (one cycle an instruction counts instructions, not the
//   exception model's own work).
//
// Not modelled: CCR.BFHFNMIGN (a precise BusFault at priority -1 or -2 locks
// up as if it were clear), the MPU faults (the chip has no MPU), SCR's
// SEVONPEND, the debug monitor.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "arm/core.h"
#include "arm/interrupt_controller.h"

namespace orlix::sim::arm {

inline constexpr Cycles kExceptionEntryCycles = 12;
inline constexpr Cycles kExceptionReturnCycles = 10;
inline constexpr Cycles kTailChainCycles = 6;

template <InterruptController Nvic>
class Exceptions final : public ExceptionModel {
 public:
  // `time`, the core's own time port, fires the events that fall due during
  // an entry or a return (late arrival); the model tells the core the next
  // event time it returns.
  Exceptions(Core& core, Nvic& nvic, TimePort* time = nullptr)
      : core_(core), s_(core.state()), nvic_(nvic), time_(time) {}

  void raise(int exception, std::uint32_t cfsr_bits, std::optional<std::uint32_t> fault_address,
             std::uint32_t return_address) override;
  void ExceptionReturn(std::uint32_t exc_return) override;
  bool take_pending() override;
  bool wake_pending() override;

  // A bus error reported after the access that caused it completed: BusFault
  // IMPRECISERR, pended; taken when its priority allows.
  void imprecise_bus_fault();

  // The execution priority: active exceptions, PRIMASK, FAULTMASK, BASEPRI.
  int execution_priority() const { return nvic_.execution_priority(s_.primask, s_.faultmask, s_.basepri); }

  std::uint64_t entries() const { return entries_; }
  std::uint64_t interrupts() const { return interrupts_; }
  // Why the core locked up; empty while it has not.
  const std::string& lockup_reason() const { return lockup_reason_; }
  // After a reset of the core: counters kept, lockup and sleep forgotten.
  void reset() {
    lockup_reason_.clear();
    sleeping_return_.reset();
  }
  // Sleeping on exit: the EXC_RETURN of the return that waits.
  std::optional<std::uint32_t> sleeping_return() const { return sleeping_return_; }

 private:
  static constexpr std::uint32_t kFrameSize = 0x20;
  static constexpr std::uint32_t kXpsrAlign = 1u << 9;
  static constexpr int kHardFaultPriority = -1;

  // The exceptions whose escalation SHCSR and their priority decide.
  static bool configurable(int exception) {
    return exception == exception::kMemManage || exception == exception::kBusFault ||
           exception == exception::kUsageFault || exception == exception::kSvcall ||
           exception == exception::kDebugMonitor;
  }
  // PushStack, the entry's cycles, then the vector read and ExceptionTaken
  // of the pending exception that preempts `priority` by then (late
  // arrival). `chosen`, when not 0, is the one that preempts now: it stands
  // unless a model ran during the entry.
  void ExceptionEntry(int priority, std::uint32_t return_address, int chosen = 0);
  // The next exception entered on the frame in place, LR = `exc_return`,
  // after the tail-chain's cycles.
  void TailChain(int priority, std::uint32_t exc_return, std::uint32_t return_address);
  // Pushes the frame; returns EXC_RETURN for LR. A bus error sets STKERR and
  // pends the derived fault. `by_port` is set when the frame went through the
  // port rather than straight into host memory.
  std::uint32_t PushStack(std::uint32_t return_address, int priority_before, bool& by_port);
  // Enters the highest-priority pending exception that preempts `priority`
  // on the frame in place (after the entry's, tail-chain's or fault's
  // cycles): the vector read, then ExceptionTaken.
  // `chosen`, when not 0, is the one to enter, chosen before the entry's
  // cycles by a caller that knows nothing can have become pending since.
  void enter_pending(int priority, std::uint32_t lr, std::uint32_t return_address, int chosen = 0);
  // The vector of `exception`; false: a bus error reading it.
  bool read_vector(int exception, std::uint32_t& vector);
  void ExceptionTaken(int exception, std::uint32_t vector, std::uint32_t lr, std::uint32_t return_address);
  void DeActivate(int exception);
  // PopStack and the checks on the frame popped, for a return that leaves
  // handler mode (or the handler) for good.
  // `report`: tell the core the handler returned (not yet told).
  void PopStack(std::uint32_t exc_return, int returning, int priority, bool report);
  // Pends the exception a synchronous fault of `exception` becomes at
  // `priority` (itself or HardFault, FORCED); false: the core locked up.
  bool pend_synchronous(int exception, int priority);
  // The UsageFault INVPC of a failed return check, taken on the frame in place.
  void invalid_return(std::uint32_t exc_return);
  void lock_up(const std::string& why);
  // Adds `n` cycles; true if the time port was asked to fire what fell due.
  bool spend(Cycles n);

  Core& core_;
  CoreState& s_;
  Nvic& nvic_;
  TimePort* time_;
  std::uint64_t entries_ = 0, interrupts_ = 0;
  std::string lockup_reason_;
  std::optional<std::uint32_t> sleeping_return_;
  std::uint32_t sleeping_resume_ = 0;  // the return address in the frame that waits
};

// ---- the model ------------------------------------------------------------------------

template <InterruptController Nvic>
bool Exceptions<Nvic>::spend(Cycles n) {
  core_.set_cycles(core_.cycles() + n);
  if (!time_) return false;
  const bool own = time_ == core_.time();
  if (own && core_.cycles() < core_.next_event()) return false;  // nothing falls due
  const Cycles next = time_->advance(core_.cycles());
  if (own) core_.time_advanced(next);
  return true;
}

template <InterruptController Nvic>
void Exceptions<Nvic>::lock_up(const std::string& why) {
  if (lockup_reason_.empty()) lockup_reason_ = why;
  core_.lockup();
}

template <InterruptController Nvic>
bool Exceptions<Nvic>::pend_synchronous(int exception, int priority) {
  if (configurable(exception)) {
    if (nvic_.fault_enabled(exception) && nvic_.group_priority(nvic_.priority(exception)) < priority) {
      nvic_.set_pending(exception);
      return true;
    }
    if (priority > kHardFaultPriority) nvic_.record_hard_fault(hfsr::kForced);
  }
  if (priority <= kHardFaultPriority) {
    lock_up(exception_name(exception) + " at execution priority " + std::to_string(priority) +
            ", where not even HardFault can be taken");
    return false;
  }
  nvic_.set_pending(exception::kHardFault);
  return true;
}

// ---- entry ----------------------------------------------------------------------------

template <InterruptController Nvic>
std::uint32_t Exceptions<Nvic>::PushStack(std::uint32_t return_address, int priority_before, bool& by_port) {
  const bool force_align = nvic_.ccr() & ccr::kStkAlign;
  const bool process = s_.psp_selected();
  const std::uint32_t sp = s_.r[13];
  const bool padded = force_align && (sp & 4u);
  const std::uint32_t frame = (sp - kFrameSize) & ~(force_align ? 4u : 0u);
  s_.r[13] = frame;
  const std::uint32_t words[8] = {s_.r[0], s_.r[1],  s_.r[2],  s_.r[3], s_.r[12],
                                  s_.r[14], return_address & ~1u, s_.xpsr() | (padded ? kXpsrAlign : 0u)};
  bool failed = false;
  // In RAM the frame is one host copy; elsewhere word by word through the port.
  if (!core_.store_block(frame, kFrameSize, [&](std::uint8_t* host) { std::memcpy(host, words, kFrameSize); })) {
    by_port = true;
    for (int i = 0; i < 8; ++i) {
      if (core_.write(frame + 4u * i, 4, words[i], AccessKind::Stack) != AccessResult::Ok) failed = true;
    }
  }
  if (failed) {
    nvic_.record_fault(cfsr::kStkErr);
    pend_synchronous(exception::kBusFault, priority_before);
  }
  if (s_.handler_mode()) return exc_return::kHandler;
  return process ? exc_return::kThreadProcess : exc_return::kThreadMain;
}

template <InterruptController Nvic>
void Exceptions<Nvic>::ExceptionTaken(int exception, std::uint32_t vector, std::uint32_t lr,
                                std::uint32_t return_address) {
  s_.r[14] = lr;
  s_.r[15] = vector & ~1u;
  s_.t = vector & 1u;
  s_.itstate = 0;
  s_.set_ipsr(static_cast<std::uint16_t>(exception));
  // CONTROL.SPSEL = 0: in handler mode, where R[13] is the main stack
  // pointer whatever SPSEL says, nothing to swap.
  s_.control_spsel = false;
  s_.exclusive = false;
  nvic_.activate(exception);
  ++entries_;
  if (exception >= exception::kFirstIrq) ++interrupts_;
  core_.exception_entered(exception, return_address);
}

// The vector table is in flash or RAM, read in place; elsewhere through the port.
template <InterruptController Nvic>
bool Exceptions<Nvic>::read_vector(int exception, std::uint32_t& vector) {
  const std::uint32_t address = nvic_.vtor() + 4u * static_cast<std::uint32_t>(exception);
  return core_.fast_load(address, 4, vector) ||
         core_.read(address, 4, vector, AccessKind::Vector) == AccessResult::Ok;
}

template <InterruptController Nvic>
void Exceptions<Nvic>::enter_pending(int priority, std::uint32_t lr, std::uint32_t return_address, int chosen) {
  if (s_.lockup) return;
  int exception = chosen ? chosen : nvic_.next_to_take(priority);
  if (exception == 0) return lock_up("exception entry with nothing left to take");
  std::uint32_t vector = 0;
  if (!read_vector(exception, vector)) {
    nvic_.record_hard_fault(hfsr::kVectTbl);
    if (exception == exception::kHardFault || priority <= kHardFaultPriority) {
      return lock_up("bus error reading the vector of exception " + std::to_string(exception));
    }
    exception = exception::kHardFault;
    nvic_.set_pending(exception);
    if (!read_vector(exception, vector)) {
      return lock_up("bus error reading the HardFault vector");
    }
  }
  ExceptionTaken(exception, vector, lr, return_address);
}

// An interrupt's entry, once per interrupt at the run loop's boundary: one
// block of host code, PushStack, the vector read and ExceptionTaken inlined.
template <InterruptController Nvic>
[[gnu::flatten]] bool Exceptions<Nvic>::take_pending() {
  if (!nvic_.any_pending()) return false;
  const int priority = execution_priority();
  const int first = nvic_.next_to_take(priority);
  if (first == 0) return false;
  if (sleeping_return_) {
    // Woken from sleep on exit: tail-chained, the frame still in place.
    const std::uint32_t exc_return = *sleeping_return_;
    sleeping_return_.reset();
    TailChain(priority, exc_return, sleeping_resume_);
    return true;
  }
  ExceptionEntry(priority, s_.r[15], first);
  return true;
}

template <InterruptController Nvic>
void Exceptions<Nvic>::ExceptionEntry(int priority, std::uint32_t return_address, int chosen) {
  bool by_port = false;
  const std::uint32_t lr = PushStack(return_address, priority, by_port);
  // Late arrival needs a model to have run during the entry: an event, or a
  // frame stacked through the port. Without either the choice stands.
  const bool quiet = !spend(kExceptionEntryCycles) && !by_port;
  enter_pending(priority, lr, return_address, quiet ? chosen : 0);
}

template <InterruptController Nvic>
void Exceptions<Nvic>::TailChain(int priority, std::uint32_t exc_return, std::uint32_t return_address) {
  spend(kTailChainCycles);
  enter_pending(priority, exc_return, return_address);
}

template <InterruptController Nvic>
bool Exceptions<Nvic>::wake_pending() {
  if (!nvic_.any_pending()) return false;
  if (nvic_.next_to_take(nvic_.execution_priority(false, s_.faultmask, s_.basepri)) == 0) return false;
  if (sleeping_return_) {
    // Only PRIMASK keeps it out: the return that slept completes.
    const std::uint32_t exc_return = *sleeping_return_;
    sleeping_return_.reset();
    PopStack(exc_return, s_.ipsr, execution_priority(), false);
  }
  return true;
}

template <InterruptController Nvic>
void Exceptions<Nvic>::raise(int exception, std::uint32_t cfsr_bits, std::optional<std::uint32_t> fault_address,
                       std::uint32_t return_address) {
  nvic_.record_fault(cfsr_bits);
  if (fault_address && exception == exception::kBusFault) nvic_.set_bfar(*fault_address);
  if (fault_address && exception == exception::kMemManage) nvic_.set_mmfar(*fault_address);
  const int priority = execution_priority();
  if (!pend_synchronous(exception, priority)) {
    s_.r[15] = return_address;
    return;
  }
  ExceptionEntry(priority, return_address);
}

template <InterruptController Nvic>
void Exceptions<Nvic>::imprecise_bus_fault() {
  nvic_.record_fault(cfsr::kImpreciseErr);
  if (nvic_.fault_enabled(exception::kBusFault)) {
    nvic_.set_pending(exception::kBusFault);
  } else {
    nvic_.record_hard_fault(hfsr::kForced);
    nvic_.set_pending(exception::kHardFault);
  }
  core_.request_attention();
}

// ---- return ---------------------------------------------------------------------------

template <InterruptController Nvic>
void Exceptions<Nvic>::DeActivate(int exception) {
  nvic_.deactivate(exception);
  if (exception != exception::kNmi) s_.faultmask = false;
}

template <InterruptController Nvic>
void Exceptions<Nvic>::invalid_return(std::uint32_t exc_return) {
  nvic_.record_fault(cfsr::kInvPc);
  const int priority = execution_priority();
  if (!pend_synchronous(exception::kUsageFault, priority)) return;
  TailChain(priority, 0xF0000000u | exc_return, s_.r[15]);
}

// One block of host code too, PopStack and its checks inlined.
template <InterruptController Nvic>
[[gnu::flatten]] void Exceptions<Nvic>::ExceptionReturn(std::uint32_t exc_return) {
  const int returning = s_.ipsr;
  const bool last_active = nvic_.one_active();
  const std::uint32_t target = exc_return & 0xFu;
  const bool to_handler = target == 0x1;
  const bool to_process = target == 0xD;
  const bool well_formed = (exc_return & 0x0FFFFFF0u) == 0x0FFFFFF0u &&
                           (to_handler || target == 0x9 || to_process);
  const bool thread_ok = to_handler || last_active || (nvic_.ccr() & ccr::kNonBaseThrdEna);
  const bool was_active = nvic_.is_active(returning);
  DeActivate(returning);
  if (!was_active || !well_formed || !thread_ok) {
    core_.exception_returned(returning);
    return invalid_return(exc_return);
  }

  const int priority = execution_priority();
  // Tail-chaining: what is pending and would preempt the code returned to
  // runs first, on the frame in place (TailChain, with the return reported
  // once its cycles have passed).
  if (nvic_.any_pending() && nvic_.next_to_take(priority) != 0) {
    spend(kTailChainCycles);
    // The frame stays: what the chain returns to in the end is the return
    // address stacked for the exception that returns now.
    const std::uint32_t resume = core_.current_return_address().value_or(s_.r[15]);
    s_.r[15] = resume;
    core_.exception_returned(returning);
    enter_pending(priority, exc_return, resume);
    return;
  }

  if (!to_handler && last_active && (nvic_.scr() & scr::kSleepOnExit)) {
    sleeping_return_ = exc_return;
    sleeping_resume_ = core_.current_return_address().value_or(s_.r[15]);
    core_.exception_returned(returning);
    core_.wait_for_interrupt();
    return;
  }
  PopStack(exc_return, returning, priority, true);
}

template <InterruptController Nvic>
void Exceptions<Nvic>::PopStack(std::uint32_t exc_return, int returning, int priority, bool report) {
  const auto returned = [&] {
    if (report) core_.exception_returned(returning);
  };
  const std::uint32_t target = exc_return & 0xFu;
  const bool to_handler = target == 0x1;
  const bool to_process = target == 0xD;
  const std::uint32_t frame = to_process ? s_.sp_process() : s_.sp_main();
  std::uint32_t words[8];
  bool failed = false;
  if (!core_.load_block(frame, kFrameSize, [&](const std::uint8_t* host) { std::memcpy(words, host, kFrameSize); })) {
    for (int i = 0; i < 8; ++i) {
      if (core_.read(frame + 4u * i, 4, words[i], AccessKind::Unstack) != AccessResult::Ok) failed = true;
    }
  }
  if (failed) {
    returned();
    nvic_.record_fault(cfsr::kUnstkErr);
    if (!pend_synchronous(exception::kBusFault, priority)) return;
    return TailChain(priority, exc_return, s_.r[15]);
  }
  const std::uint32_t psr = words[7];
  if (((psr & xpsr_bits::kIpsrMask) == 0) == to_handler) {
    returned();
    return invalid_return(exc_return);
  }

  for (int i = 0; i < 4; ++i) s_.r[i] = words[i];
  s_.r[12] = words[4];
  s_.r[14] = words[5];
  s_.r[15] = words[6] & ~1u;
  const bool padded = (psr & kXpsrAlign) && (nvic_.ccr() & ccr::kStkAlign);
  const std::uint32_t sp = frame + kFrameSize + (padded ? 4u : 0u);
  // The stack popped gets the SP past the frame; CONTROL.SPSEL and xPSR
  // from EXC_RETURN and the frame; then R[13] is the stack pointer they select.
  std::uint32_t msp = s_.sp_main(), psp = s_.sp_process();
  (to_process ? psp : msp) = sp & ~3u;
  s_.control_spsel = to_process;
  s_.set_apsr(psr);
  s_.itstate = CoreState::itstate_of(psr);
  s_.t = psr & xpsr_bits::kT;
  s_.ipsr = static_cast<std::uint16_t>(psr & xpsr_bits::kIpsrMask);
  const bool use_psp = s_.psp_selected();
  s_.r[13] = use_psp ? psp : msp;
  s_.banked_sp = use_psp ? msp : psp;
  s_.exclusive = false;
  spend(kExceptionReturnCycles);
  returned();
}

}  // namespace orlix::sim::arm
