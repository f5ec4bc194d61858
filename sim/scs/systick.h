// The system timer: a 24-bit down-counter clocked by the core clock.
//
// Window: map::kSysTick (map/board_map.h), inside the system control space, which
// hands it the accesses (nvic.h).
//   0x000 CSR   ENABLE (0), TICKINT (1), CLKSOURCE (2, reads 1: the chip
//               offers no external reference), COUNTFLAG (16, set when the
//               counter reaches 0, cleared by a read of CSR or any write of CVR)
//   0x004 RVR   RELOAD (23:0)
//   0x008 CVR   CURRENT (23:0); a write of any value clears it and COUNTFLAG
//   0x00C CALIB NOREF, SKEW, TENMS = 0 (no calibration value)
// Exception: SysTick (15), pended each time the counter reaches 0 with TICKINT set.
//
// Time: the counter is not stepped cycle by cycle. While it runs, the model
// keeps the value it had at one moment and works out the current value from
// the virtual clock; one clock event is scheduled at each moment the counter
// reaches 0, so the loop skip and every other model see it as an event.
// Reaching 0 at cycle t, the counter holds RELOAD at t + 1: the period is
// RELOAD + 1 cycles. A RELOAD of 0 stops it at 0 after its next wrap.
//
// Not modelled: the external reference clock, the halt of the counter while a
// debugger halts the core.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "bus/mmio_device.h"
#include "map/board_map.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

class SysTick final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kSysTick.size;
  static constexpr std::uint32_t kCsr = 0x0, kRvr = 0x4, kCvr = 0x8, kCalib = 0xC;
  static constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2,
                                 kCountFlag = 1u << 16;
  static constexpr std::uint32_t kNoRef = 1u << 31, kSkew = 1u << 30;

  // `pend` sets the SysTick exception pending.
  SysTick(DeviceContext ctx, std::function<void()> pend);
  ~SysTick() override;

  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override;

  std::uint32_t current() const;

 protected:
  // A read of CSR clears COUNTFLAG; a peek does not.
  std::uint32_t read_register(const RegisterInfo& r) override;
  std::uint32_t peek_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  bool running() const { return csr_ & kEnable; }
  // Starts counting from `value` now, and schedules the next time it reaches 0.
  void restart_from(std::uint32_t value);
  void on_zero();
  void cancel_event();

  std::function<void()> pend_;
  std::uint32_t csr_ = 0;      // ENABLE, TICKINT, COUNTFLAG
  std::uint32_t rvr_ = 0;
  // While running: the counter held `base_value_` at `base_time_`; after
  // reaching 0 at base_time_ it counts down from `reload_` (base_value_ = 0).
  std::uint32_t base_value_ = 0;
  std::uint32_t reload_ = 0;
  Cycles base_time_ = 0;
  std::optional<VirtualClock::EventId> event_;
};

}  // namespace orlix::sim
