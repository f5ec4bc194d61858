// One GPIO port of the Orlix: GP0, GP1 or GP2.
//
// Window: map::kGpio0 (map/board_map.h), the next ports map::kGpioStride
// apart. Interrupt lines: none.
//
// Each pin has a 2-bit function field in GPCON, an output enable (GPOEN), a
// pull-up enable (GPPUL), an open-circuit enable (GPOCE) and an output latch
// bit (GPOUT, changed as a whole or through GPSET / GPCLR / GPTGL masks). The
// model drives the level of every pin onto the board's PinNetwork after each
// change, so that other models (the converter's chip select and CONVST) see
// the edges:
//   - a pin in its GPIO function with GPOEN set drives its GPOUT bit; with
//     GPOCE also set it only pulls low, and a 1 in GPOUT releases the pin;
//   - a released pin, an input, or a pin given to another peripheral floats
//     to its pull-up: high when its GPPUL bit is set on ports 0 and 1, low
//     otherwise. Port 2's pads have no pull-up resistors (its GPPUL bits are
//     stored and read back, but its inputs float low: GPIN reads 0 from reset).
// GPIN reads the pin levels. GPSET, GPCLR and GPTGL read back as 0.
// Port 2 has pins 0..4 only; its bits 5..7 are stored but drive nothing.
//
// Not modelled: external interrupts of the GPIOIRQ functions, the levels that
// other peripherals drive on pins given to them (UART TXD, SPI0 pins: the
// waveform of those comes from the UART and SPI models themselves), drive
// strength.
#pragma once

#include <cstdint>
#include <span>

#include "bus/mmio_device.h"
#include "map/board_map.h"
#include "bus/signals.h"

namespace orlix::sim {

class Gpio final : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindow = map::kGpio0.size;

  static constexpr std::uint32_t kGpcon = 0x00;
  static constexpr std::uint32_t kGpoen = 0x04;
  static constexpr std::uint32_t kGppul = 0x08;
  static constexpr std::uint32_t kGpoce = 0x0C;
  static constexpr std::uint32_t kGpin = 0x14;
  static constexpr std::uint32_t kGpout = 0x18;
  static constexpr std::uint32_t kGpset = 0x1C;
  static constexpr std::uint32_t kGpclr = 0x20;
  static constexpr std::uint32_t kGptgl = 0x24;

  Gpio(DeviceContext ctx, int port, PinNetwork& pins);

  std::uint32_t window_size() const override { return kWindow; }
  std::span<const RegisterInfo> registers() const override;
  void reset() override;

  // Levels this port currently drives on its pins, bit n for pin n.
  std::uint8_t output_levels() const { return levels_; }
  int port() const { return port_; }

 protected:
  std::uint32_t read_register(const RegisterInfo& r) override;
  void write_register(const RegisterInfo& r, std::uint32_t value) override;

 private:
  struct State {
    std::uint16_t gpcon;
    std::uint8_t gpoen;
    std::uint8_t gppul;
    std::uint8_t gpoce;
    std::uint8_t gpout;
  };
  int pin_count() const;
  unsigned gpio_pins() const;
  // Recomputes every pin level and drives the changes onto the network.
  void update_pins();

  int port_;
  PinNetwork& pins_;
  State state_{};
  std::uint8_t levels_ = 0;
};

}  // namespace orlix::sim
