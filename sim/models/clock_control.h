// Clock control of the Orlix.
//
// Window: map::kClockControl (map/board_map.h), CLKCON0 .. CLKSYSDIV.
// Interrupt lines: none.
//
// Holds the clock divider and source of CLKCON0, the per-peripheral dividers
// of CLKCON1, the clock gates of CLKDIS, the crystal oscillator control
// XOSCCON and the system clock halving of CLKSYSDIV, and answers the other
// models' questions about the clocks they run from:
//
//   root        = 16 MHz internal oscillator, halved when CLKSYSDIV.DIV2EN is set
//   core        = root >> CLKCON0.CD
//   SPIx clock  = core >> CLKCON1.SPIxCD
//   UART clock  = root >> CLKCON1.UARTCD (not divided by CLKCON0.CD; this is
//                 the clock the baud-rate divisors are computed for)
//
// A set CLKDIS bit gates that peripheral's clock; the reset value gates all.
//
// Not modelled: clock sources other than the internal 16 MHz oscillator
// (selecting one is a guest error and the model keeps computing from 16 MHz),
// the clock-out pin, the crystal itself (XOSCCON only stores ENABLE and DIV2),
// and the power control, interrupt configuration and reset status blocks that
// lie inside this window (accesses there are guest errors).
#pragma once

#include <cstdint>
#include <span>

#include "bus/mmio_device.h"
#include "map/board_map.h"

namespace orlix::sim {

class ClockControl final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kClockControl.size;

  static constexpr std::uint32_t kClkcon0 = 0x000;
  static constexpr std::uint32_t kClkcon1 = 0x004;
  static constexpr std::uint32_t kClkdis = 0x02C;
  static constexpr std::uint32_t kXosccon = 0x410;
  static constexpr std::uint32_t kClksysdiv = 0x444;

  // CLKDIS gate bits: pass one to gated().
  static constexpr unsigned kGateSpi0 = 0x001;
  static constexpr unsigned kGateSpi1 = 0x002;
  static constexpr unsigned kGateI2c = 0x004;
  static constexpr unsigned kGateUart = 0x008;
  static constexpr unsigned kGatePwm = 0x010;
  static constexpr unsigned kGateTimer0 = 0x020;
  static constexpr unsigned kGateTimer1 = 0x040;
  static constexpr unsigned kGateDac = 0x080;
  static constexpr unsigned kGateDma = 0x100;
  static constexpr unsigned kGateAdc = 0x200;

  static constexpr std::uint16_t kClkdisReset = 0xFFFF;

  explicit ClockControl(DeviceContext ctx);

  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override;

  std::uint32_t core_clock_hz() const;
  std::uint32_t uart_clock_hz() const;
  // instance 0 or 1.
  std::uint32_t spi_clock_hz(int instance) const;
  // True when the CLKDIS bit (one of the kGate* masks) is set.
  bool gated(unsigned clkdis_bit) const { return (state_.clkdis & clkdis_bit) != 0; }

  // The same clocks as right shifts of the 16 MHz oscillator, for models that
  // turn them into exact cycle counts.
  unsigned core_shift() const;
  unsigned uart_shift() const;
  unsigned spi_shift(int instance) const;

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  struct State {
    std::uint16_t clkcon0;
    std::uint16_t clkcon1;
    std::uint16_t clkdis;
    std::uint8_t xosccon;
    std::uint16_t clksysdiv;
  };
  unsigned root_shift() const;

  State state_{};
};

}  // namespace orlix::sim
