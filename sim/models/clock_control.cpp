#include "models/clock_control.h"

#include <array>

namespace orlix::sim {

namespace {

// The crystal oscillator's control keeps ENABLE and DIV2 only.
constexpr FieldInfo kXoscconFieldList[] = {
    {0, 1, "ENABLE"}, {1, 1, "", FieldMode::Unimplemented}, {2, 1, "DIV2"}, {3, 5, "", FieldMode::Unimplemented}};
constexpr RegisterFields kXoscconFields{kXoscconFieldList};

constexpr std::array<RegisterInfo, 5> kRegisters = {{
    {ClockControl::kClkcon0, 2, "CLKCON0"},
    {ClockControl::kClkcon1, 2, "CLKCON1"},
    {ClockControl::kClkdis, 2, "CLKDIS"},
    {.offset = ClockControl::kXosccon, .width = 1, .name = "XOSCCON", .fields = &kXoscconFields},
    {ClockControl::kClksysdiv, 2, "CLKSYSDIV"},
}};

constexpr std::uint16_t kCdMask = 0x0007;
constexpr std::uint16_t kClkmuxMask = 0x0018;
constexpr unsigned kSpi0CdShift = 0;
constexpr unsigned kSpi1CdShift = 3;
constexpr unsigned kUartCdShift = 9;
constexpr std::uint16_t kDividerMask = 0x7;
constexpr std::uint16_t kDiv2En = 0x0001;

}  // namespace

ClockControl::ClockControl(DeviceContext ctx) : MmioDevice(ctx, "CLKCTL") { reset(); }

std::span<const RegisterInfo> ClockControl::registers() const { return kRegisters; }

void ClockControl::reset() {
  state_ = State{.clkcon0 = 0, .clkcon1 = 0, .clkdis = kClkdisReset, .xosccon = 0, .clksysdiv = 0};
}

std::uint32_t ClockControl::read_register(const RegisterInfo& r) {
  switch (r.offset) {
    case kClkcon0: return state_.clkcon0;
    case kClkcon1: return state_.clkcon1;
    case kClkdis: return state_.clkdis;
    case kXosccon: return state_.xosccon;
    case kClksysdiv: return state_.clksysdiv;
  }
  return 0;
}

void ClockControl::write_register(const RegisterInfo& r, std::uint32_t value) {
  switch (r.offset) {
    case kClkcon0:
      if (value & kClkmuxMask) {
        report("CLKCON0: clock sources other than the internal 16 MHz oscillator are not modelled");
      }
      state_.clkcon0 = static_cast<std::uint16_t>(value);
      break;
    case kClkcon1: state_.clkcon1 = static_cast<std::uint16_t>(value); break;
    case kClkdis: state_.clkdis = static_cast<std::uint16_t>(value); break;
    case kXosccon: state_.xosccon = static_cast<std::uint8_t>(value); break;
    case kClksysdiv: state_.clksysdiv = static_cast<std::uint16_t>(value); break;
  }
}

unsigned ClockControl::root_shift() const { return (state_.clksysdiv & kDiv2En) ? 1u : 0u; }

unsigned ClockControl::core_shift() const { return root_shift() + (state_.clkcon0 & kCdMask); }

unsigned ClockControl::uart_shift() const {
  return root_shift() + ((state_.clkcon1 >> kUartCdShift) & kDividerMask);
}

unsigned ClockControl::spi_shift(int instance) const {
  const unsigned field = instance == 0 ? kSpi0CdShift : kSpi1CdShift;
  return core_shift() + ((state_.clkcon1 >> field) & kDividerMask);
}

std::uint32_t ClockControl::core_clock_hz() const { return kCoreClockHz >> core_shift(); }
std::uint32_t ClockControl::uart_clock_hz() const { return kCoreClockHz >> uart_shift(); }
std::uint32_t ClockControl::spi_clock_hz(int instance) const {
  return kCoreClockHz >> spi_shift(instance);
}

}  // namespace orlix::sim
