// What the command line puts on the board's inputs: the converter's analog
// inputs and the UART's receive line, parsed from option text.
//
//   --input CH=VALUE          a constant 13-bit code
//   --input CH=sine:FREQ      a full-scale sine around mid-scale, FREQ in Hz
//   --input CH=ramp:PERIOD    a saw-tooth from 0 to 0x1FFF, PERIOD a duration
//   --uart-rx TEXT            one byte per character time; \r, \n, \\, \xHH,
//                             and line errors \{overrun}, \{parity},
//                             \{framing}, \{break}, each taking a slot
//
// Each parser returns nullopt for text it does not accept and, when `why` is
// given, puts there one line saying what is wrong.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/uart.h"
#include "clock/virtual_clock.h"
#include "host/number_text.h"

namespace orlix::sim {

struct InputStimulus {
  int channel;
  std::function<std::uint16_t(Cycles)> code;  // 13-bit code at a time
};

std::optional<InputStimulus> parse_input(const std::string& text, std::string* why = nullptr);

struct RxEvent {
  bool is_error;
  std::uint8_t byte;  // when !is_error
  Uart::LineError error;  // when is_error
};

std::optional<std::vector<RxEvent>> parse_uart_rx(const std::string& text, std::string* why = nullptr);

// Durations are shorter than this: 10^7 s, about 115 days.
inline constexpr double kLongestDurationSeconds = 1e7;

// "2s", "500ms", "10us", "250ns" (a decimal number, fractions and exponents
// allowed) in core cycles, rounded to the nearest.
std::optional<Cycles> parse_duration(const std::string& text, std::string* why = nullptr);

}  // namespace orlix::sim
