// What the board must see from every image: the bring-up accesses, the
// converter frames of the configuration phase, and the report texts. Written
// down from the board's documentation, never from the firmware's code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "trace_match.h"

namespace conformance {

// Bus accesses of the board bring-up from the reset state up to and including
// the UART interrupt enable: watchdog, clocks, the converter's control pins,
// port 0 pins 5 and 6, SPI0, the UART, then the NVIC.
std::vector<ExpectedAccess> bring_up_accesses();

// Command words of the configuration phase, in order: software reset, Config
// and Channel Register, 16 limit frames, 8 hysteresis frames, then the
// read-backs of the Channel Register, the Config Register and channel 1's
// three limit registers (each a read command and the all-zero frame).
std::vector<std::uint16_t> configuration_frames();
// Index in configuration_frames() of the first read-back frame.
inline constexpr std::size_t kFirstReadBackFrame = 27;
// Index in configuration_frames() of each limit pair's first frame is
// 3 + 2k for channel k; the hysteresis frames start at 19.
inline constexpr std::size_t kFirstLimitFrame = 3;
inline constexpr std::size_t kFirstHysteresisFrame = 19;

struct ReadBacks {
  std::uint16_t channel, config, low, high, hysteresis;
};
// The configuration report for these read-backs.
std::string configuration_report(const ReadBacks& r);

// The result line for the eight result slots.
std::string result_line(const std::array<std::uint16_t, 8>& slots);

}  // namespace conformance
