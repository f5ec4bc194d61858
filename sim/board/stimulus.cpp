#include "board/stimulus.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace orlix::sim {

namespace {

constexpr std::uint16_t kFullScale = 0x1FFF;

template <typename T>
std::optional<T> refuse(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return std::nullopt;
}

// A plain decimal number as strtod reads it, without its leading blanks,
// signs, "inf", "nan" or hexadecimal forms; `end` is where the unit starts.
std::optional<double> parse_decimal(const std::string& text, std::size_t& end) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return std::nullopt;
  if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) return std::nullopt;
  char* stop = nullptr;
  const double v = std::strtod(text.c_str(), &stop);
  if (stop == text.c_str() || !std::isfinite(v)) return std::nullopt;
  end = static_cast<std::size_t>(stop - text.c_str());
  return v;
}

}  // namespace

std::optional<Cycles> parse_duration(const std::string& text, std::string* why) {
  const auto bad_form = [&] {
    return refuse<Cycles>(why, "'" + text + "' is no duration: a number and a unit, s, ms, us or ns (2s, 500ms, 10us, 250ns)");
  };
  std::size_t end = 0;
  const auto v = parse_decimal(text, end);
  if (!v) return bad_form();
  const std::string unit = text.substr(end);
  double seconds;
  if (unit == "s") seconds = *v;
  else if (unit == "ms") seconds = *v / 1e3;
  else if (unit == "us") seconds = *v / 1e6;
  else if (unit == "ns") seconds = *v / 1e9;
  else return bad_form();
  if (seconds >= kLongestDurationSeconds) {
    return refuse<Cycles>(why, "'" + text + "' is too long: durations are shorter than 10000000 s (about 115 days)");
  }
  return static_cast<Cycles>(std::llround(seconds * kCoreClockHz));
}

std::optional<InputStimulus> parse_input(const std::string& text, std::string* why) {
  const auto eq = text.find('=');
  const auto channel = eq == std::string::npos ? std::nullopt : parse_unsigned(text.substr(0, eq));
  if (!channel || *channel > 7) {
    return refuse<InputStimulus>(why, "'" + text + "' names no channel: CH=FORM with CH 0..7");
  }
  const std::string form = text.substr(eq + 1);
  const int ch = static_cast<int>(*channel);

  if (form.rfind("sine:", 0) == 0) {
    std::size_t end = 0;
    const auto hz = parse_decimal(form.substr(5), end);
    if (!hz || !(*hz > 0) || form.substr(5 + end) != "Hz") {
      return refuse<InputStimulus>(why, "'" + text + "': a sine takes a positive frequency in Hz (sine:2Hz)");
    }
    const double radians_per_cycle = 2 * std::numbers::pi * *hz / kCoreClockHz;
    return InputStimulus{ch, [radians_per_cycle](Cycles t) {
                           const double s = std::sin(radians_per_cycle * static_cast<double>(t));
                           return static_cast<std::uint16_t>(std::lround((1.0 + s) * kFullScale / 2));
                         }};
  }
  if (form.rfind("ramp:", 0) == 0) {
    std::string duration_why;
    const auto period = parse_duration(form.substr(5), &duration_why);
    if (!period) return refuse<InputStimulus>(why, "ramp period " + duration_why);
    if (*period == 0) {
      return refuse<InputStimulus>(why, "'" + text + "': a ramp's period is at least one core cycle (62.5 ns)");
    }
    const Cycles p = *period;
    return InputStimulus{ch, [p](Cycles t) {
                           return static_cast<std::uint16_t>((t % p) * (kFullScale + 1) / p);
                         }};
  }
  const auto code = parse_unsigned(form);
  if (!code || *code > kFullScale) {
    return refuse<InputStimulus>(
        why, "'" + text + "': the form is a code 0..0x1FFF (3=0x1234), sine:FREQHz or ramp:DURATION");
  }
  const auto c = static_cast<std::uint16_t>(*code);
  return InputStimulus{ch, [c](Cycles) { return c; }};
}

std::optional<std::vector<RxEvent>> parse_uart_rx(const std::string& text, std::string* why) {
  std::vector<RxEvent> out;
  const auto byte = [&](char c) { out.push_back({false, static_cast<std::uint8_t>(c), Uart::LineError::Overrun}); };
  const auto bad_escape = [&](std::size_t at) {
    return refuse<std::vector<RxEvent>>(
        why, "bad escape at character " + std::to_string(at + 1) +
                 ": the escapes are \\r, \\n, \\\\, \\xHH, \\{overrun}, \\{parity}, \\{framing}, \\{break}");
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      byte(text[i]);
      continue;
    }
    const std::size_t at = i;
    if (++i == text.size()) return bad_escape(at);
    const char c = text[i];
    if (c == 'r') byte('\r');
    else if (c == 'n') byte('\n');
    else if (c == '\\') byte('\\');
    else if (c == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
             std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      byte(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (c == '{') {
      const auto close = text.find('}', i);
      if (close == std::string::npos) return bad_escape(at);
      const std::string name = text.substr(i + 1, close - i - 1);
      Uart::LineError e;
      if (name == "overrun") e = Uart::LineError::Overrun;
      else if (name == "parity") e = Uart::LineError::Parity;
      else if (name == "framing") e = Uart::LineError::Framing;
      else if (name == "break") e = Uart::LineError::Break;
      else return bad_escape(at);
      out.push_back({true, 0, e});
      i = close;
    } else {
      return bad_escape(at);
    }
  }
  return out;
}

}  // namespace orlix::sim
