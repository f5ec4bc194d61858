// What the command line puts on the board's inputs: the converter's analog
// inputs and the UART's receive line, parsed from option text.
//
//   --input CH=VALUE          a constant 13-bit code
//   --input CH=sine:FREQ      a full-scale sine around mid-scale, FREQ in Hz
//   --input CH=ramp:PERIOD    a saw-tooth from 0 to 0x1FFF, PERIOD a duration
//   --uart-rx TEXT            one byte per character time; \r, \n, \\, \xHH,
//                             and line errors \{overrun}, \{parity},
//                             \{framing}, \{break}, each taking a slot
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/uart.h"
#include "virtual_clock.h"

namespace orlix::sim {

struct InputStimulus {
  int channel;
  std::function<std::uint16_t(Cycles)> code;  // 13-bit code at a time
};

// Nullopt for text that is not one of the forms above.
std::optional<InputStimulus> parse_input(const std::string& text);

struct RxEvent {
  bool is_error;
  std::uint8_t byte;  // when !is_error
  Uart::LineError error;  // when is_error
};

std::optional<std::vector<RxEvent>> parse_uart_rx(const std::string& text);

// A decimal, 0x hexadecimal or 0 octal number with nothing around it.
std::optional<unsigned long> parse_unsigned(const std::string& text);

// "2s", "500ms", "10us", "250ns" in core cycles.
std::optional<Cycles> parse_duration(const std::string& text);

}  // namespace orlix::sim
