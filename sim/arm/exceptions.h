// The ARMv7-M exception model of our core: ExceptionEntry (PushStack and
// ExceptionTaken), ExceptionReturn with its integrity checks, fault
// escalation and lockup, tail-chaining and late arrival.
//
// The core calls in through ExceptionModel (core.h) at instruction
// boundaries; the interrupt controller (Nvic) holds the priorities, the
// pending and active bits, VTOR, CCR and the fault status registers.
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
#include <optional>
#include <string>

#include "arm/core.h"

namespace orlix::sim {
class Nvic;
}

namespace orlix::sim::arm {

namespace exc_return {
inline constexpr std::uint32_t kHandler = 0xFFFFFFF1, kThreadMain = 0xFFFFFFF9, kThreadProcess = 0xFFFFFFFD;
}

class Exceptions final : public ExceptionModel {
 public:
  // `time`, the core's own time port, fires the events that fall due during
  // an entry or a return (late arrival); the model tells the core the next
  // event time it returns.
  Exceptions(Core& core, Nvic& nvic, TimePort* time = nullptr);

  void raise(int exception, std::uint32_t cfsr_bits, std::optional<std::uint32_t> fault_address,
             std::uint32_t return_address) override;
  void ExceptionReturn(std::uint32_t exc_return) override;
  bool take_pending() override;
  bool wake_pending() override;

  // A bus error reported after the access that caused it completed: BusFault
  // IMPRECISERR, pended; taken when its priority allows.
  void imprecise_bus_fault();

  // The execution priority: active exceptions, PRIMASK, FAULTMASK, BASEPRI.
  int execution_priority() const;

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

}  // namespace orlix::sim::arm
