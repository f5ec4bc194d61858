// The interrupt controller as the exception model (exceptions.h) sees it: the
// priorities, pending and active state of every exception, and the system
// control block's registers the model reads (VTOR, CCR, SCR, SHCSR's enables)
// and writes (the fault status and address registers). The board's NVIC
// (scs/nvic.h) is one.
//
// A concept rather than a virtual interface: the model asks it a dozen
// questions on every exception entry and return, and these stay inlined.
#pragma once

#include <concepts>
#include <cstdint>

namespace orlix::sim::arm {

template <class C>
concept InterruptController = requires(C& c, const C& k, int exception, int priority, std::uint32_t bits) {
  // Some exception is pending that may be taken (enabled, or a system exception).
  { k.any_pending() } -> std::same_as<bool>;
  // The pending exception that would preempt `priority`, or 0.
  { k.next_to_take(priority) } -> std::same_as<int>;
  // The execution priority from the active exceptions and PRIMASK, FAULTMASK, BASEPRI.
  { k.execution_priority(true, true, bits) } -> std::same_as<int>;
  // An exception's priority, and the group priority (what preemption compares) of a priority.
  { k.priority(exception) } -> std::same_as<int>;
  { k.group_priority(priority) } -> std::same_as<int>;
  // SHCSR enables the configurable fault `exception` (the others need no enable).
  { k.fault_enabled(exception) } -> std::same_as<bool>;
  { c.set_pending(exception) };
  // Entry: pending cleared, active set. Return: active cleared (a device
  // interrupt whose line is still high pends again).
  { c.activate(exception) };
  { c.deactivate(exception) };
  { k.is_active(exception) } -> std::same_as<bool>;
  { k.one_active() } -> std::same_as<bool>;  // the one returning is the last
  // CFSR, HFSR, BFAR, MMFAR.
  { c.record_fault(bits) };
  { c.record_hard_fault(bits) };
  { c.set_bfar(bits) };
  { c.set_mmfar(bits) };
  { k.vtor() } -> std::convertible_to<std::uint32_t>;
  { k.ccr() } -> std::convertible_to<std::uint32_t>;
  { k.scr() } -> std::convertible_to<std::uint32_t>;
};

}  // namespace orlix::sim::arm
