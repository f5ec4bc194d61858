// The Cortex-M3 interrupt controller and the system control space.
//
// Window: the system control space, map::kScs (map/board_map.h, as are the
// blocks' windows), each access handed to the block that holds it, each
// block a register table with its fields (bus/mmio_device.h), offsets from
// the block's base:
//   SCnSCB: ICTR (scb.h).
//   SysTick: the SysTick model (systick.h) attached with attach_systick().
//   NVIC (below): ISER, ICER, ISPR, ICPR, IABR (eight words each; the bits
//   of the device interrupts are implemented, the others read 0 and ignore
//   writes), IPR0..IPR9 (byte, halfword or word), and apart from them STIR.
//   SCB (scb.h): CPUID .. AFSR, DEMCR.
// Any other offset is a guest error of the space ("SCS"), reads 0 and writes
// nothing, as an access to a register no block holds.
// ICSR.VECTACTIVE is the exception the core is executing (its IPSR, from
// set_current_exception()). Unprivileged accesses: the core refuses them
// before they get here (see unprivileged_access_allowed()).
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
// (the chip has none), the feature registers, ACTLR, the identification
// registers, sleep modes: all are guest errors.
#pragma once

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "arm/system_control.h"
#include "bus/bus_window.h"
#include "bus/guest_errors.h"
#include "bus/irq_line.h"
#include "bus/mmio_device.h"
#include "map/board_map.h"
#include "scs/scb.h"

namespace orlix::sim {

inline constexpr int kExceptions = exception::kFirstIrq + map::kDeviceIrqs;

class SysTick;
class Dwt;
class Nvic;

// The NVIC's registers, offsets from map::kNvic's base; the state is the Nvic's.
class NvicRegisters final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kStir.end() - map::kNvic.base;  // through STIR
  NvicRegisters(DeviceContext ctx, Nvic& nvic) : MmioDevice(ctx, "NVIC"), nvic_(nvic) {}
  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override {}  // the state is the Nvic's, reset with it

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  Nvic& nvic_;
};

// Whether an unprivileged access to `address` in the private peripheral bus
// (map::kPpb) is allowed: only a write of STIR with
// CCR.USERSETMPEND set. Every other one is a precise BusFault.
bool unprivileged_access_allowed(std::uint32_t address, bool write, std::uint32_t ccr);

class Nvic final : public IrqSink, public BusWindow {
 public:
  explicit Nvic(DeviceContext ctx);
  Nvic(const Nvic&) = delete;
  Nvic& operator=(const Nvic&) = delete;

  void reset();
  // SysTick's registers in the space, and the DWT that DEMCR.TRCENA enables.
  void attach_systick(SysTick* systick);
  void attach_dwt(Dwt* dwt) { dwt_ = dwt; }
  // The exception the core executes (IPSR), for ICSR.VECTACTIVE. Without
  // one, VECTACTIVE is the highest-numbered active exception.
  void set_current_exception(std::function<int()> f) { current_ = std::move(f); }
  // Called after anything changed that may let an exception be taken or
  // change the core's traps: a line rose, a register was written.
  void set_change_listener(std::function<void()> f) { changed_ = std::move(f); }

  // IrqSink: a device model's line changed.
  void set_irq_level(int irq, bool level) override;

  // BusWindow: offsets from map::kScs.base, each access to the block that holds it.
  std::uint32_t read(std::uint32_t offset, unsigned width) override;
  void write(std::uint32_t offset, unsigned width, std::uint32_t value) override;
  std::uint32_t peek(std::uint32_t offset, unsigned width) override;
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
  friend class NvicRegisters;
  friend class Scb;
  static constexpr std::uint8_t kPriorityBits = 0xE0;  // the three implemented bits of a priority
  std::bitset<64> takeable_mask() const { return enabled_ | system_mask_; }
  // Bits 32 * word .. of the device interrupts, as their registers hold them.
  std::uint32_t word_of(const std::bitset<64>& b, int word) const;
  void assign_word(std::bitset<64>& b, int word, std::uint32_t bits);
  // The block that holds `offset` of the space, or nullptr.
  struct Block {
    std::uint32_t first, end;  // the offsets it answers
    MmioDevice* device;
    std::uint32_t base;  // the device's offset 0
  };
  const Block* block(std::uint32_t offset) const {
    for (const Block& b : blocks_) {
      if (offset >= b.first && offset < b.end) return &b;
    }
    return nullptr;
  }
  void no_register(const char* op, std::uint32_t offset, unsigned width);
  void changed() {
    if (changed_) changed_();
  }

  GuestErrorLog& errors_;
  ScnScb scnscb_;
  NvicRegisters registers_;
  Scb scb_;
  std::vector<Block> blocks_;
  std::function<void()> reset_request_;
  std::function<int()> current_;
  std::function<void()> changed_;
  Dwt* dwt_ = nullptr;
  std::bitset<64> enabled_, pending_, active_, level_;
  std::bitset<64> system_mask_;  // exception numbers that need no enable bit
  std::uint8_t prio_[kExceptions]{};
  std::uint32_t vtor_ = 0, aircr_prigroup_ = 0, scr_ = 0, ccr_ = 0;
  std::uint32_t shcsr_ = 0, cfsr_ = 0, hfsr_ = 0, dfsr_ = 0, mmfar_ = 0, bfar_ = 0, demcr_ = 0;
  std::uint64_t taken_ = 0;
};

}  // namespace orlix::sim
