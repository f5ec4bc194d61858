// Wires of the board that more than one model looks at.
//
// `PinNetwork` carries the GPIO pin levels: the GPIO model drives them and
// other models (the converter's chip select and CONVST) subscribe to edges.
// `SignalRecorder` is where models report bit-level activity for the waveform
// dump (SPI clock and data, the UART transmit line); the VCD writer is one
// recorder, tests may install another.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "clock/virtual_clock.h"

namespace orlix::sim {

// The wires that the waveform dump shows, in the order it declares them.
enum class Signal : std::uint8_t { Convst, ChipSelect, Sclk, Mosi, Miso, UartTx };
inline constexpr int kSignalCount = 6;
inline constexpr std::array<const char*, kSignalCount> kSignalNames = {
    "convst", "cs", "sclk", "mosi", "miso", "uart_tx"};

class SignalRecorder {
 public:
  virtual ~SignalRecorder() = default;
  // `when` is in cycles and may lie ahead of the clock (an SPI model reports
  // the eight bits of a byte when the transfer starts); calls for one signal
  // come in order of time.
  virtual void change(Signal s, Cycles when, bool level) = 0;
  // An analog input of the converter took `code` (its 13-bit code) at `when`:
  // reported when the input is set and at every conversion of the channel, so
  // a viewer shows what the converter sampled. Calls come in order of time.
  virtual void analog(int /*channel*/, Cycles /*when*/, double /*code*/) {}
};

class PinNetwork {
 public:
  using Listener = std::function<void(bool level)>;
  static constexpr int kPorts = 3;
  static constexpr int kPinsPerPort = 8;

  void subscribe(int port, int pin, Listener l) {
    listeners_[index(port, pin)].push_back(std::move(l));
  }

  // Called by the GPIO model whenever the level it drives on a pin may have
  // changed; listeners hear only real edges.
  void drive(int port, int pin, bool level) {
    const int i = index(port, pin);
    if (levels_[i] == level) return;
    levels_[i] = level;
    for (auto& l : listeners_[i]) l(level);
  }

  // The levels on pins 0..count-1 of a port, bit n for pin n, as drive()
  // would set them pin by pin in order: the pins whose level stays are
  // passed over in one test.
  void drive_port(int port, unsigned levels, int count) {
    const unsigned pins = (1u << count) - 1;
    for (unsigned changed = (port_levels(port) ^ levels) & pins; changed;) {
      const int pin = std::countr_zero(changed);
      drive(port, pin, (levels >> pin) & 1u);
      changed = (port_levels(port) ^ levels) & pins & ~((2u << pin) - 1);  // a listener may have driven others
    }
  }

  bool level(int port, int pin) const { return levels_[index(port, pin)]; }
  // Bit n: the level of pin n of the port. The levels are bytes of 0 or 1
  // in a row; one multiplication gathers a port's eight (byte n times
  // 2^(56 - 7n) lands in bit 56 + n, every other product elsewhere).
  unsigned port_levels(int port) const {
    static_assert(sizeof(bool) == 1 && std::endian::native == std::endian::little);
    std::uint64_t bytes;
    std::memcpy(&bytes, &levels_[index(port, 0)], 8);
    return static_cast<unsigned>((bytes * 0x0102040810204080ull) >> 56);
  }

  // Levels back to what the GPIO model's reset drives; listeners stay.
  void reset_levels(bool level) { levels_.fill(level); }

 private:
  static int index(int port, int pin) { return port * kPinsPerPort + pin; }
  std::array<bool, kPorts * kPinsPerPort> levels_{};
  std::array<std::vector<Listener>, kPorts * kPinsPerPort> listeners_;
};

}  // namespace orlix::sim
