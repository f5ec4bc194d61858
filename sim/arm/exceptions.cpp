#include "arm/exceptions.h"

#include <cstring>

#include "board/cpu_backend.h"
#include "scs/nvic.h"

namespace orlix::sim::arm {
namespace {

constexpr std::uint32_t kFrameSize = 0x20;
constexpr std::uint32_t kXpsrAlign = 1u << 9;
constexpr int kHardFaultPriority = -1;

bool configurable(int exception) {
  return exception == exception::kMemManage || exception == exception::kBusFault ||
         exception == exception::kUsageFault || exception == exception::kSvcall ||
         exception == exception::kDebugMonitor;
}

}  // namespace

Exceptions::Exceptions(Core& core, Nvic& nvic, TimePort* time)
    : core_(core), s_(core.state()), nvic_(nvic), time_(time) {}

int Exceptions::execution_priority() const { return nvic_.execution_priority(s_.primask, s_.faultmask, s_.basepri); }

bool Exceptions::spend(Cycles n) {
  core_.set_cycles(core_.cycles() + n);
  if (!time_) return false;
  const bool own = time_ == core_.time();
  if (own && core_.cycles() < core_.next_event()) return false;  // nothing falls due
  const Cycles next = time_->advance(core_.cycles());
  if (own) core_.time_advanced(next);
  return true;
}

void Exceptions::lock_up(const std::string& why) {
  if (lockup_reason_.empty()) lockup_reason_ = why;
  core_.lockup();
}

bool Exceptions::pend_synchronous(int exception, int priority) {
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

std::uint32_t Exceptions::PushStack(std::uint32_t return_address, int priority_before, bool& by_port) {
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

void Exceptions::ExceptionTaken(int exception, std::uint32_t vector, std::uint32_t lr,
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
bool Exceptions::read_vector(int exception, std::uint32_t& vector) {
  const std::uint32_t address = nvic_.vtor() + 4u * static_cast<std::uint32_t>(exception);
  return core_.fast_load(address, 4, vector) ||
         core_.read(address, 4, vector, AccessKind::Vector) == AccessResult::Ok;
}

void Exceptions::enter_pending(int priority, std::uint32_t lr, std::uint32_t return_address, int chosen) {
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
[[gnu::flatten]] bool Exceptions::take_pending() {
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

void Exceptions::ExceptionEntry(int priority, std::uint32_t return_address, int chosen) {
  bool by_port = false;
  const std::uint32_t lr = PushStack(return_address, priority, by_port);
  // Late arrival needs a model to have run during the entry: an event, or a
  // frame stacked through the port. Without either the choice stands.
  const bool quiet = !spend(kExceptionEntryCycles) && !by_port;
  enter_pending(priority, lr, return_address, quiet ? chosen : 0);
}

void Exceptions::TailChain(int priority, std::uint32_t exc_return, std::uint32_t return_address) {
  spend(kTailChainCycles);
  enter_pending(priority, exc_return, return_address);
}

bool Exceptions::wake_pending() {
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

void Exceptions::raise(int exception, std::uint32_t cfsr_bits, std::optional<std::uint32_t> fault_address,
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

void Exceptions::imprecise_bus_fault() {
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

void Exceptions::DeActivate(int exception) {
  nvic_.deactivate(exception);
  if (exception != exception::kNmi) s_.faultmask = false;
}

void Exceptions::invalid_return(std::uint32_t exc_return) {
  nvic_.record_fault(cfsr::kInvPc);
  const int priority = execution_priority();
  if (!pend_synchronous(exception::kUsageFault, priority)) return;
  TailChain(priority, 0xF0000000u | exc_return, s_.r[15]);
}

// One block of host code too, PopStack and its checks inlined.
[[gnu::flatten]] void Exceptions::ExceptionReturn(std::uint32_t exc_return) {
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

void Exceptions::PopStack(std::uint32_t exc_return, int returning, int priority, bool report) {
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
  s_.itstate = static_cast<std::uint8_t>(((psr >> 25) & 3u) | ((psr >> 8) & 0xFCu));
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
