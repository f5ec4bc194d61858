// The Cortex-M3 interrupt controller and the system control space.
//
// Window: the system control space, 0xE000E000..0xE000EFFF.
//   NVIC at 0xE000E100: ISER, ICER, ISPR, ICPR (two words each: 40 device
//   interrupts), IABR (read-only), IPR0..IPR9 (byte, halfword or word),
//   STIR at 0xE000EF00. ICTR at 0xE000E004.
//   SysTick at 0xE000E010..0xE000E01F: forwarded to the SysTick model
//   (systick.h) attached with attach_systick().
//   SCB at 0xE000ED00: CPUID, ICSR, VTOR, AIRCR, SCR, CCR, SHPR1..3, SHCSR,
//   CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR.
//   DEMCR at 0xE000EDFC: TRCENA (24) enables the DWT (dwt.h, attach_dwt());
//   the vector-catch and monitor bits read back as written and do nothing.
// ICSR.VECTACTIVE is the exception the core is executing (its IPSR, from
// set_current_exception()); SHCSR's active and pending bits read and write
// the exceptions' state; CFSR, HFSR and DFSR are write-one-to-clear.
// Unprivileged accesses: the core refuses them before they get here (see
// unprivileged_access_allowed()).
// Priorities have 3 implemented bits (the top three of each priority byte);
// AIRCR.PRIGROUP splits them into group and sub-priority; only the group
// priority preempts.
//
// Exceptions are indexed by exception number (1 reset .. 15 SysTick,
// 16 + n for device interrupt n). Device interrupt lines are level-sensitive:
// a high line sets the pending bit, which stays set until the exception is
// entered or cleared through ICPR; a line still high when its handler returns
// pends again.
//
// Not modelled: the debug halting registers (DHCSR, DCRSR, DCRDR), the MPU
// (the chip has none: its registers are guest errors), sleep modes.
#pragma once

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "arm/system_control.h"
#include "bus/bus_window.h"
#include "bus/guest_errors.h"
#include "bus/irq_line.h"

namespace orlix::sim {

inline constexpr int kDeviceIrqs = 40;
inline constexpr int kExceptions = exception::kFirstIrq + kDeviceIrqs;
inline constexpr std::uint32_t kScsBase = 0xE000E000;
inline constexpr std::uint32_t kScsSize = 0x1000;

class SysTick;
class Dwt;

// Whether an unprivileged access to `address` in the private peripheral bus
// (0xE0000000..0xE00FFFFF) is allowed: only a write of STIR with
// CCR.USERSETMPEND set. Every other one is a precise BusFault.
bool unprivileged_access_allowed(std::uint32_t address, bool write, std::uint32_t ccr);
inline constexpr std::uint32_t kPpbBase = 0xE0000000, kPpbSize = 0x100000;

class Nvic final : public IrqSink, public BusWindow {
 public:
  explicit Nvic(GuestErrorLog& errors);

  void reset();
  void attach_systick(SysTick* systick) { systick_ = systick; }
  void attach_dwt(Dwt* dwt) { dwt_ = dwt; }
  // The exception the core executes (IPSR), for ICSR.VECTACTIVE. Without
  // one, VECTACTIVE is the highest-numbered active exception.
  void set_current_exception(std::function<int()> f) { current_ = std::move(f); }
  // Called after anything changed that may let an exception be taken or
  // change the core's traps: a line rose, a register was written.
  void set_change_listener(std::function<void()> f) { changed_ = std::move(f); }

  // IrqSink: a device model's line changed.
  void set_irq_level(int irq, bool level) override;

  // BusWindow: offsets from 0xE000E000.
  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  std::string register_name(std::uint32_t offset) const override;

  // True when some exception is pending and may be taken (enabled, or a
  // system exception); cheap, for the CPU's block hook.
  bool any_pending() const { return (pending_ & takeable_mask()).any(); }
  // The pending exception that would preempt at `execution_priority`, or 0.
  int next_to_take(int execution_priority) const {
    int best = 0, best_prio = 0;
    // In order of exception number, so that of equal priorities the lowest number wins.
    for (std::uint64_t bits = (pending_ & takeable_mask()).to_ullong(); bits; bits &= bits - 1) {
      const int e = std::countr_zero(bits);
      const int p = priority(e);
      if (group_priority(p) >= execution_priority) continue;
      if (best == 0 || p < best_prio) best = e, best_prio = p;
    }
    return best;
  }
  // The execution priority from the active exceptions and the mask registers.
  int execution_priority(bool primask, bool faultmask, std::uint32_t basepri) const {
    int ep = 256;
    for (std::uint64_t bits = active_.to_ullong(); bits; bits &= bits - 1) {
      ep = std::min(ep, group_priority(priority(std::countr_zero(bits))));
    }
    if (basepri & kPriorityBits) ep = std::min(ep, group_priority(static_cast<int>(basepri & kPriorityBits)));
    if (primask) ep = std::min(ep, 0);
    if (faultmask) ep = std::min(ep, -1);
    return ep;
  }
  int priority(int exception) const {
    switch (exception) {
      case exception::kReset: return -3;
      case exception::kNmi: return -2;
      case exception::kHardFault: return -1;
      default: return prio_[exception] & kPriorityBits;
    }
  }

  // An exception number the IPSR can hold (nine bits) that names an
  // exception of this NVIC. A frame or a debugger may put any nine bits in
  // the IPSR: the others are never active or pending, and returning one is
  // returning an exception that is not active.
  static constexpr bool implemented(int exception) { return exception >= 0 && exception < kExceptions; }

  // Exception entry and return bookkeeping; the CPU does the stacking.
  void activate(int exception) {
    pending_.reset(exception);
    active_.set(exception);
    ++taken_;
  }
  // A device interrupt whose line is still high pends again.
  void deactivate(int exception) {
    if (!implemented(exception)) return;
    active_.reset(exception);
    if (exception >= exception::kFirstIrq && level_.test(exception)) pending_.set(exception);
  }
  bool is_active(int exception) const { return implemented(exception) && active_.test(exception); }
  bool is_pending(int exception) const { return implemented(exception) && pending_.test(exception); }
  bool is_enabled(int irq) const { return enabled_.test(exception::kFirstIrq + irq); }
  void set_pending(int exception) {
    pending_.set(exception);
    if (changed_) changed_();
  }
  void clear_pending(int exception) { pending_.reset(exception); }
  int active_count() const { return static_cast<int>(active_.count()); }
  // Exactly one exception is active (the one returning is the last).
  bool one_active() const {
    const std::uint64_t a = active_.to_ullong();
    return a != 0 && (a & (a - 1)) == 0;
  }
  // The group priority (what preemption compares) of a priority value.
  int group_priority(int priority) const {
    if (priority < 0) return priority;
    return priority & ((0xFF << (aircr_prigroup_ + 1)) & 0xFF);
  }

  // For the exception model.
  std::uint32_t ccr() const { return ccr_; }
  std::uint32_t scr() const { return scr_; }
  // SHCSR enables MemManage, BusFault and UsageFault; the other exceptions need none.
  bool fault_enabled(int exception) const;
  void record_fault(std::uint32_t cfsr_bits) { cfsr_ |= cfsr_bits; }
  void set_bfar(std::uint32_t a) { bfar_ = a; }
  void set_mmfar(std::uint32_t a) { mmfar_ = a; }
  void record_hard_fault(std::uint32_t hfsr_bits) { hfsr_ |= hfsr_bits; }
  void record_debug_event(std::uint32_t dfsr_bits) { dfsr_ |= dfsr_bits; }

  std::uint32_t vtor() const { return vtor_; }
  std::uint64_t taken() const { return taken_; }

  // A write of AIRCR.SYSRESETREQ asks the board for a reset.
  void set_reset_request(std::function<void()> f) { reset_request_ = std::move(f); }

 private:
  static constexpr std::uint8_t kPriorityBits = 0xE0;  // the three implemented bits of a priority
  std::bitset<64> takeable_mask() const { return enabled_ | system_mask_; }
  std::uint32_t word_of(const std::bitset<64>& b, int word) const;
  void set_word(std::bitset<64>& b, int word, std::uint32_t bits, bool value);
  std::uint8_t& priority_byte(int exception);
  void write_access(std::uint32_t offset, unsigned width, std::uint32_t value);
  std::uint32_t read_word(std::uint32_t offset, bool& known);
  void write_word(std::uint32_t offset, std::uint32_t value, bool& known);
  void complain(const std::string& what);
  std::string describe(std::uint32_t offset) const;

  GuestErrorLog& errors_;
  std::function<void()> reset_request_;
  std::function<int()> current_;
  std::function<void()> changed_;
  SysTick* systick_ = nullptr;
  Dwt* dwt_ = nullptr;
  std::bitset<64> enabled_, pending_, active_, level_;
  std::bitset<64> system_mask_;  // exception numbers that need no enable bit
  std::uint8_t prio_[kExceptions]{};
  std::uint32_t vtor_ = 0, aircr_prigroup_ = 0, scr_ = 0, ccr_ = 0;
  std::uint32_t shcsr_ = 0, cfsr_ = 0, hfsr_ = 0, dfsr_ = 0, mmfar_ = 0, bfar_ = 0, demcr_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace orlix::sim
