// What the core asks of an exception model (exceptions.h is ours), and what
// it reports of the exceptions taken.
#pragma once

#include <cstdint>
#include <optional>

#include "clock/virtual_clock.h"

namespace orlix::sim::arm {

// EXC_RETURN values, by the mode and stack returned to.
namespace exc_return {
inline constexpr std::uint32_t kHandler = 0xFFFFFFF1, kThreadMain = 0xFFFFFFF9, kThreadProcess = 0xFFFFFFFD;
}

// The exception model the core calls (implemented in exceptions.h). Every
// call happens at a point where CoreState is architecturally exact: all
// registers as before the instruction (for a fault) or after it.
class ExceptionModel {
 public:
  virtual ~ExceptionModel() = default;
  // A synchronous exception raised by the instruction at core.current_pc():
  // a fault (MemManage, BusFault, UsageFault, HardFault) with the CFSR bits
  // and the MMFAR/BFAR address to record, or SVCall / DebugMonitor with no
  // bits. `return_address` is the one ExceptionEntry stacks (the faulting
  // instruction; for SVC the next one). The state's IT bits are the
  // faulting instruction's (for SVC already advanced).
  // The model escalates (HardFault with FORCED), checks that it can be taken,
  // enters it (PushStack through Core::read/write with AccessKind::Stack and
  // Vector, adding the entry cycles with Core::add_cycles) and leaves
  // state().r[15] at the handler, or calls Core::lockup().
  virtual void raise(int exception, std::uint32_t cfsr_bits, std::optional<std::uint32_t> fault_address,
                     std::uint32_t return_address) = 0;
  // An instruction in handler mode wrote `exc_return` (0xFxxxxxxx) to the
  // PC; called after that instruction completed (SP written back). The model
  // runs ExceptionReturn with its integrity checks (an INVPC fault is
  // entered from here), tail-chains or returns, and leaves state().r[15] at
  // the next instruction to execute.
  virtual void ExceptionReturn(std::uint32_t exc_return) = 0;
  // At an instruction boundary after Core::request_attention(): enters the
  // pending exception of highest priority if it preempts the execution
  // priority and returns true; false if none does.
  virtual bool take_pending() = 0;
  // WFI/WFE: is an exception pending that wakes the core (one that would
  // preempt, or that PRIMASK alone masks)?
  virtual bool wake_pending() = 0;
};

// An exception entered or returned from, for the core's observers.
struct ExceptionEvent {
  enum class Kind : std::uint8_t { Entry, Return } kind;
  int exception;
  std::uint32_t return_address;  // Entry: stacked return address; Return: where execution goes
  Cycles cycles;
};

}  // namespace orlix::sim::arm
