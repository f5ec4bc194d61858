// The data watchpoint and trace unit, for its cycle counter.
//
// Window: map::kDwt (map/board_map.h).
//   0x000 DWT_CTRL    NUMCOMP (31:28) = 4, CYCCNTENA (0); the other enable
//                     bits read back as written and do nothing
//   0x004 DWT_CYCCNT  the core cycle counter, counting while CYCCNTENA and
//                     DEMCR.TRCENA are both set; wraps at 2^32
// The counter is not stepped: the model keeps its value at one moment and
// adds the virtual clock's cycles since, so it costs nothing while the core
// runs.
//
// Not modelled (guest errors): the profiling counters (CPICNT, EXCCNT,
// SLEEPCNT, LSUCNT, FOLDCNT), PCSR, the comparators, and the trace output.
#pragma once

#include <cstdint>
#include <span>

#include "bus/mmio_device.h"
#include "map/board_map.h"
#include "clock/virtual_clock.h"

namespace orlix::sim {

class Dwt final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kDwt.size;
  static constexpr std::uint32_t kCtrl = 0x000, kCyccnt = 0x004;
  static constexpr std::uint32_t kCycCntEna = 1u << 0;
  static constexpr std::uint32_t kNumComp = 4u << 28;

  explicit Dwt(DeviceContext ctx);

  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override;
  // DEMCR.TRCENA: the whole unit is enabled by the debug control block.
  void set_trace_enable(bool on);
  bool trace_enabled() const { return trcena_; }

  std::uint32_t cyccnt() const;

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  bool counting() const { return trcena_ && (ctrl_ & kCycCntEna); }
  // Freezes the count at its present value (before a change of the enables).
  void settle();

  bool trcena_ = false;
  std::uint32_t ctrl_ = 0;
  std::uint32_t base_count_ = 0;  // CYCCNT at base_time_
  Cycles base_time_ = 0;
};

}  // namespace orlix::sim
