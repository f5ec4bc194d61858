// Watchdog timer of the Orlix (its registers are named after timer 3).
//
// Window: map::kWatchdog (map/board_map.h). Interrupt line: map::irq::kWatchdog.
//
// A 16-bit down-counter clocked at 32768 Hz through a prescaler of 1, 16, 256
// or 4096 (T3CON.PRE). While T3CON.ENABLE is set it counts from T3LD down to
// 0; reaching 0 is a timeout. In periodic mode (T3CON.MOD) it then reloads
// T3LD, in free-running mode it wraps to 0xFFFF. At a timeout:
//   - interrupt mode (T3CON.IRQ set): T3STA.IRQ is set and the interrupt line
//     is raised until the clear value 0xCCCC is written to T3CLRI; the board
//     is never reset in this mode, however many timeouts pass;
//   - reset mode (T3CON.IRQ clear): the board is reset.
// Writing 0xCCCC to T3CLRI restarts the count from T3LD and clears T3STA.IRQ;
// any other value is a guest error, and in reset mode resets the board at once.
// The count is not stepped cycle by cycle: the model keeps the exact time the
// current period began (in 1/32 cycle, since one 32768 Hz tick is 15625/32
// core cycles), schedules one event at the timeout and computes T3VAL from the
// clock when it is read. Setting ENABLE (also through its bit-band word)
// restarts the count from T3LD; clearing it freezes T3VAL. A write of T3LD
// takes effect at the next reload or restart. A load of 0 counts as 1 tick.
//
// T3CON locks after its first write (T3STA.LOCK reads 1 from then on): later
// writes, bus or bit-band, are guest errors and change nothing, until the
// board is reset. With the reset values (enabled, periodic, prescaler 256,
// reset mode) the watchdog resets the board 32 s after reset unless the
// firmware reconfigures it.
//
// A clear crosses into the 32768 Hz domain before it acts: from the write of
// 0xCCCC until two ticks later T3STA.CLRI reads 1, and only then are IRQ
// cleared and the count restarted. A further T3CLRI write while CLRI is set
// is a guest error and is ignored; software is expected to test CLRI first.
//
// T3STA: IRQ (bit 0) as above, CLRI (bit 1) as above, LD and CON (bits 2, 3)
// always 0 (loads and control writes take effect at once), LOCK (bit 4), and
// bit 5, which reads 1 as the reset value has it and carries no modelled
// meaning.
//
// Not modelled: the power-down behaviour of T3CON.PD (stored only), the
// synchronisation delays of T3LD and T3CON.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "bus/irq_line.h"
#include "bus/mmio_device.h"
#include "map/board_map.h"

namespace orlix::sim {

class Watchdog final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kWatchdog.size;

  static constexpr std::uint32_t kT3ld = 0x00;
  static constexpr std::uint32_t kT3val = 0x04;
  static constexpr std::uint32_t kT3con = 0x08;
  static constexpr std::uint32_t kT3clri = 0x0C;
  static constexpr std::uint32_t kT3sta = 0x18;

  static constexpr std::uint16_t kConPd = 0x01;
  static constexpr std::uint16_t kConIrq = 0x02;
  static constexpr std::uint16_t kConPreMask = 0x0C;
  static constexpr std::uint16_t kConEnable = 0x20;
  static constexpr std::uint16_t kConPeriodic = 0x40;

  static constexpr std::uint16_t kStaIrq = 0x01;
  static constexpr std::uint16_t kStaClri = 0x02;
  static constexpr std::uint16_t kStaLock = 0x10;
  static constexpr std::uint16_t kStaResetBit5 = 0x20;

  static constexpr std::uint16_t kClearValue = 0xCCCC;
  static constexpr std::uint32_t kTickHz = 32768;
  // Ticks of the watchdog clock a clear takes to act.
  static constexpr unsigned kClearSyncTicks = 2;

  Watchdog(DeviceContext ctx, IrqLine irq, std::function<void()> reset_board);
  ~Watchdog() override;

  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  // Back to the reset values; the count starts at once, as it does on the
  // board (the clock must already be at the time of the reset).
  void reset() override;

  // Core cycle at which the next timeout falls, if the watchdog is counting.
  std::optional<Cycles> next_timeout() const;
  std::uint16_t count() const;
  bool irq_level() const { return irq_.level(); }

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  // Time in 1/32 core cycle: one 32768 Hz tick is exactly 15625 of these.
  using SubCycles = std::uint64_t;
  static constexpr SubCycles kSubPerCycle = 32;
  static constexpr SubCycles kSubPerTick = 15625;

  struct State {
    std::uint16_t t3ld;
    std::uint16_t t3con;
    bool irq_pending;
    bool locked;
    bool running;
    std::uint16_t period_start_count;  // count at period_start
    std::uint32_t period_ticks;        // ticks from period_start to the timeout
    SubCycles period_start;            // when the current period began
    std::uint16_t frozen_count;        // T3VAL while stopped
  };

  unsigned prescale() const;
  SubCycles sub_per_count() const { return kSubPerTick * prescale(); }
  SubCycles now_sub() const;
  void apply_control(std::uint16_t value);
  void start_period(std::uint16_t from, SubCycles at);
  void schedule_timeout();
  void cancel_timeout();
  void on_timeout();
  void request_clear();
  void cancel_clear();
  void clear();
  void update_irq();

  IrqLine irq_;
  std::function<void()> reset_board_;
  State state_{};
  VirtualClock::EventId event_ = 0;
  VirtualClock::EventId clear_event_ = 0;  // a clear on its way; CLRI reads 1
  SubCycles timeout_at_ = 0;
};

}  // namespace orlix::sim
