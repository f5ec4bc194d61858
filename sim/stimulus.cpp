#include "stimulus.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace orlix::sim {

namespace {

constexpr std::uint16_t kFullScale = 0x1FFF;

std::optional<double> parse_positive(const std::string& text, const char* unit) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(v > 0) || !std::isfinite(v) || std::string(end) != unit) return std::nullopt;
  return v;
}

}  // namespace

std::optional<unsigned long> parse_unsigned(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (*end != '\0') return std::nullopt;
  return v;
}

std::optional<Cycles> parse_duration(const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
  const std::string unit(end);
  double seconds;
  if (unit == "s") seconds = v;
  else if (unit == "ms") seconds = v / 1e3;
  else if (unit == "us") seconds = v / 1e6;
  else if (unit == "ns") seconds = v / 1e9;
  else return std::nullopt;
  if (seconds >= 1e7) return std::nullopt;
  return static_cast<Cycles>(std::llround(seconds * kCoreClockHz));
}

std::optional<InputStimulus> parse_input(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const auto channel = parse_unsigned(text.substr(0, eq));
  if (!channel || *channel > 7) return std::nullopt;
  const std::string form = text.substr(eq + 1);
  const int ch = static_cast<int>(*channel);

  if (form.rfind("sine:", 0) == 0) {
    const auto hz = parse_positive(form.substr(5), "Hz");
    if (!hz) return std::nullopt;
    const double radians_per_cycle = 2 * std::numbers::pi * *hz / kCoreClockHz;
    return InputStimulus{ch, [radians_per_cycle](Cycles t) {
                           const double s = std::sin(radians_per_cycle * static_cast<double>(t));
                           return static_cast<std::uint16_t>(std::lround((1.0 + s) * kFullScale / 2));
                         }};
  }
  if (form.rfind("ramp:", 0) == 0) {
    const auto period = parse_duration(form.substr(5));
    if (!period || *period == 0) return std::nullopt;
    const Cycles p = *period;
    return InputStimulus{ch, [p](Cycles t) {
                           return static_cast<std::uint16_t>((t % p) * (kFullScale + 1) / p);
                         }};
  }
  const auto code = parse_unsigned(form);
  if (!code || *code > kFullScale) return std::nullopt;
  const auto c = static_cast<std::uint16_t>(*code);
  return InputStimulus{ch, [c](Cycles) { return c; }};
}

std::optional<std::vector<RxEvent>> parse_uart_rx(const std::string& text) {
  std::vector<RxEvent> out;
  const auto byte = [&](char c) { out.push_back({false, static_cast<std::uint8_t>(c), Uart::LineError::Overrun}); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      byte(text[i]);
      continue;
    }
    if (++i == text.size()) return std::nullopt;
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
      if (close == std::string::npos) return std::nullopt;
      const std::string name = text.substr(i + 1, close - i - 1);
      Uart::LineError e;
      if (name == "overrun") e = Uart::LineError::Overrun;
      else if (name == "parity") e = Uart::LineError::Parity;
      else if (name == "framing") e = Uart::LineError::Framing;
      else if (name == "break") e = Uart::LineError::Break;
      else return std::nullopt;
      out.push_back({true, 0, e});
      i = close;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace orlix::sim
