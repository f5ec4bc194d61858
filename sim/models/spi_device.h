// A device on an SPI controller's bus, as the controller sees it: one byte out,
// one byte back, clocked by the master. Chip select is not part of this
// interface: on this board it is a GPIO pin, which the device watches itself.
#pragma once

#include <cstdint>

namespace orlix::sim {

class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  // One byte clocked by the master: `mosi` is what the device sampled, the
  // result is what it drove on MISO during the same eight clocks (MSB first).
  virtual std::uint8_t exchange(std::uint8_t mosi) = 0;
};

}  // namespace orlix::sim
